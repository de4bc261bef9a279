// What a process has cost so far, summed over its threads: processor time and voluntary context
// switches (each one a sleep that ended, so a wake-up). The terminal measurements take two readings
// around an idle stretch.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace zelk::testing {

struct ProcessUsage {
  double cpu_ns = 0;
  long wakeups = 0;
};

inline ProcessUsage UsageOf(const std::string& pid) {
  ProcessUsage usage;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    schedstat >> on_cpu;
    usage.cpu_ns += on_cpu;
    std::ifstream status(task.path() / "status");
    std::string field;
    while (status >> field) {
      if (field == "voluntary_ctxt_switches:") {
        long n = 0;
        status >> n;
        usage.wakeups += n;
      }
    }
  }
  return usage;
}

}  // namespace zelk::testing
