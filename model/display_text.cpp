/*
 * Turns outside text into single-line terminal text and chooses the name shown for a profile or a
 * directory row. DirectoryEntryDisplayName copies a row into a ProfileRecord so that both follow
 * DisplayNameOf's order.
 */
#include "model/display_text.h"

#include "model/validators.h"

namespace zelk::tui {

namespace {

constexpr bool InRange(unsigned char byte, unsigned char low, unsigned char high) noexcept {
  return byte >= low && byte <= high;
}

bool HasText(const std::string& field) { return !TrimAsciiView(field).empty(); }

}  // namespace

// Spaces, control bytes, DEL, invalid UTF-8 bytes and C1 controls all become one space per run,
// with nothing trimmed. For example, "a\r\n b" gives "a b", and "\tx" gives " x".
std::string SanitizeForTerminal(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::string out;
  out.reserve(size);
  bool last_was_space = false;
  const auto emit_space = [&out, &last_was_space] {
    if (!last_was_space) out.push_back(' ');
    last_was_space = true;
  };
  std::size_t i = 0;
  while (i < size) {
    const unsigned char byte = bytes[i];
    if (InRange(byte, 0x20, 0x7E)) {
      if (byte == ' ') {
        emit_space();
      } else {
        out.push_back(static_cast<char>(byte));
        last_was_space = false;
      }
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      emit_space();
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLengthAt(text, i);
    // Only the offending byte is skipped, so decoding resumes at the next byte.
    if (length == 0) {
      emit_space();
      ++i;
      continue;
    }
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && bytes[i + 1] <= 0x9F) {
      emit_space();
    } else {
      out.append(text.substr(i, length));
      last_was_space = false;
    }
    i += length;
  }
  return out;
}

std::string DisplayNameOf(const ProfileRecord& profile) {
  // Order: nickname, then first and last names joined by one space, then either one alone, then
  // "UIN n". A field that is only whitespace is skipped, but a used field is returned untrimmed.
  if (HasText(profile.nickname)) return profile.nickname;
  const bool use_first = HasText(profile.first_name);
  const bool use_last = HasText(profile.last_name);
  if (use_first && use_last) return profile.first_name + ' ' + profile.last_name;
  if (use_first) return profile.first_name;
  if (use_last) return profile.last_name;
  if (IsValidUin(profile.uin)) return "UIN " + std::to_string(profile.uin);
  return {};
}

std::string DirectoryEntryDisplayName(const DirectoryEntry& entry) {
  ProfileRecord profile;
  profile.uin = entry.uin;
  profile.nickname = entry.nickname;
  profile.first_name = entry.first_name;
  profile.last_name = entry.last_name;
  return DisplayNameOf(profile);
}

}  // namespace zelk::tui
