// Profile and directory-search limits: the first failing rule decides the sentence, limits count
// code points where they say so, and values are checked trimmed but never changed.
#include "model/profile_validation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zelk::tui {
namespace {

constexpr std::uint64_t kUin = 100123;

// The sentence ValidateProfile writes for each failing rule; the cases compare them exactly.
const std::string kUinInvalid = "The profile UIN is invalid.";
const std::string kReload = "Reload the profile before saving it.";
const std::string kTextLimit = "One or more profile fields exceed the safe text limit.";
const std::string kEmail = "The public profile e-mail is invalid.";
const std::string kGender = "Gender must be empty, male, or female.";
const std::string kBirthDate = "Birth date must be a real YYYY-MM-DD date from 1900 through today.";
const std::string kLanguageCount = "At most eight spoken languages can be saved.";
const std::string kLanguages = "Spoken language identifiers are invalid or duplicated.";
const std::string kPrivacySize = "The profile privacy map is too large.";
const std::string kPrivacy = "The profile privacy map is invalid.";

// The sentences ValidateDirectorySearch writes for each failing rule.
const std::string kBounds = "The directory search bounds are invalid.";
const std::string kNoCriterion = "Enter at least one directory search criterion.";
const std::string kCriterion = "A directory search criterion is invalid.";
const std::string kDirGender = "Directory gender must be male or female.";
const std::string kDirBirthDate = "Directory birth date must use YYYY-MM-DD.";
const std::string kDirLanguage = "The spoken-language search identifier is invalid.";
const std::string kWildcard = "Text searches require at least two non-wildcard characters.";

// The UTC date offset_days from today, as YYYY-MM-DD.
std::string UtcDate(int offset_days) {
  using namespace std::chrono;
  // system_clock counts from the Unix epoch in UTC, so flooring to days gives today's UTC date
  // before the offset is added.
  const auto day = floor<days>(system_clock::now()) + days(offset_days);
  const year_month_day ymd{day};
  char text[16];
  // Zero-padded fields, so year 2000, month 2, day 9 gives 2000-02-09.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::string Repeat(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // four bytes, one code point

// Passes every rule: a UIN in range, a nonzero revision and every other field empty.
ProfileRecord LoadedProfile() {
  ProfileRecord profile;
  profile.uin = kUin;
  profile.revision = 3;
  return profile;
}

// An expected_uin of 0 means none is given. When one is given, a profile UIN of 0 is accepted, but
// any other UIN than the expected one fails. require_revision makes revision 0 fail.
struct ProfileCase {
  const char* name;
  std::function<void(ProfileRecord&)> change;
  std::uint64_t expected_uin;
  bool require_revision;
  std::string expected_error;  // empty: passes
};

// Several cases set two faults to show which rule runs first. The order shown is UIN before
// revision, the text limit before e-mail, the language count before identifiers, and privacy size
// before entries.
TEST(ValidateProfileTest, RulesAndTheirSentences) {
  // A nickname of 256 four-byte emoji (1024 bytes) passes, yet 257 letters fail, so the limit
  // counts code points. Invalid UTF-8 fails the text limit. An e-mail of 318 letters plus "@b" is
  // 320 bytes and passes, while 321 bytes fail. Gender, birth date and language values are trimmed
  // but case-sensitive. Birth dates must be real days from 1900 through today in UTC.
  const std::vector<ProfileCase> cases = {
      {"plain loaded profile", [](ProfileRecord&) {}, 0, true, ""},
      {"uin 0 with expected uin", [](ProfileRecord& p) { p.uin = 0; }, kUin, true, ""},
      {"uin 0 without expected uin", [](ProfileRecord& p) { p.uin = 0; }, 0, true, kUinInvalid},
      {"other uin than expected", [](ProfileRecord& p) { p.uin = kUin + 1; }, kUin, true, kUinInvalid},
      {"uin below range", [](ProfileRecord& p) { p.uin = 99999; }, 0, false, kUinInvalid},
      {"uin checked before revision", [](ProfileRecord& p) { p.uin = 1; p.revision = 0; }, 0, true,
       kUinInvalid},
      {"revision 0 when required, all fields empty", [](ProfileRecord& p) { p.revision = 0; }, 0, true,
       kReload},
      {"revision 0 when not required", [](ProfileRecord& p) { p.revision = 0; }, 0, false, ""},
      {"256 emoji nickname", [](ProfileRecord& p) { p.nickname = Repeat(kEmoji, 256); }, 0, true, ""},
      {"257 letter nickname", [](ProfileRecord& p) { p.nickname = std::string(257, 'a'); }, 0, true,
       kTextLimit},
      {"invalid UTF-8 in a short field", [](ProfileRecord& p) { p.work_city = "\xC3"; }, 0, true, kTextLimit},
      {"long birth date fails the text limit first",
       [](ProfileRecord& p) { p.birth_date = std::string(257, '1'); }, 0, true, kTextLimit},
      {"text limit before e-mail", [](ProfileRecord& p) { p.about = std::string(4097, 'a'); p.public_email = "@"; },
       0, true, kTextLimit},
      {"trimmed e-mail", [](ProfileRecord& p) { p.public_email = "  a@b \t"; }, 0, true, ""},
      {"e-mail without local part", [](ProfileRecord& p) { p.public_email = "@b"; }, 0, true, kEmail},
      {"e-mail of 321 bytes", [](ProfileRecord& p) { p.public_email = std::string(319, 'a') + "@b"; }, 0, true,
       kEmail},
      {"e-mail of 320 bytes", [](ProfileRecord& p) { p.public_email = std::string(318, 'a') + "@b"; }, 0, true,
       ""},
      {"gender female", [](ProfileRecord& p) { p.gender = "female"; }, 0, true, ""},
      {"gender with blanks", [](ProfileRecord& p) { p.gender = " male "; }, 0, true, ""},
      {"gender capitalised", [](ProfileRecord& p) { p.gender = "Male"; }, 0, true, kGender},
      {"gender other word", [](ProfileRecord& p) { p.gender = "m"; }, 0, true, kGender},
      {"birth date leap day", [](ProfileRecord& p) { p.birth_date = " 2000-02-29 "; }, 0, true, ""},
      {"birth date not a day", [](ProfileRecord& p) { p.birth_date = "2023-02-29"; }, 0, true, kBirthDate},
      {"birth date before 1900", [](ProfileRecord& p) { p.birth_date = "1899-12-31"; }, 0, true, kBirthDate},
      {"birth date today", [](ProfileRecord& p) { p.birth_date = UtcDate(0); }, 0, true, ""},
      {"birth date tomorrow", [](ProfileRecord& p) { p.birth_date = UtcDate(1); }, 0, true, kBirthDate},
      {"eight languages",
       [](ProfileRecord& p) { p.spoken_language_ids = {"en", "de", "fr", "it", "es", "pt-BR", "yue-HK", "nl"}; }, 0,
       true, ""},
      {"nine languages, some invalid, give the count sentence",
       [](ProfileRecord& p) { p.spoken_language_ids = {"en", "X", "fr", "it", "es", "pt", "ja", "nl", "??"}; }, 0,
       true, kLanguageCount},
      {"same language with and without a blank",
       [](ProfileRecord& p) { p.spoken_language_ids = {"en", " en"}; }, 0, true, kLanguages},
      {"upper-case language", [](ProfileRecord& p) { p.spoken_language_ids = {"EN"}; }, 0, true, kLanguages},
      {"blank language", [](ProfileRecord& p) { p.spoken_language_ids = {"  "}; }, 0, true, kLanguages},
      {"32 distinct privacy entries",
       [](ProfileRecord& p) {
         // Fields 1 through 32, each once, with visibility 0 to 2: 32 distinct entries pass.
         for (std::uint32_t f = 1; f <= 32; ++f) p.privacy.push_back({f, f % 3});
       },
       0, true, ""},
      {"33 privacy entries give the size sentence first",
       [](ProfileRecord& p) {
         // 33 entries, each also invalid (field 0 or a repeat, visibility 9), yet the size
         // sentence is given, so the size check runs before any entry is checked.
         for (std::uint32_t f = 0; f <= 32; ++f) p.privacy.push_back({f, 9});
       },
       0, true, kPrivacySize},
      {"privacy field 0", [](ProfileRecord& p) { p.privacy = {{0, 1}}; }, 0, true, kPrivacy},
      {"privacy field 33", [](ProfileRecord& p) { p.privacy = {{33, 1}}; }, 0, true, kPrivacy},
      {"privacy visibility 3", [](ProfileRecord& p) { p.privacy = {{4, 3}}; }, 0, true, kPrivacy},
      {"privacy field twice", [](ProfileRecord& p) { p.privacy = {{4, 1}, {5, 2}, {4, 1}}; }, 0, true, kPrivacy},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileRecord profile = LoadedProfile();
    c.change(profile);
    const ProfileRecord before = profile;
    std::string error = "stale text";
    // The error starts as stale text, so passing cases also show that the function clears it to
    // empty.
    EXPECT_EQ(ValidateProfile(profile, c.expected_uin, c.require_revision, error), c.expected_error.empty());
    EXPECT_EQ(error, c.expected_error);
    // Checked in trimmed form, never changed.
    EXPECT_EQ(profile.gender, before.gender);
    EXPECT_EQ(profile.birth_date, before.birth_date);
    EXPECT_EQ(profile.spoken_language_ids, before.spoken_language_ids);
  }
}

// Every text field has its own code-point limit: at the limit in four-byte characters it passes,
// one ASCII letter more fails.
TEST(ValidateProfileTest, EveryTextFieldHasItsCodePointLimit) {
  // A member pointer lets one loop fill each field in turn. The limits are 256 code points for
  // names, places, phones and social handles, 512 for homepages and the street address, and 4096
  // for about.
  struct FieldLimit {
    std::string ProfileRecord::*field;
    std::size_t limit;
  };
  const std::vector<FieldLimit> fields = {
      {&ProfileRecord::nickname, 256},           {&ProfileRecord::first_name, 256},
      {&ProfileRecord::last_name, 256},          {&ProfileRecord::home_city, 256},
      {&ProfileRecord::home_state, 256},         {&ProfileRecord::home_postal_code, 256},
      {&ProfileRecord::home_country, 256},       {&ProfileRecord::home_phone, 256},
      {&ProfileRecord::home_fax, 256},           {&ProfileRecord::home_cellular, 256},
      {&ProfileRecord::work_company, 256},       {&ProfileRecord::work_division_department, 256},
      {&ProfileRecord::work_position, 256},      {&ProfileRecord::work_occupation, 256},
      {&ProfileRecord::work_city, 256},          {&ProfileRecord::work_country, 256},
      {&ProfileRecord::social_linkedin, 256},    {&ProfileRecord::social_facebook, 256},
      {&ProfileRecord::social_x_twitter, 256},   {&ProfileRecord::social_instagram, 256},
      {&ProfileRecord::social_telegram, 256},    {&ProfileRecord::social_planet, 256},
      {&ProfileRecord::social_whatsapp, 256},    {&ProfileRecord::social_vk, 256},
      {&ProfileRecord::homepage, 512},           {&ProfileRecord::home_street_address, 512},
      {&ProfileRecord::work_homepage, 512},      {&ProfileRecord::about, 4096},
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(i);
    std::string error;
    ProfileRecord at_limit = LoadedProfile();
    // At the limit in emoji the field holds four times as many bytes, for example 1024 bytes
    // against a limit of 256, and it still passes.
    at_limit.*fields[i].field = Repeat(kEmoji, fields[i].limit);
    EXPECT_TRUE(ValidateProfile(at_limit, 0, true, error)) << error;

    ProfileRecord over = LoadedProfile();
    // One letter over the limit fails, although it is far fewer bytes than the passing emoji text.
    over.*fields[i].field = std::string(fields[i].limit + 1, 'a');
    EXPECT_FALSE(ValidateProfile(over, 0, true, error));
    EXPECT_EQ(error, kTextLimit);
  }
}

// A page size of 20 lies within the accepted 1 to 50. With no criterion, this query alone fails
// with kNoCriterion.
DirectoryQuery Query() {
  DirectoryQuery query;
  query.page_size = 20;
  return query;
}

DirectoryQuery WithCriterion(std::uint32_t field, std::string value) {
  DirectoryQuery query = Query();
  query.criteria.push_back({field, std::move(value)});
  return query;
}

struct SearchCase {
  const char* name;
  DirectoryQuery query;
  std::string expected_error;  // empty: valid
};

// Starts from a valid query with one name criterion in field 3, so each case shows the effect of
// its own change only.
DirectoryQuery Changed(std::function<void(DirectoryQuery&)> change) {
  DirectoryQuery query = WithCriterion(3, "Ann");
  change(query);
  return query;
}

// Bounds are checked before criteria. They are: page size 1 to 50, ages at most 130 with the
// minimum not above the maximum, UIN 99999 rejected, at most eight criteria, and a cursor of at
// most 256 bytes of valid UTF-8. A query needs a criterion, an age bound or a UIN; online_only
// alone is not enough.
TEST(ValidateDirectorySearchTest, BoundsCriteriaAndSentences) {
  // Fields 0 and 33 are rejected. Fields 1 to 4 are text searches that need at least two
  // characters other than * and ?, counted as code points, so "ä*" fails but "äö" and "a?b" pass.
  // Field 5 accepts male or female, trimmed and lower-case. Field 6 needs YYYY-MM-DD not after
  // today. Field 7 rejects upper-case identifiers.
  const std::vector<SearchCase> cases = {
      {"one name criterion", WithCriterion(3, "Ann"), ""},
      {"page size 0", Changed([](DirectoryQuery& q) { q.page_size = 0; }), kBounds},
      {"page size 51", Changed([](DirectoryQuery& q) { q.page_size = 51; }), kBounds},
      {"page size 50", Changed([](DirectoryQuery& q) { q.page_size = 50; }), ""},
      {"min age above max age", Changed([](DirectoryQuery& q) { q.min_age = 30; q.max_age = 20; }), kBounds},
      {"max age 131", Changed([](DirectoryQuery& q) { q.max_age = 131; }), kBounds},
      {"min age 131 with no upper bound", Changed([](DirectoryQuery& q) { q.min_age = 131; }), kBounds},
      {"min age 30 and no upper bound", Changed([](DirectoryQuery& q) { q.min_age = 30; }), ""},
      {"uin outside the range", Changed([](DirectoryQuery& q) { q.uin = 99999; }), kBounds},
      {"nine criteria", Changed([](DirectoryQuery& q) { q.criteria.assign(9, {3, "Ann"}); }), kBounds},
      {"eight criteria", Changed([](DirectoryQuery& q) { q.criteria.assign(8, {3, "Ann"}); }), ""},
      {"cursor of 257 bytes", Changed([](DirectoryQuery& q) { q.cursor = std::string(257, 'c'); }), kBounds},
      {"cursor of 256 bytes", Changed([](DirectoryQuery& q) { q.cursor = std::string(256, 'c'); }), ""},
      {"cursor not UTF-8", Changed([](DirectoryQuery& q) { q.cursor = "\xFF"; }), kBounds},
      {"bounds before criteria", Changed([](DirectoryQuery& q) { q.page_size = 0; q.criteria = {{0, ""}}; }),
       kBounds},
      {"nothing to search for", Query(), kNoCriterion},
      {"only online users is not a criterion", [] { auto q = Query(); q.online_only = true; return q; }(),
       kNoCriterion},
      {"only a minimum age", [] { auto q = Query(); q.min_age = 18; return q; }(), ""},
      {"only a maximum age", [] { auto q = Query(); q.max_age = 40; return q; }(), ""},
      {"only a uin", [] { auto q = Query(); q.uin = 100000; return q; }(), ""},
      {"uin with a bad criterion", Changed([](DirectoryQuery& q) { q.uin = 100000; q.criteria[0].value = "a*"; }),
       kWildcard},
      {"field 0", WithCriterion(0, "Ann"), kCriterion},
      {"field 33", WithCriterion(33, "Ann"), kCriterion},
      {"blank value", WithCriterion(3, " \t "), kCriterion},
      {"257 code points", WithCriterion(3, Repeat("\xC3\xA4", 257)), kCriterion},
      {"256 code points", WithCriterion(3, Repeat("\xC3\xA4", 256)), ""},
      {"invalid UTF-8", WithCriterion(3, "ab\xC0\xAF"), kCriterion},
      {"letter and star", WithCriterion(2, "a*"), kWildcard},
      {"two question marks", WithCriterion(2, "??"), kWildcard},
      {"letter between stars", WithCriterion(2, "*a*"), kWildcard},
      {"two-byte letter and star", WithCriterion(2, "\xC3\xA4*"), kWildcard},
      {"two letters", WithCriterion(2, "ab"), ""},
      {"two letters around a question mark", WithCriterion(2, "a?b"), ""},
      {"two two-byte letters", WithCriterion(4, "\xC3\xA4\xC3\xB6"), ""},
      {"e-mail is a text search", WithCriterion(1, "*@"), kWildcard},
      {"gender female", WithCriterion(5, " female "), ""},
      {"gender f", WithCriterion(5, "f"), kDirGender},
      {"gender capitalised", WithCriterion(5, "Male"), kDirGender},
      {"birth date", WithCriterion(6, "1990-01-01"), ""},
      {"birth date tomorrow", WithCriterion(6, UtcDate(1)), kDirBirthDate},
      {"birth date malformed", WithCriterion(6, "1990-1-01"), kDirBirthDate},
      {"language", WithCriterion(7, "pt-BR"), ""},
      {"language upper case", WithCriterion(7, "PT"), kDirLanguage},
      {"second criterion decides",
       [] {
         // The first criterion is valid and the second, gender "other", is not. Every criterion is
         // checked, and the failing one's sentence is given.
         auto q = WithCriterion(3, "Ann");
         q.criteria.push_back({5, "other"});
         return q;
       }(),
       kDirGender},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so each case also shows that the error is overwritten, and emptied when the
    // query is valid.
    std::string error = "stale text";
    EXPECT_EQ(ValidateDirectorySearch(c.query, error), c.expected_error.empty());
    EXPECT_EQ(error, c.expected_error);
  }
}

}  // namespace
}  // namespace zelk::tui
