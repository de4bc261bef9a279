// Runs a shell command and gives back everything it wrote on standard output: what the tests and
// the terminal measurements read from tmux, secret-tool and the program itself.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zelk::testing {

inline std::string CaptureOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace zelk::testing
