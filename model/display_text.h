// Turning stored or received data into text fit for a terminal. Pure functions: they return new
// strings, never change their input, hold no state and never fail.
#pragma once

#include <string>
#include <string_view>

#include "model/records.h"

namespace zelk::tui {

// A copy of untrusted text that is safe to draw: every C0 control, DEL, C1 control (U+0080..U+009F)
// and every byte that does not begin a well-formed UTF-8 sequence becomes a space, and each run of
// spaces (given or produced) collapses to one. Nothing is trimmed; the result is never longer than
// the input.
std::string SanitizeForTerminal(std::string_view text);

// The name shown for a profile: the nickname as stored when it is not blank; else the non-blank
// first and last names joined by one space; else "UIN <uin>" for a valid UIN; else empty.
std::string DisplayNameOf(const ProfileRecord& profile);

// DisplayNameOf applied to a directory row's UIN, nickname, first and last name.
std::string DirectoryEntryDisplayName(const DirectoryEntry& entry);

}  // namespace zelk::tui
