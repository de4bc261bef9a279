// The terminal measurements' view of a program running in tmux: a control-mode client, which
// reports every byte a pane writes as tmux reads it (%output), so that the time from a key to the
// program's answer is measured without sampling the screen; typing into a pane key by key with
// those times and the bytes written; and the median of a sample.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testing {

// A control-mode client of one tmux server: commands go in, notifications come out one line at a
// time.
class TmuxControlClient {
 public:
  TmuxControlClient() = default;
  ~TmuxControlClient() { Stop(); }
  TmuxControlClient(const TmuxControlClient&) = delete;
  TmuxControlClient& operator=(const TmuxControlClient&) = delete;

  // tmux: the tmux command with its server options ("tmux -S socket "); attaches to the session.
  bool Start(const std::string& tmux, const std::string& session) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[1]);
      close(from_child[0]);
      // exec: the signal that ends the client must reach tmux, not a shell waiting for it.
      const std::string command = "exec " + tmux + " -C attach -t " + session;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = fdopen(from_child[0], "r");
    return pid_ > 0 && out_ != nullptr;
  }
  void Stop() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (out_ != nullptr) fclose(out_);
    out_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::perror("control client");
  }
  bool ReadLine(std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
};

// The bytes of one %output notification of a pane, or false for another line.
inline bool PaneOutputOf(const std::string& line, const std::string& pane, std::string& bytes) {
  const std::string prefix = "%output " + pane + " ";
  if (line.rfind(prefix, 0) != 0) return false;
  bytes.clear();
  for (std::size_t i = prefix.size(); i < line.size(); ++i) {
    if (line[i] == '\\' && i + 3 < line.size() + 1) {
      bytes += static_cast<char>(std::stoi(line.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      bytes += line[i];
    }
  }
  return true;
}

struct KeyTimes {
  std::vector<double> microseconds;
  std::vector<double> bytes;
};

// Sends the keys (tmux key names) to a pane one at a time and times each until the pane has
// written the byte that ends its answer: answer_end, or, when it is 0, the NUL the full-screen
// program writes after every frame; for the raw echo program pass 1, which waits for the typed
// letter itself. Between keys both sides settle, so that keys are timed one by one.
inline KeyTimes TimeKeys(TmuxControlClient& client, const std::string& pane, const std::vector<std::string>& keys,
                         char answer_end) {
  using Clock = std::chrono::steady_clock;
  KeyTimes times;
  std::string line;
  std::string bytes;
  for (const std::string& key : keys) {
    const auto sent = Clock::now();
    client.Send("send-keys -t " + pane + " " + key);
    std::size_t written = 0;
    bool done = false;
    while (!done && client.ReadLine(line)) {
      if (!PaneOutputOf(line, pane, bytes)) continue;
      written += bytes.size();
      done = bytes.find(answer_end == 0 ? '\0' : answer_end == 1 ? key.back() : answer_end) != std::string::npos;
    }
    times.microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    times.bytes.push_back(static_cast<double>(written));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return times;
}

// count letters, a to z and again.
inline std::vector<std::string> Letters(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.emplace_back(1, static_cast<char>('a' + i % 26));
  return keys;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace zelk::testing
