// The program's zeroing heap (app/wiping_allocator.cpp), linked into this test program as into
// zelk-tui: every way a block is released leaves none of its bytes behind, the C library's (or the
// sanitizer's) checks of a freed pointer still end the program, a large block goes back to the
// kernel without being touched, and a sanitizer still sees a write past a block that realloc shrank.
// The program also runs with another heap preloaded, with the C library mapping every block, with
// threads' heaps on huge pages and with the library's per-thread cache turned off; it is run again
// under each (see RunTheseTestsAgain).
// That growth by realloc costs time in proportion to the final size is measured by
// bench/bench_wiping_allocator.cpp.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/sanitizer_build.h"

namespace {

#ifdef ZELK_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#ifdef ZELK_THREAD_SANITIZER
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr bool kCLibraryHeap = !kAddressSanitizer && !kThreadSanitizer;

// Whether the C library's heap has its usual settings: RunsUnderTheLibrarysHeapSettings runs this
// program again under others.
bool UsualHeapSettings() {
  return std::getenv("GLIBC_TUNABLES") == nullptr && std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr;
}

// Whether the C library's per-thread cache is turned off: it takes no block at all.
bool CacheTurnedOff() {
  const char* const tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables == nullptr) return false;
  const std::string_view all(tunables);
  constexpr std::string_view kOff = "glibc.malloc.tcache_count=0";
  for (std::size_t at = all.find(kOff); at != std::string_view::npos; at = all.find(kOff, at + 1)) {
    const std::size_t end = at + kOff.size();
    if ((at == 0 || all[at - 1] == ':') && (end == all.size() || all[end] == ':')) return true;
  }
  return false;
}

// A word no pointer or size of the allocator's own ever equals.
constexpr std::uint64_t kMarker = 0xa5c3'5a3c'a5c3'5a3cULL;

// The allocator's functions through pointers the optimiser cannot see through: a call it cannot
// pair with the allocation or prove to be a fault is kept as written.
void* (*volatile g_malloc)(std::size_t) = &std::malloc;
void (*volatile g_free)(void*) = &std::free;
void* (*volatile g_realloc)(void*, std::size_t) = &std::realloc;

void Fill(void* block, std::size_t bytes) {
  auto* words = static_cast<std::uint64_t*>(block);
  for (std::size_t i = 0; i < bytes / sizeof(std::uint64_t); ++i) words[i] = kMarker;
}

// How many words of [address, address + bytes) still hold the marker. The memory belongs to the
// allocator by now (a sanitizer keeps it poisoned in quarantine): it is read past the sanitizer.
[[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_thread]] std::size_t MarkersLeft(std::uintptr_t address,
                                                                                          std::size_t bytes) {
  const auto* words = reinterpret_cast<const volatile std::uint64_t*>(address);
  std::size_t left = 0;
  for (std::size_t i = 0; i < bytes / sizeof(std::uint64_t); ++i) left += words[i] == kMarker ? 1 : 0;
  return left;
}

std::uintptr_t AddressOf(const void* block) { return reinterpret_cast<std::uintptr_t>(block); }

// The C library's block header as tests that build a state of its heap read it: the size word
// before a block (its size in bytes with three flag bits, one of them set for a block the library
// mapped on its own), and where the next block's header is.
constexpr std::size_t kMappedFlag = 2;
std::size_t SizeWord(const void* block) {
  return *reinterpret_cast<const std::size_t*>(AddressOf(block) - sizeof(std::size_t));
}
std::uintptr_t NextChunk(const void* block) { return AddressOf(block) - 16 + (SizeWord(block) & ~std::size_t{7}); }
std::size_t NextSizeWord(const void* block) { return *reinterpret_cast<const std::size_t*>(NextChunk(block) + 8); }

// Runs of bytes: where each starts and how many there are.
using Spans = std::vector<std::pair<std::uintptr_t, std::size_t>>;

// One way of releasing blocks: it fills what it allocates with the marker, releases it, and says
// which bytes it released (they must hold no marker afterwards). Blocks it keeps, such as a
// neighbour that keeps a freed block away from the heap's end (which the library may give back
// to the kernel), go into `kept`.
struct Release {
  const char* name;
  std::function<Spans(std::vector<void*>& kept)> run;
};

// One block of bytes, released by free (or by release), and a block allocated after it kept.
Spans FreeOne(std::size_t bytes, std::vector<void*>& kept, void (*release)(void*) = g_free) {
  void* block = g_malloc(bytes);
  kept.push_back(g_malloc(64));
  Fill(block, bytes);
  const std::uintptr_t address = AddressOf(block);
  release(block);
  return {{address, bytes}};
}

// Two blocks side by side, released in order: the second merges into the first, free by then, so
// the library rewrites none of its first words. Where asked, the second's second word is 0, as the
// cache's key reads when the cache is turned off.
Spans FreeTwoNeighbours(bool second_word_zero, std::vector<void*>& kept) {
  void* first = g_malloc(3000);
  void* second = g_malloc(3000);
  kept.push_back(g_malloc(64));
  Fill(first, 3000);
  Fill(second, 3000);
  if (second_word_zero) static_cast<std::uint64_t*>(second)[1] = 0;
  const std::uintptr_t first_address = AddressOf(first);
  const std::uintptr_t second_address = AddressOf(second);
  g_free(first);
  g_free(second);
  return {{first_address, 3000}, {second_address, 3000}};
}

TEST(WipingAllocatorTest, EveryReleasedBlockHoldsNoneOfItsBytes) {
  const Release releases[] = {
      {"a small block (the per-thread cache takes it)", [](auto& kept) { return FreeOne(48, kept); }},
      {"a block of a size the cache does not hold", [](auto& kept) { return FreeOne(4000, kept); }},
      {"a small block when the cache of its size is full (its second word is not the library's)",
       [](auto& kept) {
         std::vector<void*> same_size;
         for (int i = 0; i < 7; ++i) same_size.push_back(g_malloc(40));
         void* last = g_malloc(40);
         kept.push_back(g_malloc(64));
         Fill(last, 40);
         for (void* block : same_size) g_free(block);
         const std::uintptr_t address = AddressOf(last);
         g_free(last);
         return Spans{{address, 40}};
       }},
      {"a block that merges into the free block before it (its first words are not rewritten)",
       [](auto& kept) { return FreeTwoNeighbours(false, kept); }},
      {"a block whose second word is 0 that merges into the free block before it",
       [](auto& kept) { return FreeTwoNeighbours(true, kept); }},
      {"a block realloc moves to grow it",
       [](auto& kept) {
         void* block = g_malloc(200);
         kept.push_back(g_malloc(64));
         Fill(block, 200);
         const std::uintptr_t address = AddressOf(block);
         void* moved = g_realloc(block, 50000);
         EXPECT_NE(AddressOf(moved), address) << "the block did not move";
         kept.push_back(moved);
         return Spans{{address, 200}};
       }},
      {"the end realloc cuts off a block that shrinks to a quarter",
       [](auto& kept) {
         void* block = g_malloc(4000);
         kept.push_back(g_malloc(64));
         Fill(block, 4000);
         const std::uintptr_t address = AddressOf(block);
         void* kept_part = g_realloc(block, 1000);
         kept.push_back(kept_part);
         // The part realloc keeps is the block's still; what lies past it was given up (where the
         // block moved, all of it was).
         return AddressOf(kept_part) == address ? Spans{{address + 1024, 4000 - 1024}} : Spans{{address, 4000}};
       }},
      {"a block released by realloc to size 0",
       [](auto& kept) {
         return FreeOne(300, kept, [](void* block) { EXPECT_EQ(g_realloc(block, 0), nullptr); });
       }},
  };
  for (const Release& release : releases) {
    std::vector<void*> kept;
    for (const auto& [address, bytes] : release.run(kept)) {
      EXPECT_EQ(MarkersLeft(address, bytes), 0u) << release.name << ": " << bytes << " bytes at " << address;
    }
    for (void* block : kept) g_free(block);
  }
}

TEST(WipingAllocatorTest, GrownAndShrunkBlocksKeepTheirBytes) {
  // Growing in small steps (mostly inside the room a moved block gets), then in one large step,
  // then shrinking by less and by more than half: the first bytes stay the caller's throughout.
  std::vector<unsigned char> expected;
  unsigned char* block = nullptr;
  for (std::size_t size = 16; size <= 120000; size = size < 4096 ? size + 16 : size * 3) {
    block = static_cast<unsigned char*>(g_realloc(block, size));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = expected.size(); i < size; ++i) {
      expected.push_back(static_cast<unsigned char>(i * 7 + 3));
      block[i] = expected.back();
    }
    ASSERT_EQ(std::memcmp(block, expected.data(), size), 0) << "grown to " << size;
  }
  for (const std::size_t size : {std::size_t{90000}, std::size_t{3000}, std::size_t{100}}) {
    block = static_cast<unsigned char*>(g_realloc(block, size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, expected.data(), size), 0) << "shrunk to " << size;
  }
  g_free(block);
}

TEST(WipingAllocatorTest, LiveBlocksKeepTheirBytesWhileTheirNeighboursAreReleased) {
  // 2,048 small blocks kept between 2,048 released ones, half freed and half grown by realloc
  // (moved, the old block released): each kept block still holds what was written into it.
  constexpr std::size_t kBlocks = 4096;
  constexpr std::size_t kBytes = 32;
  std::vector<std::uint64_t*> blocks(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks[i] = static_cast<std::uint64_t*>(g_malloc(kBytes));
    ASSERT_NE(blocks[i], nullptr);
    for (std::size_t word = 0; word < kBytes / sizeof(std::uint64_t); ++word) {
      blocks[i][word] = kMarker ^ (i * 4 + word);
    }
  }
  for (std::size_t i = 1; i < kBlocks; i += 2) {
    if (i % 4 == 1) {
      g_free(blocks[i]);
      blocks[i] = nullptr;
    } else {
      blocks[i] = static_cast<std::uint64_t*>(g_realloc(blocks[i], 4000));
      ASSERT_NE(blocks[i], nullptr);
    }
  }
  std::size_t changed = 0;
  for (std::size_t i = 0; i < kBlocks; i += 2) {
    for (std::size_t word = 0; word < kBytes / sizeof(std::uint64_t); ++word) {
      if (blocks[i][word] != (kMarker ^ (i * 4 + word))) {
        ++changed;
        break;
      }
    }
  }
  EXPECT_EQ(changed, 0u) << "of " << kBlocks / 2 << " kept blocks";
  for (std::uint64_t* block : blocks) g_free(block);
}

// The C library's own free and realloc, which the zeroing heap hides (in a sanitizer build they are
// not the heap in use: the sanitizer's are, with the zeroing as a hook).
extern "C" void __libc_free(void* block);
extern "C" void* __libc_realloc(void* block, std::size_t size);

// Which free and realloc a fault is committed with.
struct Heap {
  void (*free)(void*);
  void* (*realloc)(void*, std::size_t);
};

// A fault of the caller's, committed in a child process: the allocator must end it as the C
// library's (or the sanitizer's) own checks do in any program.
struct Fault {
  const char* name;
  void (*commit)(const Heap& heap);
  const char* sanitizer_report;
  int signal = SIGABRT;  // that ends it under the C library's usual checks (0: they let it pass)
};

template <std::size_t kBytes>
void FreeTwice(const Heap& heap) {
  void* block = g_malloc(kBytes);
  heap.free(block);
  heap.free(block);
}

void FreeTwiceWithTheCacheFull(const Heap& heap) {
  void* same_size[7];
  for (void*& block : same_size) block = g_malloc(64);
  void* block = g_malloc(64);
  for (void* other : same_size) heap.free(other);
  heap.free(block);
  heap.free(block);
}

void FreeALargeBlockTwice(const Heap& heap) {
  // The neighbour keeps it from merging into the free end of the heap.
  void* block = g_malloc(5000);
  void* neighbour = g_malloc(5000);
  heap.free(block);
  heap.free(block);
  heap.free(neighbour);
}

void FreeTwiceABlockThatMergedIntoItsFreeNeighbour(const Heap& heap) {
  void* neighbour = g_malloc(5000);
  void* block = g_malloc(5000);
  heap.free(neighbour);
  heap.free(block);
  heap.free(block);
}

void FreeTwiceInAThreadABlockAtItsHeapsEnd(const Heap& heap) {
  std::thread([&heap] { FreeTwice<5000>(heap); }).join();
}

void FreeTwiceABlockOfAnotherThread(const Heap& heap) {
  void* block = nullptr;
  std::thread([&block] { block = g_malloc(200); }).join();
  heap.free(block);
  heap.free(block);
}

const Fault kAnotherThreadsBlockFreedTwice{"a block of another thread's heap freed twice",
                                           &FreeTwiceABlockOfAnotherThread, "attempting double-free"};

// Two pages of the program's static data, which lies below the heap.
alignas(4096) std::uint64_t g_static_pages[2 * 4096 / sizeof(std::uint64_t)];

void FreeAPointerIntoStaticDataBeforeAPageNotMapped(const Heap& heap) {
  // Read as a block's size, the word before the pointer says 32 bytes: the next header is on the
  // second page, given back to the kernel, as where the program's data ends short of the heap. The
  // C library's cache takes such a block without reading that header (room is made for it first).
  void* same_size[7];
  for (void*& block : same_size) block = g_malloc(24);
  std::uint64_t* const second_page = g_static_pages + 4096 / sizeof(std::uint64_t);
  munmap(second_page, 4096);
  second_page[-3] = 32 | 1;
  heap.free(second_page - 2);
}

void FreeAMisalignedPointer(const Heap& heap) {
  // The word before it, read as a block's size, is the block's first word: 0.
  char* block = static_cast<char*>(std::calloc(1, 64));
  heap.free(block + 8);
}

void FreeThePointerIntoABlock(const Heap& heap) {
  // The word before it, read as a block's size, says 16 bytes: less than any block.
  auto* block = static_cast<std::uint64_t*>(std::calloc(1, 256));
  block[7] = 16 | 1;
  heap.free(block + 8);
}

void FreeAPointerWhoseSizeReachesPastTheHeap(const Heap& heap) {
  // The word before it, read as a block's size, says 1 GiB: far past the end of the heap.
  auto* block = static_cast<std::uint64_t*>(std::calloc(1, 256));
  block[7] = (std::uint64_t{1} << 30) | 1;
  heap.free(block + 8);
}

void ReallocateAMisalignedPointer(const Heap& heap) {
  char* block = static_cast<char*>(std::calloc(1, 64));
  heap.realloc(block + 8, 128);
}

// Where a pointer into text that is no block lies.
enum class TextIn { kAnotherThreadsBlock, kTheStack, kAMappingOfItsOwn };

// Frees (or reallocates) a pointer 64 bytes into text. Read as a block's size, the word before it
// is far larger than any heap and carries the flags of a block of the main heap in use ("password":
// 'p' sets none of the flag bits), so the library finds that the block reaches past its heap.
template <TextIn kWhere, bool kReallocate>
void ReleaseAPointerIntoText(const Heap& heap) {
  alignas(16) char on_the_stack[256];
  char* text = on_the_stack;
  if constexpr (kWhere == TextIn::kAnotherThreadsBlock) {
    std::thread([&text] { text = static_cast<char*>(g_malloc(256)); }).join();
  } else if constexpr (kWhere == TextIn::kAMappingOfItsOwn) {
    text = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  for (std::size_t i = 0; i < sizeof(on_the_stack); ++i) text[i] = "password"[i % 8];
  if constexpr (kReallocate) {
    heap.realloc(text + 64, 512);
  } else {
    heap.free(text + 64);
  }
}

const Fault kFaults[] = {
    {"a block freed twice", &FreeTwice<64>, "attempting double-free"},
    {"a block freed twice while the cache of its size is full", &FreeTwiceWithTheCacheFull, "attempting double-free"},
    {"a large block freed twice", &FreeALargeBlockTwice, "attempting double-free"},
    {"a block freed twice after it merged into its free neighbour", &FreeTwiceABlockThatMergedIntoItsFreeNeighbour,
     "attempting double-free"},
    // A block at the end of the heap becomes the heap's free end when it is freed; freed again, it
    // reaches to where the heap's pages end (in a thread's heap, the rest of its reservation cannot
    // be read).
    {"a block at the heap's end freed twice", &FreeTwice<5000>, "attempting double-free"},
    {"a block at the end of a thread's heap freed twice", &FreeTwiceInAThreadABlockAtItsHeapsEnd,
     "attempting double-free"},
    kAnotherThreadsBlockFreedTwice,
    {"a misaligned pointer", &FreeAMisalignedPointer, "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer into a block", &FreeThePointerIntoABlock, "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer whose size reaches past the heap", &FreeAPointerWhoseSizeReachesPastTheHeap,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"realloc of a misaligned pointer", &ReallocateAMisalignedPointer,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer into text in a block of another thread's heap",
     &ReleaseAPointerIntoText<TextIn::kAnotherThreadsBlock, false>,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer into text on the stack", &ReleaseAPointerIntoText<TextIn::kTheStack, false>,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer into text in a mapping of the program's own",
     &ReleaseAPointerIntoText<TextIn::kAMappingOfItsOwn, false>,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"realloc of a pointer into text in a block of another thread's heap",
     &ReleaseAPointerIntoText<TextIn::kAnotherThreadsBlock, true>,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"realloc of a pointer into text on the stack", &ReleaseAPointerIntoText<TextIn::kTheStack, true>,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"realloc of a pointer into text in a mapping of the program's own",
     &ReleaseAPointerIntoText<TextIn::kAMappingOfItsOwn, true>,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer into the program's static data whose next header lies on a page not mapped",
     &FreeAPointerIntoStaticDataBeforeAPageNotMapped, "attempting free on address which was not malloc\\(\\)-ed", 0},
};

// Everything the other end writes into fd until it closes it; fd is closed.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// How a child that committed the fault ended: the signal that ended it (0 when it exited) and what
// it wrote to its standard error.
struct Ending {
  int signal = 0;
  std::string report;
  bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ending& ending) {
  return out << "signal " << ending.signal << ", \"" << ending.report << "\"";
}

Ending CommitInAChild(const Fault& fault, const Heap& heap) {
  int channel[2];
  if (pipe(channel) != 0) return {-1, "no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(channel[1], STDERR_FILENO);
    fault.commit(heap);
    _exit(0);
  }
  close(channel[1]);
  Ending ending;
  ending.report = ReadToEnd(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ending;
}

TEST(WipingAllocatorDeathTest, AFreedOrForeignPointerEndsTheProgramAsWithoutTheZeroing) {
  if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer does not check pointers given to free";
  if (kAddressSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Fault& fault : kFaults) {
      EXPECT_DEATH(fault.commit({&std::free, &std::realloc}), fault.sanitizer_report) << fault.name;
    }
    return;
  }
  // Each fault twice, from the same state of the heap: once with the C library's own free and
  // realloc, once with the program's. Both children must end alike, with the library's usual
  // settings mostly killed by SIGABRT with its report. Other settings change how the library finds
  // some faults, not whether: with the cache turned off it reads the header after a block that the
  // cache would have taken unread, and a block it mapped on its own is gone once released (both end
  // with SIGSEGV where that memory is not there).
  const bool usual = UsualHeapSettings();
  for (const Fault& fault : kFaults) {
    const Ending plain = CommitInAChild(fault, {&__libc_free, &__libc_realloc});
    const Ending zeroing = CommitInAChild(fault, {g_free, g_realloc});
    if (usual) {
      EXPECT_EQ(plain.signal, fault.signal) << fault.name << ": " << plain;
    } else if (fault.signal != 0) {
      EXPECT_NE(plain.signal, 0) << fault.name << ": " << plain;
    }
    EXPECT_EQ(zeroing, plain) << fault.name;
  }
  // The report of the first, as any program gets it.
  if (usual) {
    EXPECT_EQ(CommitInAChild(kFaults[0], {g_free, g_realloc}),
              (Ending{SIGABRT, "free(): double free detected in tcache 2\n"}));
  }
}

// Run again in a process of its own under a mapping threshold of 0 (see
// RunsUnderTheLibrarysHeapSettings), where this thread's heap maps every block: the block is freed
// twice before any block of a heap was released (death tests run first), so the cache's key is
// not known yet. With the cache turned off the library finds the fault in the other thread's heap.
TEST(WipingAllocatorDeathTest, ABlockOfAnotherThreadFreedTwiceEndsTheProgramAsWithoutTheZeroing) {
  if (!kCLibraryHeap) GTEST_SKIP() << "the sanitizer's report is checked with the other faults";
  const Ending plain = CommitInAChild(kAnotherThreadsBlockFreedTwice, {&__libc_free, &__libc_realloc});
  if (CacheTurnedOff()) {
    EXPECT_EQ(plain.signal, SIGABRT) << plain;
  } else {
    EXPECT_EQ(plain, (Ending{SIGABRT, "free(): double free detected in tcache 2\n"}));
  }
  EXPECT_EQ(CommitInAChild(kAnotherThreadsBlockFreedTwice, {g_free, g_realloc}), plain);
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

TEST(WipingAllocatorTest, ALargeBlockGoesBackToTheKernelUntouched) {
  if (!kCLibraryHeap) GTEST_SKIP() << "the sanitizer keeps freed blocks in its quarantine, mapped";
  // 65,536 pages; zeroing them would fault every one in.
  constexpr std::size_t kBytes = std::size_t{256} << 20;
  constexpr std::size_t kPage = 4096;
  // A page of the test's own right after the block's mapping, beginning as a block in use would, so
  // that nothing but the block's own flag tells it from a heap block: the kernel puts the block's
  // mapping right below the page when it takes the room reserved for both.
  auto* reserved = static_cast<char*>(
      mmap(nullptr, kBytes + 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(reserved, MAP_FAILED);
  auto* page = reinterpret_cast<std::uint64_t*>(reserved + kBytes + kPage);
  ASSERT_EQ(munmap(reserved, kBytes + kPage), 0);
  page[0] = kMarker;
  page[1] = 256 | 1;
  void* block = std::calloc(1, kBytes);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(NextChunk(block), AddressOf(page)) << "the block's mapping does not end at the page";
  const long before = MinorFaults();
  g_free(block);
  EXPECT_LT(MinorFaults() - before, 64);
  EXPECT_EQ(page[0], kMarker) << "the page after the block was written";
  munmap(page, kPage);
}

TEST(WipingAllocatorTest, GrowthPastTwoThirdsOfTheAddressSpaceFails) {
  if (!kCLibraryHeap) GTEST_SKIP() << "a sanitizer reports an impossible size instead of returning none";
  const std::pair<const char*, std::size_t> sizes[] = {
      // Half as much again would wrap round the end of the address space to 4,094 bytes.
      {"two thirds of the address space and 2,730 bytes", SIZE_MAX / 3 * 2 + 2730},
      {"the whole address space", SIZE_MAX},
  };
  for (const auto& [name, size] : sizes) {
    void* block = g_malloc(100);
    Fill(block, 96);
    errno = 0;
    void* grown = g_realloc(block, size);
    EXPECT_EQ(grown, nullptr) << name;
    EXPECT_EQ(errno, ENOMEM) << name;
    if (grown != nullptr) {
      g_free(grown);
      continue;
    }
    EXPECT_EQ(MarkersLeft(AddressOf(block), 96), 12u) << name << ": the block was not left as it was";
    g_free(block);
  }
}

// Runs a count in a child process (which may change the heap for good) and returns it; SIZE_MAX
// when the child ended without one. A count reports kNotBuilt when the state it needs could not be
// built.
constexpr std::size_t kNotBuilt = SIZE_MAX - 1;
std::size_t CountInAChild(const std::function<std::size_t()>& count) {
  int channel[2];
  if (pipe(channel) != 0) return SIZE_MAX;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::size_t counted = count();
    _exit(write(channel[1], &counted, sizeof(counted)) == sizeof(counted) ? 0 : 1);
  }
  close(channel[1]);
  std::size_t counted = SIZE_MAX;
  if (read(channel[0], &counted, sizeof(counted)) != sizeof(counted)) counted = SIZE_MAX;
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return counted;
}

// The header the C library closes a full heap with: 16 bytes, the block before it in use.
constexpr std::size_t kHeapEndMarker = 16 | 1;

// Fills a heap with blocks until one comes from memory the library took anew (`crossed` says when),
// and returns the block it left before the marker that closes the full part: the last one filled,
// or the rest of the heap's free end (which the library released), allocated whole.
void* BlockBeforeAHeapEndMarker(const std::function<bool(const void* first, const void* block)>& crossed) {
  constexpr std::size_t kBytes = 60000;
  void* const first = g_malloc(kBytes);
  void* last = first;
  for (void* block = first; block != nullptr && !crossed(first, block); block = g_malloc(kBytes)) last = block;
  if (NextSizeWord(last) == kHeapEndMarker) return last;
  void* const rest = g_malloc((NextSizeWord(last) & ~std::size_t{7}) - sizeof(std::size_t));
  return AddressOf(rest) == NextChunk(last) + 16 && NextSizeWord(rest) == kHeapEndMarker ? rest : nullptr;
}

void* BlockBeforeTheEndOfAFullThreadHeap() {
  // A thread's heap spans 64 MiB at most; its next one starts at another multiple of that.
  constexpr std::uintptr_t kSpan = std::uintptr_t{64} << 20;
  void* found = nullptr;
  std::thread([&found] {
    found = BlockBeforeAHeapEndMarker(
        [](const void* first, const void* block) { return AddressOf(block) / kSpan != AddressOf(first) / kSpan; });
  }).join();
  return found;
}

void* BlockBeforeTheEndOfAMainHeapThatCannotGrow() {
  // A mapping 1 MiB past the break, which the break cannot grow into: the library maps memory for
  // the main heap elsewhere and closes the part below the break.
  const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t wall = (brk + (1 << 20)) & ~std::uintptr_t{4095};
  if (mmap(reinterpret_cast<void*>(wall), 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) !=
      reinterpret_cast<void*>(wall)) {
    return nullptr;
  }
  return BlockBeforeAHeapEndMarker([wall](const void*, const void* block) { return AddressOf(block) > wall; });
}

TEST(WipingAllocatorTest, ABlockBeforeTheMarkerThatClosesAHeapHoldsNoneOfItsBytes) {
  if (!kCLibraryHeap) GTEST_SKIP() << "the sanitizer's heap has no such marker";
  const std::pair<const char*, void* (*)()> places[] = {
      {"a thread's heap that filled its 64 MiB", &BlockBeforeTheEndOfAFullThreadHeap},
      {"a main heap that cannot grow past a mapping", &BlockBeforeTheEndOfAMainHeapThatCannotGrow},
  };
  const std::pair<const char*, void (*)(void*)> releases[] = {
      {"free", [](void* block) { g_free(block); }},
      {"realloc to twice its size", [](void* block) { g_realloc(block, 2 * (SizeWord(block) & ~std::size_t{7})); }},
  };
  for (const auto& [place, find] : places) {
    for (const auto& [release_name, release] : releases) {
      const std::size_t left = CountInAChild([find = find, release = release]() -> std::size_t {
        void* const block = find();
        if (block == nullptr) return kNotBuilt;
        const std::size_t bytes = (SizeWord(block) & ~std::size_t{7}) - sizeof(std::size_t);
        Fill(block, bytes);
        release(block);
        return MarkersLeft(AddressOf(block), bytes);
      });
      EXPECT_NE(left, kNotBuilt) << place << ": no block before a marker was found";
      EXPECT_EQ(left, 0u) << place << ", released by " << release_name;
    }
  }
}

// How many words of [address, address + bytes) still hold the marker, for bytes the library may
// have unmapped: read through the kernel, and none where they are gone (the kernel zeroes such pages
// before they are used again). At most 16 words.
std::size_t MarkersLeftWhereMapped(std::uintptr_t address, std::size_t bytes) {
  std::uint64_t copy[16] = {};
  const iovec local{copy, bytes};
  const iovec remote{reinterpret_cast<void*>(address), bytes};
  if (bytes > sizeof(copy) || process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(bytes)) {
    return 0;
  }
  std::size_t left = 0;
  for (std::size_t i = 0; i < bytes / sizeof(std::uint64_t); ++i) left += copy[i] == kMarker ? 1 : 0;
  return left;
}

void RaiseTheMappingThresholdAndFreeTwice(const Heap& heap) {
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  FreeTwice<64>(heap);
}

// Run again by RunsUnderTheLibrarysHeapSettings with a mapping threshold of 0, under which the
// library maps every block on its own (and unmaps it on release). A program may raise the threshold
// later: from then on blocks are kept in the heap, zeroed on release, and a block freed twice ends
// the program as without the zeroing.
TEST(WipingAllocatorTest, ReleasesAreZeroedAndCheckedOnceTheLibraryKeepsBlocksInItsHeapAgain) {
  if (!kCLibraryHeap) GTEST_SKIP() << "the sanitizer's heap has no mapping threshold";
  std::vector<void*> kept;
  for (const auto& [address, bytes] : FreeOne(100, kept)) EXPECT_EQ(MarkersLeftWhereMapped(address, bytes), 0u);
  for (void* block : kept) g_free(block);
  EXPECT_EQ(CountInAChild([] {
              mallopt(M_MMAP_THRESHOLD, 128 << 10);
              std::vector<void*> neighbours;
              const Spans released = FreeOne(100, neighbours);
              const bool mapped = (SizeWord(neighbours[0]) & kMappedFlag) != 0;
              return mapped ? kNotBuilt : MarkersLeft(released[0].first, released[0].second);
            }),
            0u)
      << "(" << kNotBuilt << ": the library still mapped blocks on its own)";
  const Fault free_twice{"a block freed twice", &RaiseTheMappingThresholdAndFreeTwice, ""};
  const Ending plain = CommitInAChild(free_twice, {&__libc_free, &__libc_realloc});
  EXPECT_EQ(plain.signal, SIGABRT) << plain;
  EXPECT_EQ(CommitInAChild(free_twice, {g_free, g_realloc}), plain);
}

// Blocks that other threads allocated, released by this one: each thread has a heap of its own (four
// run at once, so their heaps lie in different places), whose blocks this thread's cache takes or
// the library gives back to their own heap. Run again under the C library's settings that change
// where its blocks lie or turn its cache off (see RunsUnderTheLibrarysHeapSettings): with a mapping
// threshold of 0 this thread's heap has no block of its own to read the cache's key from; with huge
// pages a thread's heap has another span.
TEST(WipingAllocatorTest, BlocksOfOtherThreadsAreZeroedWhenThisThreadReleasesThem) {
  constexpr std::size_t kThreads = 4;
  struct Block {
    std::size_t bytes;
    bool second_word_zero;
  };
  // Runs of blocks side by side, a neighbour after each run kept: a block of a size the cache
  // holds, a larger one, and two larger ones of which the second, its second word 0, merges into
  // the first once both are released, so that the library rewrites none of its first words. The
  // threads release nothing themselves.
  const std::vector<std::vector<Block>> runs = {{{200, false}}, {{5000, false}}, {{3000, false}, {3000, true}}};
  std::size_t blocks_per_thread = 0;
  for (const auto& run : runs) blocks_per_thread += run.size();
  Spans blocks(kThreads * blocks_per_thread);
  std::vector<void*> kept(kThreads * runs.size());
  std::barrier all_started(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::size_t next_block = i * blocks_per_thread;
      std::size_t next_kept = i * runs.size();
      for (const auto& run : runs) {
        for (const Block& wanted : run) {
          void* const block = g_malloc(wanted.bytes);
          Fill(block, wanted.bytes);
          if (wanted.second_word_zero) static_cast<std::uint64_t*>(block)[1] = 0;
          blocks[next_block++] = {AddressOf(block), wanted.bytes};
        }
        kept[next_kept++] = g_malloc(64);
      }
      all_started.arrive_and_wait();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& [address, bytes] : blocks) {
    g_free(reinterpret_cast<void*>(address));
    EXPECT_EQ(MarkersLeft(address, bytes), 0u) << bytes << " bytes at " << address;
  }
  for (void* block : kept) g_free(block);
}

// How a run of this test program ended, and what it wrote.
struct TestRun {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string output;
};

// Runs the named tests of this program again in a process of their own, with settings the C
// library reads when a process starts (each replacing the test's own of that name).
TestRun RunTheseTestsAgain(const std::string& tests, const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string current = *entry;
    bool replaced = false;
    for (const std::string& setting : settings) {
      replaced |= current.substr(0, current.find('=')) == setting.substr(0, setting.find('='));
    }
    if (!replaced) environment.push_back(current);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + tests;
  char* const arguments[] = {program.data(), filter.data(), nullptr};
  std::vector<char*> entries;
  for (std::string& entry : environment) entries.push_back(entry.data());
  entries.push_back(nullptr);
  TestRun run;
  int channel[2];
  if (pipe(channel) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    dup2(channel[1], STDOUT_FILENO);
    dup2(channel[1], STDERR_FILENO);
    close(channel[0]);
    close(channel[1]);
    execve(program.c_str(), arguments, entries.data());
    _exit(127);
  }
  close(channel[1]);
  run.output = ReadToEnd(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Tests that hold whichever heap the process has, and how their run reports them.
const std::string kTestsOfAnyHeap =
    "WipingAllocatorTest.LiveBlocksKeepTheirBytesWhileTheirNeighboursAreReleased:"
    "WipingAllocatorTest.GrownAndShrunkBlocksKeepTheirBytes";

std::string Passed(int tests) { return "[  PASSED  ] " + std::to_string(tests) + " tests."; }

// Where Debian puts the allocators scripts/install-deps.sh installs.
constexpr char kLibraryDirectory[] = "/usr/lib/x86_64-linux-gnu/";

// Another heap preloaded in place of the C library's gets free and realloc unchanged: the program
// runs as on any heap. The C library's own heap checker is one such heap.
TEST(WipingAllocatorTest, RunsUnderAnotherPreloadedHeap) {
  if (!kCLibraryHeap) GTEST_SKIP() << "a sanitizer's heap cannot be replaced";
  const std::pair<const char*, const char*> preloads[] = {
      {"libjemalloc.so.2", nullptr},
      {"libtcmalloc_minimal.so.4", nullptr},
      {"libmimalloc.so.2", nullptr},
      {"libc_malloc_debug.so.0", "MALLOC_CHECK_=3"},
  };
  for (const auto& [library, setting] : preloads) {
    const std::string path = std::string(kLibraryDirectory) + library;
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << path << " is installed by scripts/install-deps.sh";
    std::vector<std::string> settings{"LD_PRELOAD=" + path};
    if (setting != nullptr) settings.emplace_back(setting);
    const TestRun run = RunTheseTestsAgain(kTestsOfAnyHeap, settings);
    EXPECT_EQ(run.status, 0) << library << ":\n" << run.output;
    EXPECT_NE(run.output.find(Passed(2)), std::string::npos) << library << ":\n" << run.output;
  }
}

// The C library's settings that change where its blocks lie: a mapping threshold of 0 (in both of
// its spellings), under which the library maps every block of a heap that has none to give, and
// huge pages for the heaps of threads, which shrinks their span; and the per-thread cache turned
// off, alone and with every block mapped, under which no block carries the cache's key and every
// one is zeroed whole, its first words included, while the library's checks of a pointer freed
// twice or never allocated still end the program as they do without the zeroing.
TEST(WipingAllocatorTest, RunsUnderTheLibrarysHeapSettings) {
  if (!kCLibraryHeap) GTEST_SKIP() << "the sanitizer's heap has no such settings";
  const std::string other_threads =
      ":WipingAllocatorTest.BlocksOfOtherThreadsAreZeroedWhenThisThreadReleasesThem";
  const std::string mapping_every_block =
      kTestsOfAnyHeap + other_threads +
      ":WipingAllocatorTest.ReleasesAreZeroedAndCheckedOnceTheLibraryKeepsBlocksInItsHeapAgain"
      ":WipingAllocatorDeathTest.ABlockOfAnotherThreadFreedTwiceEndsTheProgramAsWithoutTheZeroing";
  const std::string pointer_checks =
      ":WipingAllocatorDeathTest.AFreedOrForeignPointerEndsTheProgramAsWithoutTheZeroing";
  // Read where it was released: only where the library keeps blocks in its heaps.
  const std::string every_release = ":WipingAllocatorTest.EveryReleasedBlockHoldsNoneOfItsBytes";
  const std::tuple<const char*, std::string, int> runs[] = {
      {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0", mapping_every_block, 5},
      {"MALLOC_MMAP_THRESHOLD_=0", mapping_every_block, 5},
      {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", kTestsOfAnyHeap + other_threads, 3},
      {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0", mapping_every_block + pointer_checks + every_release, 7},
      {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0:glibc.malloc.tcache_count=0",
       mapping_every_block + pointer_checks, 6},
  };
  for (const auto& [setting, tests, count] : runs) {
    const TestRun run = RunTheseTestsAgain(tests, {setting});
    EXPECT_EQ(run.status, 0) << setting << ":\n" << run.output;
    EXPECT_NE(run.output.find(Passed(count)), std::string::npos) << setting << ":\n" << run.output;
  }
}

TEST(WipingAllocatorDeathTest, TheSanitizerSeesAWritePastABlockThatReallocShrank) {
  if (!kAddressSanitizer) GTEST_SKIP() << "only AddressSanitizer checks the bounds of a block";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static volatile std::size_t past_the_end = 700;
  EXPECT_DEATH(
      {
        char* shrunk = static_cast<char*>(g_realloc(g_malloc(1000), 600));
        shrunk[past_the_end] = 1;
      },
      "heap-buffer-overflow");
}

}  // namespace
