#include "tests/e2e/process_memory.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tests/e2e/e2e_support.h"

namespace zelk::e2e {
namespace {

// The sanitizers' shadow and reserve areas are writable mappings of terabytes that hold no data
// of the program; nothing of the program lives in a mapping this large.
constexpr std::uint64_t kLargestMapping = std::uint64_t{1} << 36;
constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
constexpr std::uint64_t kSwapped = std::uint64_t{1} << 62;
constexpr std::size_t kPagemapBatch = 4096;

struct Mapping {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::string name;
};

std::vector<Mapping> WritableMappings(pid_t pid) {
  std::vector<Mapping> mappings;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    std::string offset;
    std::string device;
    std::string inode;
    Mapping mapping;
    fields >> range >> permissions >> offset >> device >> inode;
    std::getline(fields >> std::ws, mapping.name);
    if (permissions.size() < 2 || permissions[1] != 'w') continue;
    if (std::sscanf(range.c_str(), "%" SCNx64 "-%" SCNx64, &mapping.begin, &mapping.end) != 2) continue;
    if (mapping.end - mapping.begin > kLargestMapping) continue;
    if (mapping.name.empty()) mapping.name = "[anonymous]";
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

// A file descriptor closed when it goes out of scope.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// ptrace's data argument is read as a pointer-sized value.
void* PtraceData(long value) { return reinterpret_cast<void*>(value); }

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// Looks for each secret in one run of resident pages.
void Search(const std::string& bytes, std::uint64_t address, const Mapping& mapping,
            const std::vector<Secret>& secrets, std::vector<std::string>& found) {
  for (const Secret& secret : secrets) {
    if (secret.text.empty()) continue;
    for (std::size_t at = bytes.find(secret.text); at != std::string::npos; at = bytes.find(secret.text, at + 1)) {
      found.push_back(secret.name + " at " + Hex(address + at) + " in " + mapping.name);
    }
  }
}

}  // namespace

bool FindInMemory(pid_t pid, const std::vector<Secret>& secrets, std::vector<std::string>& found,
                  std::string& error) {
  found.clear();
  const std::string proc = "/proc/" + std::to_string(pid);
  const File memory(proc + "/mem");
  const File pagemap(proc + "/pagemap");
  if (memory.fd() < 0 || pagemap.fd() < 0) {
    error = "The memory of process " + std::to_string(pid) + " cannot be opened: " + std::strerror(errno) + ".";
    return false;
  }
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::uint64_t bytes_read = 0;
  std::string unreadable;  // the first run of pages that could not be read whole
  std::vector<std::uint64_t> entries(kPagemapBatch);
  for (const Mapping& mapping : WritableMappings(pid)) {
    // Runs of pages that hold data (resident or swapped out) are read whole, so that a secret
    // across a page boundary is found; a page never touched holds only zeros.
    std::uint64_t run_begin = 0;
    std::uint64_t run_end = 0;
    const auto read_run = [&] {
      if (run_end == run_begin) return;
      std::string bytes(run_end - run_begin, '\0');
      const ssize_t got = pread(memory.fd(), bytes.data(), bytes.size(), static_cast<off_t>(run_begin));
      if (got != static_cast<ssize_t>(bytes.size()) && unreadable.empty()) {
        unreadable = Hex(run_begin) + " in " + mapping.name;
      }
      if (got > 0) {
        bytes.resize(static_cast<std::size_t>(got));
        bytes_read += bytes.size();
        Search(bytes, run_begin, mapping, secrets, found);
      }
      run_begin = run_end = 0;
    };
    for (std::uint64_t address = mapping.begin; address < mapping.end;) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPagemapBatch, (mapping.end - address) / page));
      const ssize_t got = pread(pagemap.fd(), entries.data(), count * sizeof(std::uint64_t),
                                static_cast<off_t>(address / page * sizeof(std::uint64_t)));
      if (got <= 0) break;
      const std::size_t pages = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
      for (std::size_t i = 0; i < pages; ++i, address += page) {
        if ((entries[i] & (kPresent | kSwapped)) != 0) {
          if (run_end != address) {
            read_run();
            run_begin = address;
          }
          run_end = address + page;
        }
      }
    }
    read_run();
  }
  if (bytes_read == 0) {
    error = "No memory of process " + std::to_string(pid) + " could be read.";
    return false;
  }
  // A run left out would let a secret in it pass unseen.
  if (!unreadable.empty()) {
    error = "The resident pages at " + unreadable + " of process " + std::to_string(pid) + " could not be read.";
    return false;
  }
  return true;
}

ExitWatch::ExitWatch(pid_t pid) : pid_(pid) {
  attached_ = ptrace(PTRACE_SEIZE, pid_, nullptr, PtraceData(PTRACE_O_TRACEEXIT)) == 0;
  if (!attached_) error_ = "ptrace could not attach to process " + std::to_string(pid_) + ": " + std::strerror(errno);
}

ExitWatch::~ExitWatch() {
  if (!attached_) return;
  if (!at_exit_) {
    // A tracee is detached only while it is stopped.
    ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
    int status = 0;
    waitpid(pid_, &status, __WALL);
  }
  ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
}

bool ExitWatch::Attached(std::string& error) const {
  error = error_;
  return attached_;
}

bool ExitWatch::AtExit() {
  if (!attached_) return false;
  bool ended = false;
  Eventually([&] {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, __WALL | WNOHANG);
    if (got == 0) return false;
    if (got < 0 || !WIFSTOPPED(status)) {
      ended = true;  // gone without the exit stop (killed), or no longer ours to wait for
      return true;
    }
    const int event = status >> 16;
    if (event == PTRACE_EVENT_EXIT) {
      at_exit_ = true;
      return true;
    }
    // A group stop is resumed; a signal on its way to the process is delivered.
    const long signal = event == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, pid_, nullptr, PtraceData(signal));
    return false;
  });
  if (ended) attached_ = false;
  return at_exit_;
}

}  // namespace zelk::e2e
