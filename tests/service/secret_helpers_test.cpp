#include "service/secret_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace zelk::tui {
namespace {

// Every byte of the string's buffer, including those past its size.
bool BufferIsZero(const char* data, std::size_t capacity) {
  for (std::size_t i = 0; i <= capacity; ++i) {
    if (data[i] != '\0') return false;
  }
  return true;
}

TEST(SecureClearTest, WipesTheWholeHeapBufferAndKeepsIt) {
  std::string secret(100, 'x');
  secret.resize(10);  // the 90 bytes after the size still hold 'x'
  const char* buffer = secret.data();
  const std::size_t capacity = secret.capacity();
  SecureClear(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), buffer);
  EXPECT_EQ(secret.capacity(), capacity);
  EXPECT_TRUE(BufferIsZero(buffer, capacity));
}

TEST(SecureClearTest, WipesTheInlineBufferOfAMovedFromShortString) {
  std::string secret = "12345678";
  std::string moved = std::move(secret);
  // The inline buffer of the source may still hold the text.
  const char* buffer = secret.data();
  const std::size_t capacity = secret.capacity();
  SecureClear(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_TRUE(BufferIsZero(buffer, capacity));
  EXPECT_EQ(moved, "12345678");
}

TEST(SecureClearTest, WipesAnAlreadyEmptiedStringWhoseBufferStillHoldsTheSecret) {
  // clear() only sets the size: the bytes stay in the buffer, so an empty string is no proof
  // that nothing is left to wipe.
  for (const std::size_t length : {std::size_t{8}, std::size_t{200}}) {
    std::string secret(length, 's');
    secret.clear();
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    SecureClear(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(BufferIsZero(buffer, capacity)) << "a secret of " << length << " bytes";
  }
}

// What a call that has returned left on the stack: a text written into a frame of 32 KiB, `depth`
// bytes below the frame's top, which lies just below the caller's frame. Deep down, only the wipe
// of the stack's pages reaches it; 1.5 to 3 KiB down, where the wipe's own frames were, only the
// cushion zeroed below the caller does.
constexpr char kStackSecret[] = "stack-secret-4f9c2d71";
constexpr std::size_t kLeftFrameBytes = 32768;

#define ZELK_DEAD_STACK_ACCESS [[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_thread]]

ZELK_DEAD_STACK_ACCESS void LeaveSecretOnTheStack(std::size_t depth) {
  [[maybe_unused]] volatile char frame[kLeftFrameBytes];
  for (std::size_t i = 0; i < kLeftFrameBytes; ++i) frame[i] = 'x';
  for (std::size_t i = 0; i + 1 < sizeof(kStackSecret); ++i) frame[kLeftFrameBytes - depth + i] = kStackSecret[i];
}

// Whether the text lies in the part of the stack below this frame that the call above used.
ZELK_DEAD_STACK_ACCESS bool SecretBelowHere() {
  volatile char anchor = 0;
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&anchor) - 1024;
  const std::uintptr_t bottom = top - kLeftFrameBytes;
  const std::size_t length = sizeof(kStackSecret) - 1;
  for (std::uintptr_t address = bottom; address + length <= top; ++address) {
    const volatile char* at = reinterpret_cast<const volatile char*>(address);
    std::size_t matched = 0;
    while (matched < length && at[matched] == kStackSecret[matched]) ++matched;
    if (matched == length) return true;
  }
  return false;
}

ZELK_DEAD_STACK_ACCESS bool SecretLeftBehind(std::size_t depth, bool wipe) {
  LeaveSecretOnTheStack(depth);
  if (wipe) WipeUnusedStack();
  return SecretBelowHere();
}

TEST(WipeUnusedStackTest, ZeroesWhatReturnedCallsLeftOnTheStack) {
  // The main thread's stack is mapped only as far as it has grown; other threads' stacks whole.
  for (const std::size_t depth : {kLeftFrameBytes - 100, std::size_t{3072}, std::size_t{2304}, std::size_t{1536}}) {
    for (const bool own_thread : {true, false}) {
      bool left_without_wipe = false;
      bool left_after_wipe = true;
      const auto run = [&] {
        left_without_wipe = SecretLeftBehind(depth, false);
        left_after_wipe = SecretLeftBehind(depth, true);
      };
      if (own_thread) {
        run();
      } else {
        std::thread(run).join();
      }
      EXPECT_TRUE(left_without_wipe) << "the probe finds what a returned call left " << depth
                                     << " bytes down (own thread: " << own_thread << ")";
      EXPECT_FALSE(left_after_wipe) << depth << " bytes down, own thread: " << own_thread;
    }
  }
}

TEST(IsOpaqueTokenTest, AcceptsExactly43Base64UrlBytes) {
  const std::string valid = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm0_9-";
  ASSERT_EQ(valid.size(), 43u);
  EXPECT_TRUE(IsOpaqueToken(valid));
  EXPECT_TRUE(IsOpaqueToken(std::string(43, '-')));

  EXPECT_FALSE(IsOpaqueToken(""));
  EXPECT_FALSE(IsOpaqueToken(valid.substr(0, 42)));
  EXPECT_FALSE(IsOpaqueToken(valid + "A"));
  for (char bad : {'=', '+', '/', ' ', '\0', '.', '\x80', '\xff'}) {
    std::string token = valid;
    token[20] = bad;
    EXPECT_FALSE(IsOpaqueToken(token)) << static_cast<int>(bad);
  }
  std::string padded = valid.substr(0, 42) + "=";
  EXPECT_FALSE(IsOpaqueToken(padded));
}

void ExpectUuidV4Form(const std::string& uuid) {
  ASSERT_EQ(uuid.size(), 36u) << uuid;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(uuid[i], '-') << uuid;
    } else {
      EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') || (uuid[i] >= 'a' && uuid[i] <= 'f')) << uuid;
    }
  }
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
}

TEST(GenerateUuidV4Test, GivesDistinctVersion4Texts) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string uuid = GenerateUuidV4();
    ExpectUuidV4Form(uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// Fake random sources. Each hands out bytes 0xff so that the version and variant masks show.
int g_calls = 0;

ssize_t ThreeBytesAtATime(void* buffer, std::size_t length, unsigned int) {
  ++g_calls;
  std::size_t n = length < 3 ? length : 3;
  std::memset(buffer, 0xff, n);
  return static_cast<ssize_t>(n);
}

ssize_t InterruptedThenAll(void* buffer, std::size_t length, unsigned int) {
  if (g_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  std::memset(buffer, 0xff, length);
  return static_cast<ssize_t>(length);
}

ssize_t FailsAfterFirstBytes(void* buffer, std::size_t length, unsigned int) {
  if (g_calls++ == 0) {
    std::memset(buffer, 0xff, 5);
    return 5;
  }
  (void)length;
  errno = ENOSYS;
  return -1;
}

ssize_t ReturnsNothing(void*, std::size_t, unsigned int) {
  ++g_calls;
  return 0;
}

TEST(GenerateUuidV4Test, CollectsShortReadsAndRetriesInterruptions) {
  g_calls = 0;
  EXPECT_EQ(GenerateUuidV4From(&ThreeBytesAtATime), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(g_calls, 6);  // 16 bytes, three at a time
  g_calls = 0;
  EXPECT_EQ(GenerateUuidV4From(&InterruptedThenAll), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(g_calls, 2);
}

TEST(GenerateUuidV4Test, FailingSourceGivesEmptyText) {
  g_calls = 0;
  EXPECT_EQ(GenerateUuidV4From(&FailsAfterFirstBytes), "");
  EXPECT_EQ(g_calls, 2);
  g_calls = 0;
  EXPECT_EQ(GenerateUuidV4From(&ReturnsNothing), "");
  EXPECT_EQ(g_calls, 1);
}

TEST(TrimAsciiWhitespaceTest, TrimsOnlySpaceTabLfCr) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"\t a b \r\n", "a b"},
      {"\v a", "\v a"},
      {"    ", ""},
      {"", ""},
      {std::string("\0 a", 3), std::string("\0 a", 3)},
      {"\f x \f", "\f x \f"},
      {"\xc2\xa0x", "\xc2\xa0x"},
      {"x", "x"},
      {" \n\tmiddle  inner\r", "middle  inner"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimAsciiWhitespace(c.input), c.expected);
  }
}

TEST(HasNoStoreDirectiveTest, FindsTheExactItem) {
  struct Case {
    std::string value;
    bool expected;
  };
  const Case cases[] = {
      {"no-store", true},
      {"No-Store", true},
      {"NO-STORE", true},
      {"private, no-store", true},
      {" no-store , max-age=0", true},
      {"max-age=0,no-store,", true},
      {"\tno-store\r\n", true},
      {",,no-store", true},
      {"", false},
      {",", false},
      {"no-cache", false},
      {"no-store=1", false},
      {"nostore", false},
      {"no-store;", false},
      {"\vno-store", false},
      {"no-store\f", false},
      {"no - store", false},
      {"\"no-store\"", false},
      {"no-storex, private", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasNoStoreDirective(c.value), c.expected) << "value: " << c.value;
  }
}

}  // namespace
}  // namespace zelk::tui
