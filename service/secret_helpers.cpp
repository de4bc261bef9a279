#include "service/secret_helpers.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace zelk::tui {
namespace {

bool IsAsciiWhitespace(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool IsBase64UrlByte(char byte) noexcept {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
}

// Writes zeros one byte at a time through a volatile pointer so that the optimiser cannot drop
// the stores even though nobody reads the memory afterwards.
void WipeBytes(void* data, std::size_t length) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = 0;
  }
}

std::string_view TrimView(std::string_view text) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsAsciiWhitespace(text[begin])) {
    ++begin;
  }
  while (end > begin && IsAsciiWhitespace(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

ssize_t SystemGetrandom(void* buffer, std::size_t length, unsigned int flags) {
  return getrandom(buffer, length, flags);
}

// The stack wipe writes memory that belongs to no live object: the sanitizers must not check
// those stores (a returned frame may still carry a poisoned red zone).
#define ZELK_UNCHECKED_STACK_ACCESS [[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_thread]]

// The lowest address of the calling thread's stack, or 0 when it cannot be had.
std::uintptr_t StackLowEnd() noexcept {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

// Zeroes every resident page of the stack from a little below this function's own frame down to
// `low`, or down to the first page that is not mapped (the main thread's stack is mapped only as
// far as it has grown). Calls nothing but mincore, whose frame lies within the margin left.
ZELK_UNCHECKED_STACK_ACCESS void WipeStackPagesBelow(std::uintptr_t low, std::uintptr_t page) noexcept {
  constexpr std::uintptr_t kMargin = 1024;
  constexpr std::size_t kChunkPages = 64;
  unsigned char resident[kChunkPages];
  low = (low + page - 1) & ~(page - 1);
  std::uintptr_t top = (reinterpret_cast<std::uintptr_t>(&resident[0]) - kMargin) & ~(page - 1);
  while (top > low) {
    const std::size_t pages = (top - low) / page < kChunkPages ? (top - low) / page : kChunkPages;
    const std::uintptr_t bottom = top - pages * page;
    // How many pages of the chunk, counted from its top, are mapped.
    std::size_t mapped = pages;
    if (mincore(reinterpret_cast<void*>(bottom), pages * page, resident) != 0) {
      mapped = 0;
      while (mapped < pages && mincore(reinterpret_cast<void*>(top - (mapped + 1) * page), page,
                                       &resident[pages - 1 - mapped]) == 0) {
        ++mapped;
      }
    }
    for (std::size_t i = pages - mapped; i < pages; ++i) {
      if ((resident[i] & 1) == 0) continue;
      volatile std::uint64_t* words = reinterpret_cast<volatile std::uint64_t*>(bottom + i * page);
      for (std::size_t w = 0; w < page / sizeof(std::uint64_t); ++w) words[w] = 0;
    }
    if (mapped < pages) return;
    top = bottom;
  }
}

// Zeroes the 16 KiB just below the caller's frame, where WipeStackPagesBelow's own frame and
// margin were.
ZELK_UNCHECKED_STACK_ACCESS void ZeroStackCushion() noexcept {
  volatile unsigned char cushion[16384];
  for (std::size_t i = 0; i < sizeof(cushion); ++i) cushion[i] = 0;
}

}  // namespace

void SecureClear(std::string& text) noexcept {
  // Growing to the capacity never reallocates, and makes every byte of the buffer part of the
  // contents, so the whole of it (old bytes past the size included) can be wiped.
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

void WipeUnusedStack() noexcept {
  const std::uintptr_t low = StackLowEnd();
  const long page = sysconf(_SC_PAGESIZE);
  if (low != 0 && page > 0) WipeStackPagesBelow(low, static_cast<std::uintptr_t>(page));
  ZeroStackCushion();
}

bool IsOpaqueToken(std::string_view text) noexcept {
  if (text.size() != 43) {
    return false;
  }
  for (char byte : text) {
    if (!IsBase64UrlByte(byte)) {
      return false;
    }
  }
  return true;
}

std::string GenerateUuidV4From(RandomFill fill) {
  std::array<unsigned char, 16> random{};
  std::size_t filled = 0;
  while (filled < random.size()) {
    ssize_t got = fill(random.data() + filled, random.size() - filled, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      WipeBytes(random.data(), random.size());
      return {};
    }
    filled += static_cast<std::size_t>(got);
  }
  random[6] = static_cast<unsigned char>((random[6] & 0x0F) | 0x40);
  random[8] = static_cast<unsigned char>((random[8] & 0x3F) | 0x80);

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < random.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kHexDigits[random[i] >> 4]);
    text.push_back(kHexDigits[random[i] & 0x0F]);
    WipeBytes(&random[i], 1);
  }
  return text;
}

std::string GenerateUuidV4() { return GenerateUuidV4From(&SystemGetrandom); }

std::string TrimAsciiWhitespace(std::string_view text) { return std::string(TrimView(text)); }

bool HasNoStoreDirective(std::string_view value) {
  std::string lowered(value);
  for (char& byte : lowered) {
    if (byte >= 'A' && byte <= 'Z') {
      byte = static_cast<char>(byte - 'A' + 'a');
    }
  }
  std::string_view rest = lowered;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string item(TrimView(rest.substr(0, comma)));
    if (item == "no-store") {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace zelk::tui
