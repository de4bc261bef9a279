// The program's heap releases every block only after overwriting it with zeros, or hands it back to
// the kernel whole.
//
// Secrets pass through memory the client does not own: libcurl's request and receive buffers,
// OpenSSL's record buffers (which hold the same plaintext over HTTPS), HTTP/2 frame buffers,
// nlohmann::json's lexer, the terminal library's temporaries, and every std::string that grew out
// of its buffer. Each of them ends its life in free() (C++'s delete calls it too), so this file
// puts a zeroing step in front of the C library's free: whatever any code in the process releases,
// libraries included, holds zeros afterwards. The code's own copies of secrets are still wiped
// where they are used (SecureClear); this covers the copies it cannot reach.
//
// The C library keeps its checks. A block's size is read from its header only once the header
// reads as that of a block in use, with the checks the library's free makes (aligned, a sane size,
// short of the heap's free end, the next header marking it in use, its size compared with the flag
// bits as the library compares it, so that the marker closing a full heap counts); anything else
// goes to the library untouched, which then reports the fault as in any program. The next header
// is read inside the block's own heap (the main heap up to the break, a thread's heap up to the
// part in use), elsewhere only on the page already read or once the kernel says it is there. A
// block in the library's per-thread cache carries the cache's key in its second word (a random
// number per process, read from a block the cache took back when a block of a size it holds is
// first released, or, where the library maps every block, from a block of the released one's size
// that the releasing thread's cache gives), which is how the library finds a block freed twice:
// such a block keeps its first two words (the cache's link and the key) for the library, which
// then ends the program as it ends any. Every other block is zeroed whole, its first words
// included, because a block the cache does not take (its cache full, or merged with a free
// neighbour) keeps them as they were.
//
// A block the library maps on its own (large blocks) is returned to the kernel with munmap, and
// the kernel zeroes pages before anyone gets them again: it is not touched, so releasing a large
// untouched block costs no page faults. realloc moves such blocks with mremap or copies them and
// unmaps the old pages, so it is the library's own for them too. For other blocks the library's
// realloc would release a moved block without passing through free: a block that must grow is
// moved here (copied, then released through free) into a block half as large again as asked, so
// that a block grown in steps moves a number of times that grows with the logarithm of its final
// size, and the copying and zeroing stay in proportion to it. A block that shrinks by less than
// half stays where it is (the room it keeps is zeroed with it later); one that shrinks more is cut
// in place by the library once the bytes it gives up are zeroed.
//
// Which heap is in use is decided by the malloc the program's own calls reach, against the C
// library's own taken from the library's handle (other allocators define __libc_malloc and
// __libc_free too, so the C library's functions are always called through that handle). When
// another heap replaces the C library's (LD_PRELOAD of the C library's own heap checker,
// libc_malloc_debug.so, or of another allocator), its blocks are not the C library's: free and
// realloc are then passed to it unchanged, without zeroing, and it keeps its own checks. A block
// released while the heap is being looked up (the look-up may release an error text) is kept.
//
// In a sanitizer build the sanitizer owns the heap and C++'s delete does not call free: there the
// zeroing is a free hook of the sanitizer's, which every release (free, delete and the release of
// a block its own realloc moved) passes through while the block is still intact. The sanitizer's
// free is kept, with its checks (a double free), and so is AddressSanitizer's realloc (which sees
// a write past a block that realloc shrank). ThreadSanitizer's realloc, though, calls the free
// hook before it copies the block, which would move zeros: there realloc moves the block itself
// (allocates, copies, frees), as that realloc does, in an order the hook can follow.
//
// The cost is one memset of each released block, in proportion to the bytes released (and, for a
// block outside the heaps it knows whose next header lies on another page, two system calls that
// say whether it can be read).
//
// Only programs link this file (zelk-tui and its end-to-end builds, the allocator's own tests and
// the *_wiping benchmarks); the libraries and their tests keep the plain allocator.
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/sanitizer_build.h"

// A sanitizer build has the sanitizer's heap.
#if defined(ZELK_ADDRESS_SANITIZER) || defined(ZELK_THREAD_SANITIZER)
#define ZELK_SANITIZER_HEAP 1
#endif

#ifdef ZELK_SANITIZER_HEAP

// The sanitizer runtime's heap interface (g++ ships no header for it).
extern "C" int __sanitizer_get_ownership(const volatile void* block);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                        void (*free_hook)(const volatile void*));

namespace {

// The hook runs before the sanitizer checks the pointer: a block it does not hold as live (freed
// already, or never its own) is left to its report.
void ZeroBlock(const volatile void* block) noexcept {
  if (__sanitizer_get_ownership(block) == 0) return;
  explicit_bzero(const_cast<void*>(block), __sanitizer_get_allocated_size(block));
}

// The runtime takes a free hook only together with a malloc hook.
void IgnoreAllocation(const volatile void*, std::size_t) noexcept {}

// Installed before main; what static initialisers released earlier held no secret.
[[gnu::constructor(101)]] void InstallZeroingFreeHook() {
  __sanitizer_install_malloc_and_free_hooks(&IgnoreAllocation, &ZeroBlock);
}

}  // namespace

#ifdef ZELK_THREAD_SANITIZER
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
// ThreadSanitizer's own realloc, which the definition below hides.
extern "C" void* __interceptor_realloc(void* block, std::size_t size);

extern "C" void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  // Memory the sanitizer does not measure (its start-up pool) is left to it.
  if (__sanitizer_get_ownership(block) == 0) return __interceptor_realloc(block, size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  const std::size_t held = __sanitizer_get_allocated_size(block);
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  // The allocator's own work, which the sanitizer does not check in its own realloc either (what
  // synchronises the callers, in a library built without it, is invisible to it).
  __tsan_ignore_thread_begin();
  memcpy(moved, block, size < held ? size : held);
  std::free(block);
  __tsan_ignore_thread_end();
  return moved;
}

#endif

#else  // the C library's heap

namespace {

// The C library's block layout (glibc on 64-bit Linux): a header of two words before the block,
// the second holding the block's size with three flag bits; the block's bytes run up to the next
// block's size word.
constexpr std::uintptr_t kWord = sizeof(std::size_t);
constexpr std::uintptr_t kAlignment = 2 * kWord;
constexpr std::uintptr_t kMinimumChunk = 4 * kWord;
constexpr std::size_t kPreviousInUse = 1;
constexpr std::size_t kMapped = 2;
constexpr std::size_t kNonMainArena = 4;
constexpr std::size_t kFlagBits = 7;
// A thread's heap starts at a multiple of its largest size with a header whose third word says how
// much of it is in use (readable and writable); the rest of its span is reserved, not readable.
constexpr std::uintptr_t kThreadHeapSpan = std::uintptr_t{64} << 20;
constexpr std::uintptr_t kThreadHeapInUseOffset = 2 * kWord;
constexpr std::uintptr_t kSmallestPage = 4096;
// The bytes of the largest block the per-thread cache holds (a tunable may lower it, not raise it).
constexpr std::size_t kLargestCachedBytes = 1032;

static_assert(sizeof(std::size_t) == 8, "the block layout below is that of 64-bit glibc");

using MallocFunction = void* (*)(std::size_t);
using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, std::size_t);

enum class HeapKind : int { kUnknown, kCLibrary, kOther };

std::atomic<HeapKind> g_heap{HeapKind::kUnknown};
// Set before g_heap is published. The C library's functions come from its own handle: the names
// __libc_malloc and __libc_free are defined by other allocators too.
std::atomic<MallocFunction> g_c_malloc{nullptr};
std::atomic<FreeFunction> g_c_free{nullptr};
std::atomic<ReallocFunction> g_c_realloc{nullptr};
std::atomic<FreeFunction> g_other_free{nullptr};
std::atomic<ReallocFunction> g_other_realloc{nullptr};
// Where the break's heap (the main heap) begins; UINTPTR_MAX when it could not be read.
std::atomic<std::uintptr_t> g_break_heap_start{UINTPTR_MAX};
// Whether a thread's heap is where kThreadHeapSpan says (the huge-page tunable changes its span).
std::atomic<bool> g_thread_heap_span_known{false};
// The per-thread cache's key, once read (see ReadCacheKey).
std::atomic<std::uintptr_t> g_cache_key{0};
std::atomic<bool> g_cache_key_known{false};
// This thread is finding out which heap is in use (the look-up may release an old error text).
thread_local bool t_resolving = false;

std::size_t ReadWord(std::uintptr_t address) noexcept { return *reinterpret_cast<const std::size_t*>(address); }

// Whether the C library mapped a block on its own.
bool Mapped(const void* block) noexcept {
  return (ReadWord(reinterpret_cast<std::uintptr_t>(block) - kWord) & kMapped) != 0;
}

// Releases a block of the C library's heap that its per-thread cache is sure to take back, and
// keeps the key the cache wrote into it; 0 (no key: the cache is turned off) only where
// `zero_means_off`.
void KeepTheKeyOf(void* cached, bool zero_means_off) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(cached);
  explicit_bzero(cached, 2 * kWord);
  g_c_free.load(std::memory_order_relaxed)(cached);
  const std::uintptr_t key = ReadWord(address + kWord);
  if (key == 0 && !zero_means_off) return;
  g_cache_key.store(key, std::memory_order_relaxed);
  g_cache_key_known.store(true, std::memory_order_release);
}

// The key the C library writes into the second word of every block its per-thread cache takes: a
// random number drawn once per process. Read from a small block the cache has just taken back,
// which a neighbour keeps from merging into the heap's free end (which the library may give back
// to the kernel); 0 when the cache is turned off (then no block carries a key).
//
// Where the library mapped that block on its own, it has unmapped it: this thread's heap maps every
// block (a mapping threshold of 0) and had none of its own to give. The block being released (of
// `bytes`, a size the cache holds) may then have come from another thread's heap, and a block freed
// twice lies in this thread's cache: a block of its size that is not mapped comes from that cache
// (the first of its size there, perhaps the released block itself), and goes back into the room it
// left, where the key is read. A mapped one says the cache holds no block of that size.
//
// Returns false when it cannot say whether the released block is in this thread's cache.
bool ReadCacheKey(std::size_t bytes) noexcept {
  const MallocFunction c_malloc = g_c_malloc.load(std::memory_order_relaxed);
  const FreeFunction c_free = g_c_free.load(std::memory_order_relaxed);
  void* const probe = c_malloc(3 * kWord);
  void* const neighbour = c_malloc(3 * kWord);
  if (probe == nullptr || neighbour == nullptr) {
    c_free(probe);
    c_free(neighbour);
    return false;
  }
  const bool mapped = Mapped(probe);
  if (mapped) {
    c_free(probe);
  } else {
    KeepTheKeyOf(probe, true);
  }
  c_free(neighbour);
  if (!mapped) return true;
  void* const cached = c_malloc(bytes);
  if (cached == nullptr) return false;
  if (Mapped(cached)) {
    c_free(cached);
  } else {
    KeepTheKeyOf(cached, false);
  }
  return true;
}

// Whether a block about to be released (of `bytes`) must keep its first two words, the cache's link
// and key, for the library's check: it is in this thread's cache already (freed before), or that
// cannot be told. The key is looked for only for a block of a size the cache holds: the library's
// check reads it in no other.
bool KeptForTheCachesCheck(const void* block, std::size_t bytes) noexcept {
  if (!g_cache_key_known.load(std::memory_order_acquire)) [[unlikely]] {
    if (bytes > kLargestCachedBytes) return false;
    if (!ReadCacheKey(bytes)) return true;
    // Still unknown: this thread's cache holds no block of its size.
    if (!g_cache_key_known.load(std::memory_order_acquire)) return false;
  }
  const std::uintptr_t key = g_cache_key.load(std::memory_order_relaxed);
  // 0: the cache is turned off.
  if (key == 0) [[unlikely]] return false;
  return static_cast<const std::uintptr_t*>(block)[1] == key;
}

// Where the break's heap begins: the 47th field of /proc/self/stat (the fields after the command
// name, which ends at the last ')', start with the 3rd). Read without allocating.
std::uintptr_t ReadBreakHeapStart() noexcept {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINTPTR_MAX;
  char text[2048];
  std::size_t length = 0;
  while (length < sizeof(text) - 1) {
    const ssize_t got = read(fd, text + length, sizeof(text) - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  close(fd);
  text[length] = '\0';
  const char* field = strrchr(text, ')');
  if (field == nullptr) return UINTPTR_MAX;
  for (int number = 2; number < 47; ++number) {
    field = strchr(field + 1, ' ');
    if (field == nullptr) return UINTPTR_MAX;
  }
  std::uintptr_t start = 0;
  for (const char* digit = field + 1; *digit >= '0' && *digit <= '9'; ++digit) {
    start = start * 10 + static_cast<std::uintptr_t>(*digit - '0');
  }
  return start != 0 ? start : UINTPTR_MAX;
}

// Whether threads' heaps have their usual span: glibc.malloc.hugetlb=2 (or a page size) shrinks it
// to four huge pages. Any value but 0 and 1 leaves it unknown.
bool ThreadHeapSpanKnown() noexcept {
  const char* tunables = getenv("GLIBC_TUNABLES");
  constexpr char kHugePages[] = "glibc.malloc.hugetlb=";
  for (const char* at = tunables; at != nullptr && (at = strstr(at, kHugePages)) != nullptr;) {
    at += sizeof(kHugePages) - 1;
    if ((at[0] != '0' && at[0] != '1') || (at[1] != '\0' && at[1] != ':')) return false;
  }
  return true;
}

// The version of the C library's heap functions the program was linked against.
void* FindByVersion(void* scope, const char* name) noexcept {
#if defined(__x86_64__)
  return dlvsym(scope, name, "GLIBC_2.2.5");
#elif defined(__aarch64__)
  return dlvsym(scope, name, "GLIBC_2.17");
#else
  return dlsym(scope, name);
#endif
}

// Which heap the program's own calls of malloc reach: the first definition in the global scope,
// unversioned or default (another allocator's) or of the version the program was linked against
// (the C library's heap checker defines its functions under that version but not as the default
// one, which a look-up by name passes over). Unknown while the look-up is not possible yet.
HeapKind Resolve() noexcept {
  // Kept open: the C library is never unloaded.
  void* const c_library = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (c_library == nullptr) return HeapKind::kUnknown;
  void* const c_malloc = dlsym(c_library, "malloc");
  void* const c_free = dlsym(c_library, "free");
  void* const c_realloc = dlsym(c_library, "realloc");
  if (c_malloc == nullptr || c_free == nullptr || c_realloc == nullptr) return HeapKind::kUnknown;
  g_c_malloc.store(reinterpret_cast<MallocFunction>(c_malloc), std::memory_order_relaxed);
  g_c_free.store(reinterpret_cast<FreeFunction>(c_free), std::memory_order_relaxed);
  g_c_realloc.store(reinterpret_cast<ReallocFunction>(c_realloc), std::memory_order_relaxed);
  const bool other_by_name = dlsym(RTLD_DEFAULT, "malloc") != c_malloc;
  const bool other_by_version = FindByVersion(RTLD_DEFAULT, "malloc") != c_malloc;
  if (!other_by_name && !other_by_version) {
    g_break_heap_start.store(ReadBreakHeapStart(), std::memory_order_relaxed);
    g_thread_heap_span_known.store(ThreadHeapSpanKnown(), std::memory_order_relaxed);
    return HeapKind::kCLibrary;
  }
  // The other heap's free and realloc, found as its malloc was.
  void* const next_free = other_by_name ? dlsym(RTLD_NEXT, "free") : FindByVersion(RTLD_NEXT, "free");
  void* const next_realloc = other_by_name ? dlsym(RTLD_NEXT, "realloc") : FindByVersion(RTLD_NEXT, "realloc");
  if (next_free == nullptr || next_realloc == nullptr) return HeapKind::kUnknown;
  g_other_free.store(reinterpret_cast<FreeFunction>(next_free), std::memory_order_relaxed);
  g_other_realloc.store(reinterpret_cast<ReallocFunction>(next_realloc), std::memory_order_relaxed);
  return HeapKind::kOther;
}

HeapKind Heap() noexcept {
  HeapKind heap = g_heap.load(std::memory_order_acquire);
  if (heap != HeapKind::kUnknown) return heap;
  if (t_resolving) return HeapKind::kUnknown;
  const int saved_errno = errno;
  t_resolving = true;
  heap = Resolve();
  t_resolving = false;
  if (heap != HeapKind::kUnknown) g_heap.store(heap, std::memory_order_release);
  errno = saved_errno;
  return heap;
}

// Whether the word at the address can be read: asked of the kernel, which reports a page that is
// not mapped or not readable instead of faulting. Where the kernel will not say (a sandbox that
// refuses the call), the word is taken as readable, as the C library's own free takes it.
bool Readable(std::uintptr_t address) noexcept {
  std::size_t word = 0;
  const iovec local{&word, sizeof(word)};
  const iovec remote{reinterpret_cast<void*>(address), sizeof(word)};
  const int saved_errno = errno;
  const bool read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(word));
  const bool unreadable = !read && errno == EFAULT;
  errno = saved_errno;
  return !unreadable;
}

enum class NextHeader { kInItsHeap, kPastItsHeap, kElsewhere };

// Where the header after a block lies: in the block's own heap (readable), past its end (the block
// is not one in use: the library refuses it or finds it freed), or where no heap is known.
NextHeader PlaceOfNextHeader(std::uintptr_t chunk, std::uintptr_t next, std::size_t size_word) noexcept {
  if ((size_word & kNonMainArena) == 0) {
    // The main heap grows with brk and ends at the break, with its free end.
    const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (chunk < brk) {
      if (next + kAlignment > brk) return NextHeader::kPastItsHeap;
      if (chunk >= g_break_heap_start.load(std::memory_order_relaxed)) return NextHeader::kInItsHeap;
    }
    // Below the break's heap, or in memory the library mapped when the break could not grow.
    return NextHeader::kElsewhere;
  }
  if (!g_thread_heap_span_known.load(std::memory_order_relaxed)) return NextHeader::kElsewhere;
  // The library's free reads this header too, to find the block's arena.
  const std::uintptr_t heap = chunk & ~(kThreadHeapSpan - 1);
  const std::size_t in_use = ReadWord(heap + kThreadHeapInUseOffset);
  return next + kAlignment - heap > in_use ? NextHeader::kPastItsHeap : NextHeader::kInItsHeap;
}

// The bytes of a block the C library's free would take as one in use, as its own checks read the
// header: 0 for a block it maps on its own (unmapped whole, zeroed by the kernel) and for a
// pointer it would refuse or find freed already: misaligned, an impossible size, a block reaching
// the free end of its heap or past it (the one a freed neighbour of the heap's end merged into), a
// next block that does not mark this one in use. The next block's header is read where the block's
// own heap holds it; elsewhere (a pointer into no heap, a block in memory the library mapped for
// the main heap, or one of a thread's heap whose span is not known) only on the page of the block's
// own header or once the kernel says it is there.
std::size_t InUseBytes(const void* block) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  if (address % kAlignment != 0) return 0;
  const std::uintptr_t chunk = address - kAlignment;
  const std::size_t size_word = ReadWord(chunk + kWord);
  if ((size_word & kMapped) != 0) return 0;
  const std::size_t size = size_word & ~kFlagBits;
  if (size < kMinimumChunk || size % kAlignment != 0 || chunk > UINTPTR_MAX - size - kAlignment) return 0;
  const std::uintptr_t next = chunk + size;
  switch (PlaceOfNextHeader(chunk, next, size_word)) {
    case NextHeader::kInItsHeap:
      break;
    case NextHeader::kPastItsHeap:
      return 0;
    case NextHeader::kElsewhere:
      if ((chunk + kWord) / kSmallestPage != (next + kWord) / kSmallestPage && !Readable(next + kWord)) return 0;
      break;
  }
  // Compared with its flag bits, as the library compares it: the marker that closes a heap (16
  // bytes, in use) is the header of the block before it.
  const std::size_t next_size_word = ReadWord(next + kWord);
  if ((next_size_word & kPreviousInUse) == 0 || next_size_word <= kAlignment) return 0;
  return size - kWord;
}

// Zeroes a block the C library is about to take back. A block already in the cache (freed before)
// keeps its two link words for the library, which finds it there and ends the program.
void ZeroForRelease(void* block, std::size_t bytes) noexcept {
  const std::size_t skip = KeptForTheCachesCheck(block, bytes) ? 2 * kWord : 0;
  explicit_bzero(static_cast<char*>(block) + skip, bytes - skip);
}

void Release(void* block) noexcept {
  if (const std::size_t bytes = InUseBytes(block); bytes != 0) ZeroForRelease(block, bytes);
  g_c_free.load(std::memory_order_relaxed)(block);
}

// Room for a block that must grow: half as much again as asked, when that much can be had.
void* AllocateWithRoom(std::size_t size) noexcept {
  const MallocFunction c_malloc = g_c_malloc.load(std::memory_order_relaxed);
  if (size <= SIZE_MAX / 3 * 2) {
    if (void* roomy = c_malloc(size + size / 2)) return roomy;
  }
  return c_malloc(size);
}

void* Reallocate(void* block, std::size_t size) noexcept {
  const std::size_t held = InUseBytes(block);
  const ReallocFunction c_realloc = g_c_realloc.load(std::memory_order_relaxed);
  // A mapped block (moved by mremap, or copied and unmapped) or a pointer the library refuses.
  if (held == 0) return c_realloc(block, size);
  if (size <= held) {
    if (size >= held / 2) return block;
    // The library cuts the block in place and releases the cut-off end.
    explicit_bzero(static_cast<char*>(block) + size, held - size);
    return c_realloc(block, size);
  }
  void* moved = AllocateWithRoom(size);
  if (moved == nullptr) return nullptr;
  memcpy(moved, block, held);
  Release(block);
  return moved;
}

}  // namespace

extern "C" void free(void* block) noexcept {
  if (block == nullptr) return;
  switch (Heap()) {
    case HeapKind::kCLibrary:
      Release(block);
      return;
    case HeapKind::kOther:
      g_other_free.load(std::memory_order_relaxed)(block);
      return;
    case HeapKind::kUnknown:
      // Released by the look-up of the heap itself, whose heap is not known yet: kept.
      return;
  }
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
  const HeapKind heap = Heap();
  if (heap == HeapKind::kOther) return g_other_realloc.load(std::memory_order_relaxed)(block, size);
  if (block == nullptr) return std::malloc(size);
  if (heap == HeapKind::kUnknown) return nullptr;
  if (size == 0) {
    Release(block);
    return nullptr;
  }
  return Reallocate(block, size);
}

#endif

#if !defined(ZELK_SANITIZER_HEAP) || defined(ZELK_THREAD_SANITIZER)
// Where realloc is the program's own, reallocarray must reach it: the C library's reallocarray calls
// the library's realloc past the definition above, and ThreadSanitizer's calls the free hook before
// it copies, as its realloc does.
extern "C" void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}
#endif
