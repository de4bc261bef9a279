// The program's zeroing heap (app/wiping_allocator.cpp, linked into this program) against the C
// library's own allocator in the same run: each benchmark comes twice, `<Plain>` calling the C
// library's realloc and free directly, `<Zeroing>` the program's.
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
// BM_ReleaseUntouchedBlock frees an untouched calloc of 256 MiB, which the C library maps on its
// own and gives back to the kernel: it must cost no page faults (the counter is per release).
#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" void __libc_free(void* block);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

struct Plain {
  static void* Realloc(void* block, std::size_t size) { return __libc_realloc(block, size); }
  static void Free(void* block) { __libc_free(block); }
};

struct Zeroing {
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
// a large mapped block, so each growth benchmark pins them, the same for both heaps, at one end
// or the other: 0 for their starting values (a program that has not freed a large mapped block
// yet: the heap's free end beyond 128 KiB goes back to the kernel after every growth), 1 for their
// highest (the heap's memory is kept from one growth to the next).
void PinThresholds(bool raised) {
  mallopt(M_MMAP_THRESHOLD, raised ? 32 << 20 : 128 << 10);
  mallopt(M_TRIM_THRESHOLD, raised ? 64 << 20 : 128 << 10);
  malloc_trim(0);
}

// Arguments: the step and the final size in bytes, and the thresholds (0 starting, 1 raised).
template <typename Heap>
void BM_GrowInSteps(benchmark::State& state) {
  const auto step = static_cast<std::size_t>(state.range(0));
  const auto final_size = static_cast<std::size_t>(state.range(1));
  PinThresholds(state.range(2) != 0);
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
  for (const std::int64_t raised : {0, 1}) {
    for (const auto& [step, final_size] :
         {std::pair<std::int64_t, std::int64_t>{4096, 8 << 20}, {4096, 16 << 20}, {64, 64 << 10}, {64, 128 << 10}}) {
      benchmark->Args({step, final_size, raised});
    }
  }
  benchmark->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_GrowInSteps, Plain)->Apply(GrowthSizes);
BENCHMARK_TEMPLATE(BM_GrowInSteps, Zeroing)->Apply(GrowthSizes);

template <typename Heap>
void BM_ReleaseUntouchedBlock(benchmark::State& state) {
  constexpr std::size_t kBytes = std::size_t{256} << 20;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    void* block = std::calloc(1, kBytes);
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
BENCHMARK_TEMPLATE(BM_ReleaseUntouchedBlock, Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ReleaseUntouchedBlock, Zeroing)->Unit(benchmark::kMicrosecond);

}  // namespace
