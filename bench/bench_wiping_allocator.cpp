// The program's zeroing heap (app/wiping_allocator.cpp, linked into this program) against the C
// library's own allocator in the same run: each benchmark comes twice, `<Plain>` calling the C
// library's own functions directly, `<Zeroing>` the program's.
//
// BM_GrowInSteps grows one block by realloc in equal steps (4 KiB to 8 and 16 MiB, 64 bytes to 64
// and 128 KiB), writing each new step as a buffer that is appended to does, then frees it. The C
// library grows a block in place where the heap lets it; the zeroing heap moves a block that must
// grow into one half as large again, so its copying and zeroing grow in proportion to the final
// size. What each growth costs beyond that is page faults, and how many depends on the library's
// thresholds (see PinThresholds): with the starting ones both heaps fault the memory in again at
// every growth, and a block reaching 128 KiB is mapped on its own by the zeroing heap (it cannot
// grow in place), which costs a mapping and an unmapping each time; with the raised ones both keep
// their memory, and the plain heap's growth in place is a write of the new bytes only.
//
// BM_DoubleInSize doubles one block by realloc from 16 bytes to 1, 4 and 16 MiB, writing the new
// half each time, and counts the page faults of a round: the plain heap grows a block at the
// heap's top in place where the thresholds keep it in the heap, the zeroing heap moves it.
//
// BM_SmallBlockChurn frees and allocates blocks of 16 to 256 bytes in turn, writing each: the
// throughput of the commonest release.
//
// BM_ReleaseUntouchedBlock frees an untouched calloc: 256 MiB, which the C library maps on its own
// and gives back to the kernel (it must cost no page faults), and 1 to 16 MiB once the library has
// raised its thresholds, when it takes them from its heap (the counter is per release).
#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void __libc_free(void* block);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

struct Plain {
  static void* Malloc(std::size_t size) { return __libc_malloc(size); }
  static void* Calloc(std::size_t count, std::size_t size) { return __libc_calloc(count, size); }
  static void* Realloc(void* block, std::size_t size) { return __libc_realloc(block, size); }
  static void Free(void* block) { __libc_free(block); }
};

struct Zeroing {
  static void* Malloc(std::size_t size) { return std::malloc(size); }
  static void* Calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
  static void* Realloc(void* block, std::size_t size) { return std::realloc(block, size); }
  static void Free(void* block) { std::free(block); }
};

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// How often the memory is faulted in again depends on the C library's thresholds for mapping a
// block on its own and for giving the heap's free end back to the kernel more than on anything
// else. They start at 128 KiB each and move up (to at most 32 MiB and 64 MiB) once a program frees
// a large mapped block, so each benchmark pins them, the same for both heaps: 0 for their starting
// values (a program that has not freed a large mapped block yet: the heap's free end beyond 128 KiB
// goes back to the kernel after every growth), 1 for their highest (the heap's memory is kept from
// one growth to the next), 2 for where the library moves them when a program frees a mapped block
// of 16 MiB (the mapping threshold just above that block, the trim threshold twice as high).
void PinThresholds(std::int64_t thresholds) {
  constexpr int kAfterA16MiBBlock = (16 << 20) + 4096;
  const int mapping[] = {128 << 10, 32 << 20, kAfterA16MiBBlock};
  const int trim[] = {128 << 10, 64 << 20, 2 * kAfterA16MiBBlock};
  mallopt(M_MMAP_THRESHOLD, mapping[thresholds]);
  mallopt(M_TRIM_THRESHOLD, trim[thresholds]);
  malloc_trim(0);
}

// Arguments: the step and the final size in bytes, and the thresholds (see PinThresholds).
template <typename Heap>
void BM_GrowInSteps(benchmark::State& state) {
  const auto step = static_cast<std::size_t>(state.range(0));
  const auto final_size = static_cast<std::size_t>(state.range(1));
  PinThresholds(state.range(2));
  const long faults_before = MinorFaults();
  for (auto _ : state) {
    char* block = nullptr;
    for (std::size_t size = step; size <= final_size; size += step) {
      block = static_cast<char*>(Heap::Realloc(block, size));
      if (block == nullptr) {
        state.SkipWithError("out of memory");
        return;
      }
      std::memset(block + size - step, static_cast<int>(size / step), step);
    }
    benchmark::DoNotOptimize(block);
    Heap::Free(block);
  }
  state.counters["page_faults"] =
      benchmark::Counter(static_cast<double>(MinorFaults() - faults_before), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(final_size));
}

void GrowthSizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t thresholds : {0, 1}) {
    for (const auto& [step, final_size] :
         {std::pair<std::int64_t, std::int64_t>{4096, 8 << 20}, {4096, 16 << 20}, {64, 64 << 10}, {64, 128 << 10}}) {
      benchmark->Args({step, final_size, thresholds});
    }
  }
  benchmark->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_GrowInSteps, Plain)->Apply(GrowthSizes);
BENCHMARK_TEMPLATE(BM_GrowInSteps, Zeroing)->Apply(GrowthSizes);

// Arguments: the final size in bytes and the thresholds (see PinThresholds).
template <typename Heap>
void BM_DoubleInSize(benchmark::State& state) {
  const auto final_size = static_cast<std::size_t>(state.range(0));
  PinThresholds(state.range(1));
  const long faults_before = MinorFaults();
  for (auto _ : state) {
    char* block = nullptr;
    for (std::size_t size = 16; size <= final_size; size *= 2) {
      block = static_cast<char*>(Heap::Realloc(block, size));
      if (block == nullptr) {
        state.SkipWithError("out of memory");
        return;
      }
      std::memset(block + size / 2, static_cast<int>(size % 251), size / 2);
    }
    benchmark::DoNotOptimize(block);
    Heap::Free(block);
  }
  state.counters["page_faults"] =
      benchmark::Counter(static_cast<double>(MinorFaults() - faults_before), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(final_size));
}

void DoublingSizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t thresholds : {0, 1, 2}) {
    for (const std::int64_t final_size : {1 << 20, 4 << 20, 16 << 20}) benchmark->Args({final_size, thresholds});
  }
  benchmark->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_DoubleInSize, Plain)->Apply(DoublingSizes);
BENCHMARK_TEMPLATE(BM_DoubleInSize, Zeroing)->Apply(DoublingSizes);

// Argument: the block size in bytes. 1,024 blocks live at a time; each round frees the oldest and
// allocates its successor.
template <typename Heap>
void BM_SmallBlockChurn(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<void*> live(1024, nullptr);
  std::size_t oldest = 0;
  for (auto _ : state) {
    Heap::Free(live[oldest]);
    live[oldest] = Heap::Malloc(bytes);
    std::memset(live[oldest], 1, bytes);
    oldest = (oldest + 1) % live.size();
  }
  for (void* block : live) Heap::Free(block);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_TEMPLATE(BM_SmallBlockChurn, Plain)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK_TEMPLATE(BM_SmallBlockChurn, Zeroing)->RangeMultiplier(2)->Range(16, 256);

// Arguments: the size in bytes and the thresholds (see PinThresholds). The heap's free end goes
// back to the kernel before each calloc, which then takes memory never touched.
template <typename Heap>
void BM_ReleaseUntouchedBlock(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  PinThresholds(state.range(1));
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    void* block = Heap::Calloc(1, bytes);
    if (block == nullptr) {
      state.SkipWithError("out of memory");
      return;
    }
    const long before = MinorFaults();
    state.ResumeTiming();
    Heap::Free(block);
    faults += MinorFaults() - before;
  }
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void UntouchedSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({std::int64_t{256} << 20, 0});
  for (const std::int64_t bytes : {1 << 20, 4 << 20, 16 << 20}) benchmark->Args({bytes, 2});
  benchmark->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_ReleaseUntouchedBlock, Plain)->Apply(UntouchedSizes);
BENCHMARK_TEMPLATE(BM_ReleaseUntouchedBlock, Zeroing)->Apply(UntouchedSizes);

}  // namespace
