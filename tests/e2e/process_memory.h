// What a running client holds in its memory, read from outside as an attacker with the user's
// rights would: the pages of its writable mappings through /proc/<pid>/mem, and the same at the
// moment it exits, held there by ptrace.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelk::e2e {

// A text to look for, by the name a failure reports.
struct Secret {
  std::string name;
  std::string text;
};

// Where the texts occur in the resident pages of the process's writable mappings: one line per
// place ("<name> at <address> in <mapping>"). False, with a sentence in `error`, when the memory
// could not be read, or any run of its resident pages could not be read whole.
bool FindInMemory(pid_t pid, const std::vector<Secret>& secrets, std::vector<std::string>& found,
                  std::string& error);

// Holds a process at its exit: attached before the action that ends it, it lets the process run
// until the kernel is about to tear it down (all of main and the exit handlers done, the memory
// still in place). Signals that arrive meanwhile are passed on. The destructor lets it end.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid);
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // False with the reason when the process could not be attached.
  bool Attached(std::string& error) const;
  // Waits until the process is at its exit; false when it ended otherwise or took too long.
  bool AtExit();

 private:
  pid_t pid_;
  bool attached_ = false;
  bool at_exit_ = false;
  std::string error_;
};

}  // namespace zelk::e2e
