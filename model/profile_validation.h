// The limits of a user profile and of a directory search, with the sentences the user sees.
// Pure checks: they read the record, write only the caller's error text, and report by their
// result. The first failing rule decides the sentence; on success the error text is emptied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/records.h"

namespace zelk::tui {

// The longest cursor of a directory search, in a query and in a result page alike.
inline constexpr std::size_t kMaxDirectoryCursorBytes = 256;

// Checks a profile before it is stored or sent. With expected_uin 0 the profile's UIN must be a
// valid UIN; otherwise it must be 0 or equal to expected_uin. With require_loaded_revision set the
// revision must not be 0 (the profile was loaded from the server). Text fields are checked in
// code points, gender, birth date and languages in trimmed form (the record is never changed).
bool ValidateProfile(const ProfileRecord& profile, std::uint64_t expected_uin,
                     bool require_loaded_revision, std::string& error);

// Checks the bounds and the criteria of a directory search before it is queued.
bool ValidateDirectorySearch(const DirectoryQuery& query, std::string& error);

}  // namespace zelk::tui
