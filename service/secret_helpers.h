// Small helpers that every layer shares for secrets, tokens and identifiers. None keeps state,
// takes a lock or reports an error text; each may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::tui {

// Overwrites the string's whole buffer (its full capacity, not only its current contents) with
// zeros through a volatile pointer, then sets its length to 0. The buffer stays with the string.
// A short string's inline buffer keeps bytes beyond its size after a move or a shrink, which is
// why the capacity and not the size is wiped.
void SecureClear(std::string& text) noexcept;

// Overwrites with zeros the calling thread's stack below the caller's frame: the frames of calls
// that have returned, where libraries (libcurl, OpenSSL, the JSON serializer, the keyring) leave
// copies of what passed through them. Only pages the thread has touched are written. A thread
// that handled a secret calls it once the secret's work is done.
void WipeUnusedStack() noexcept;

// True exactly for 43 bytes of the base64url alphabet (A-Z, a-z, 0-9, "_" and "-"), without
// padding: the form of the session, e-mail verification and registration tokens.
bool IsOpaqueToken(std::string_view text) noexcept;

// A random version-4 UUID as 36 lower-case characters (8-4-4-4-12), or the empty string when no
// random data can be had.
std::string GenerateUuidV4();

// A source of random bytes with the signature of getrandom(2).
using RandomFill = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);

// GenerateUuidV4 drawing its bytes from the given source instead of getrandom; lets the tests
// provoke short reads and failures.
std::string GenerateUuidV4From(RandomFill fill);

// A copy of the text without leading and trailing space, TAB, LF and CR. Every other byte
// (including NUL, VT, FF and bytes above 0x7F) stops the trimming.
std::string TrimAsciiWhitespace(std::string_view text);

// True when one of the comma-separated items of a Cache-Control value is exactly "no-store",
// ignoring ASCII case and space, TAB, LF and CR around the item.
bool HasNoStoreDirective(std::string_view value);

}  // namespace zelk::tui
