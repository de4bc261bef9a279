/*
 * Checks a profile and a directory search against fixed limits, and writes the sentence of the
 * first rule that fails into the caller's error text through Fail, or empties it through Succeed.
 * ValidateProfile runs its checks in a fixed order (UIN, revision, text lengths, e-mail, gender,
 * birth date, languages, privacy), so a record that breaks several rules always reports the
 * earliest. ValidateDirectorySearch checks the numeric bounds first, then each criterion by its
 * field kind. Both lean on the UTF-8, date and tag checks of the validators.
 */
#include "model/profile_validation.h"

#include <array>
#include <bitset>
#include <string_view>
#include <vector>

#include "model/validators.h"

namespace zelk::tui {
namespace {

// Profile field numbers run from 1 through 32, as in ProfileRecord; privacy visibility runs from 0
// through 2.
inline constexpr std::uint32_t kFirstProfileField = 1;
inline constexpr std::uint32_t kLastProfileField = 32;
inline constexpr std::uint32_t kLastProfileVisibility = 2;
inline constexpr std::size_t kMaxSpokenLanguages = 8;
inline constexpr std::size_t kMaxPrivacyEntries = 32;

// Field numbers of the criteria that get a dedicated check rather than the general text rule.
inline constexpr std::uint32_t kGenderField = 5;
inline constexpr std::uint32_t kBirthDateField = 6;
inline constexpr std::uint32_t kSpokenLanguageField = 7;

inline constexpr std::size_t kMaxDirectoryCriteria = 8;
inline constexpr std::uint32_t kMaxDirectoryPageSize = 50;
inline constexpr std::uint32_t kMaxDirectoryAge = 130;
inline constexpr std::uint64_t kMaxCriterionCodePoints = 256;
inline constexpr std::uint64_t kMinTextSearchCharacters = 2;

bool Fail(std::string& error, std::string_view sentence) {
  error = sentence;
  return false;
}

bool Succeed(std::string& error) {
  error.clear();
  return true;
}

bool TextFieldsWithinLimits(const ProfileRecord& p) {
  // All text fields except public_email (checked with a byte limit by IsValidPublicEmail), the
  // homepages, the street address and about, which have larger limits below.
  const std::array<const std::string*, 26> short_fields = {
      &p.nickname,        &p.first_name,       &p.last_name,        &p.gender,
      &p.home_city,       &p.home_state,       &p.home_postal_code, &p.home_country,
      &p.home_phone,      &p.home_fax,         &p.home_cellular,    &p.work_company,
      &p.work_division_department, &p.work_position, &p.work_occupation, &p.work_city,
      &p.work_country,    &p.social_linkedin,  &p.social_facebook,  &p.social_x_twitter,
      &p.social_instagram, &p.social_telegram, &p.social_planet,    &p.social_whatsapp,
      &p.social_vk,       &p.birth_date,
  };
  for (const std::string* field : short_fields) {
    // Counts code points, not bytes, and fails on malformed UTF-8, so "é" counts once toward the
    // limit.
    if (!IsUtf8WithinCodePoints(*field, 256)) {
      return false;
    }
  }
  for (const std::string* field : {&p.homepage, &p.home_street_address, &p.work_homepage}) {
    if (!IsUtf8WithinCodePoints(*field, 512)) {
      return false;
    }
  }
  return IsUtf8WithinCodePoints(p.about, 4096);
}

// The caller limits the list to kMaxSpokenLanguages first, so the quadratic duplicate search stays
// small.
bool LanguagesValidAndDistinct(const std::vector<std::string>& languages) {
  std::vector<std::string_view> seen;
  seen.reserve(languages.size());
  for (const std::string& language : languages) {
    // Compared in trimmed form, so "en" and " en" count as duplicates.
    const std::string_view tag = TrimAsciiView(language);
    if (!IsValidLanguageTag(tag)) {
      return false;
    }
    for (std::string_view earlier : seen) {
      if (earlier == tag) {
        return false;
      }
    }
    seen.push_back(tag);
  }
  return true;
}

bool PrivacyEntriesValid(const std::vector<ProfilePrivacyEntry>& privacy) {
  std::bitset<kLastProfileField + 1> seen;
  for (const ProfilePrivacyEntry& entry : privacy) {
    // The range test comes first so that seen.test is never called with an index past 32, which
    // would throw std::out_of_range; the bitset has 33 bits so that field 32 fits.
    if (entry.field < kFirstProfileField || entry.field > kLastProfileField ||
        entry.visibility > kLastProfileVisibility || seen.test(entry.field)) {
      return false;
    }
    seen.set(entry.field);
  }
  return true;
}

// Code points other than the wildcards "*" and "?"; the text is valid UTF-8 already.
std::uint64_t CountNonWildcardCodePoints(std::string_view text) {
  std::uint64_t count = 0;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    // Counts lead bytes only: "é*" counts 1 and "ab?" counts 2.
    if ((value & 0xC0U) != 0x80U && byte != '*' && byte != '?') {
      ++count;
    }
  }
  return count;
}

}  // namespace

bool ValidateProfile(const ProfileRecord& profile, std::uint64_t expected_uin, bool require_loaded_revision,
                     std::string& error) {
  // With expected_uin 0 the UIN must lie in kMinUin..kMaxUin; with expected_uin 123456, only 0 or
  // 123456 passes.
  const bool uin_ok = expected_uin == 0 ? IsValidUin(profile.uin)
                                        : (profile.uin == 0 || profile.uin == expected_uin);
  if (!uin_ok) {
    return Fail(error, "The profile UIN is invalid.");
  }
  if (require_loaded_revision && profile.revision == 0) {
    return Fail(error, "Reload the profile before saving it.");
  }
  if (!TextFieldsWithinLimits(profile)) {
    return Fail(error, "One or more profile fields exceed the safe text limit.");
  }
  if (!IsValidPublicEmail(TrimAsciiView(profile.public_email))) {
    return Fail(error, "The public profile e-mail is invalid.");
  }
  const std::string_view gender = TrimAsciiView(profile.gender);
  if (!gender.empty() && gender != "male" && gender != "female") {
    return Fail(error, "Gender must be empty, male, or female.");
  }
  if (!IsValidBirthDate(TrimAsciiView(profile.birth_date))) {
    return Fail(error, "Birth date must be a real YYYY-MM-DD date from 1900 through today.");
  }
  // The count limit is checked before LanguagesValidAndDistinct, which bounds that function's
  // work.
  if (profile.spoken_language_ids.size() > kMaxSpokenLanguages) {
    return Fail(error, "At most eight spoken languages can be saved.");
  }
  if (!LanguagesValidAndDistinct(profile.spoken_language_ids)) {
    return Fail(error, "Spoken language identifiers are invalid or duplicated.");
  }
  if (profile.privacy.size() > kMaxPrivacyEntries) {
    return Fail(error, "The profile privacy map is too large.");
  }
  if (!PrivacyEntriesValid(profile.privacy)) {
    return Fail(error, "The profile privacy map is invalid.");
  }
  return Succeed(error);
}

bool ValidateDirectorySearch(const DirectoryQuery& query, std::string& error) {
  // max_age 0 means no upper bound, so it is exempt from the order test; min_age 30 with max_age
  // 20 fails.
  const bool bounds_ok = (query.uin == 0 || IsValidUin(query.uin)) &&
                         query.criteria.size() <= kMaxDirectoryCriteria && query.page_size >= 1 &&
                         query.page_size <= kMaxDirectoryPageSize && query.min_age <= kMaxDirectoryAge &&
                         query.max_age <= kMaxDirectoryAge &&
                         (query.max_age == 0 || query.max_age >= query.min_age) &&
                         query.cursor.size() <= kMaxDirectoryCursorBytes && IsValidUtf8(query.cursor);
  if (!bounds_ok) {
    return Fail(error, "The directory search bounds are invalid.");
  }
  if (query.criteria.empty()) {
    // A UIN or an age range alone is a complete search without text criteria.
    if (query.uin != 0 || query.min_age != 0 || query.max_age != 0) {
      return Succeed(error);
    }
    return Fail(error, "Enter at least one directory search criterion.");
  }
  for (const DirectoryQueryCriterion& criterion : query.criteria) {
    const std::string_view value = TrimAsciiView(criterion.value);
    // Blank or whitespace-only values fail here, so the field cases below never see an empty
    // value.
    if (criterion.field < kFirstProfileField || criterion.field > kLastProfileField || value.empty() ||
        !IsUtf8WithinCodePoints(value, kMaxCriterionCodePoints)) {
      return Fail(error, "A directory search criterion is invalid.");
    }
    switch (criterion.field) {
      case kGenderField:
        if (value != "male" && value != "female") {
          return Fail(error, "Directory gender must be male or female.");
        }
        break;
      case kBirthDateField:
        // The value is non-empty already, so the empty-date allowance of IsValidBirthDate does not
        // apply; a future date also fails.
        if (!IsValidBirthDate(value)) {
          return Fail(error, "Directory birth date must use YYYY-MM-DD.");
        }
        break;
      case kSpokenLanguageField:
        if (!IsValidLanguageTag(value)) {
          return Fail(error, "The spoken-language search identifier is invalid.");
        }
        break;
      default:
        // Wildcards pass to the service as they are; only all-wildcard searches are stopped.
        if (CountNonWildcardCodePoints(value) < kMinTextSearchCharacters) {
          return Fail(error, "Text searches require at least two non-wildcard characters.");
        }
        break;
    }
  }
  return Succeed(error);
}

}  // namespace zelk::tui
