// The program's heap releases every block only after overwriting it with zeros.
//
// Secrets pass through memory the client does not own: libcurl's request and receive buffers,
// OpenSSL's record buffers (which hold the same plaintext over HTTPS), HTTP/2 frame buffers,
// nlohmann::json's lexer, the terminal library's temporaries, and every std::string that grew out
// of its buffer. Each of them ends its life in free() (C++'s delete calls it too), so this file
// puts a zeroing step in front of the C library's free: whatever any code in the process releases,
// libraries included, holds zeros afterwards. realloc is rebuilt on top of malloc and free, since
// the C library's realloc would release a moved block without passing through free. The code's
// own copies of secrets are still wiped where they are used (SecureClear); this covers the copies
// it cannot reach.
//
// In a sanitizer build the sanitizer owns the heap and C++'s delete does not call free: there the
// zeroing is a free hook of the sanitizer's, which every release (free and delete alike) passes
// through while the block is still intact. realloc is rebuilt the same way in every build.
//
// The cost is one memset of each released block, in proportion to the bytes released.
//
// Only programs link this file (zelk-tui and its end-to-end builds, and the *_wiping benchmarks);
// the libraries and their tests keep the plain allocator.
#include <malloc.h>
#include <string.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

// A sanitizer build (g++ says so with a macro, clang with __has_feature) has the sanitizer's heap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELK_SANITIZER_HEAP 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZELK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELK_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZELK_THREAD_SANITIZER
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

#ifdef ZELK_SANITIZER_HEAP
// The sanitizer runtime's heap interface (g++ ships no header for it) and its own realloc, which
// the definition below hides.
extern "C" int __sanitizer_get_ownership(const volatile void* block);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                        void (*free_hook)(const volatile void*));
extern "C" void* __interceptor_realloc(void* block, std::size_t size);
#define ZELK_REALLOCATE __interceptor_realloc
#else
// The C library's free and realloc, which the definitions below hide.
extern "C" void __libc_free(void* block);
extern "C" void* __libc_realloc(void* block, std::size_t size);
#define ZELK_REALLOCATE __libc_realloc
#endif

namespace {

// The bytes of a live heap block; 0 for memory the allocator does not measure (a sanitizer's
// start-up pool), which is then left to the allocator as it is.
std::size_t BlockBytes(const volatile void* block) noexcept {
#ifdef ZELK_SANITIZER_HEAP
  return __sanitizer_get_ownership(block) != 0 ? __sanitizer_get_allocated_size(block) : 0;
#else
  return malloc_usable_size(const_cast<void*>(block));
#endif
}

void ZeroBlock(const volatile void* block) noexcept {
  explicit_bzero(const_cast<void*>(block), BlockBytes(block));
}

#ifdef ZELK_SANITIZER_HEAP
// The runtime takes a free hook only together with a malloc hook.
void IgnoreAllocation(const volatile void*, std::size_t) noexcept {}

// Installed before main; what static initialisers released earlier held no secret.
[[gnu::constructor(101)]] void InstallZeroingFreeHook() {
  __sanitizer_install_malloc_and_free_hooks(&IgnoreAllocation, &ZeroBlock);
}
#endif

// Moves a block's bytes to its new place and releases it: the allocator's own work, which the
// thread sanitizer does not check in its own realloc either (what synchronises the callers, in an
// uninstrumented library, is invisible to it).
void MoveBlock(void* to, void* from, std::size_t bytes) noexcept {
#ifdef ZELK_THREAD_SANITIZER
  __tsan_ignore_thread_begin();
#endif
  memcpy(to, from, bytes);
  std::free(from);
#ifdef ZELK_THREAD_SANITIZER
  __tsan_ignore_thread_end();
#endif
}

}  // namespace

#ifndef ZELK_SANITIZER_HEAP
extern "C" void free(void* block) noexcept {
  if (block == nullptr) return;
  ZeroBlock(block);
  __libc_free(block);
}
#endif

// Never grows or moves a block in place inside the allocator: a moved block is released through
// free (or the sanitizer's free hook). A block that shrinks by less than half stays where it is.
extern "C" void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  const std::size_t held = BlockBytes(block);
  if (held == 0) return ZELK_REALLOCATE(block, size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  if (size <= held && size >= held / 2) return block;
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  MoveBlock(moved, block, size < held ? size : held);
  return moved;
}

extern "C" void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}
