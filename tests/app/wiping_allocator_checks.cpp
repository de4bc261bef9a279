// The program's zeroing heap (app/wiping_allocator.cpp), linked into this test program as into
// zelk-tui: every way a block is released leaves none of its bytes behind, the C library's (or the
// sanitizer's) checks of a freed pointer still end the program, a large block goes back to the
// kernel without being touched, and a sanitizer still sees a write past a block that realloc shrank.
// That growth by realloc costs time in proportion to the final size is measured by
// bench/bench_wiping_allocator.cpp.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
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
       [](auto& kept) {
         void* first = g_malloc(3000);
         void* second = g_malloc(3000);
         kept.push_back(g_malloc(64));
         Fill(first, 3000);
         Fill(second, 3000);
         const std::uintptr_t first_address = AddressOf(first);
         const std::uintptr_t second_address = AddressOf(second);
         g_free(first);
         g_free(second);
         return Spans{{first_address, 3000}, {second_address, 3000}};
       }},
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
    {"a misaligned pointer", &FreeAMisalignedPointer, "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer into a block", &FreeThePointerIntoABlock, "attempting free on address which was not malloc\\(\\)-ed"},
    {"a pointer whose size reaches past the heap", &FreeAPointerWhoseSizeReachesPastTheHeap,
     "attempting free on address which was not malloc\\(\\)-ed"},
    {"realloc of a misaligned pointer", &ReallocateAMisalignedPointer,
     "attempting free on address which was not malloc\\(\\)-ed"},
};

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
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof(buffer))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    ending.report.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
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
  // realloc, once with the program's. Both children must end alike, killed by SIGABRT with the
  // C library's report.
  for (const Fault& fault : kFaults) {
    const Ending plain = CommitInAChild(fault, {&__libc_free, &__libc_realloc});
    const Ending zeroing = CommitInAChild(fault, {g_free, g_realloc});
    EXPECT_EQ(plain.signal, SIGABRT) << fault.name << ": " << plain;
    EXPECT_EQ(zeroing, plain) << fault.name;
  }
  // The report of the first, as any program gets it.
  EXPECT_EQ(CommitInAChild(kFaults[0], {g_free, g_realloc}),
            (Ending{SIGABRT, "free(): double free detected in tcache 2\n"}));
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
  void* block = std::calloc(1, kBytes);
  ASSERT_NE(block, nullptr);
  const long before = MinorFaults();
  g_free(block);
  EXPECT_LT(MinorFaults() - before, 64);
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
