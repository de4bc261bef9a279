// Runs the built zelk-tui --snapshot and compares its output byte for byte with the expected text,
// under different clock zones and locales: the snapshot reads neither.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/model/demo_snapshot_text.h"

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return text;
}

// Runs "zelk-tui --snapshot" with exactly the given environment. Its output is small enough for
// the pipes, so the two streams are read one after the other once it has ended.
Outcome RunSnapshot(std::vector<std::string> environment) {
  Outcome outcome;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return outcome;
  }
  std::string program = ZELK_TUI_EXECUTABLE;
  std::string option = "--snapshot";
  char* argv[] = {program.data(), option.data(), nullptr};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
        dup2(err_pipe[1], STDERR_FILENO) < 0) {
      _exit(127);
    }
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "fork failed";
    return outcome;
  }
  outcome.out = ReadAll(out_pipe[0]);
  outcome.err = ReadAll(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(SnapshotModeTest, PrintsTheDemoTextExactlyWhateverTheEnvironment) {
  const std::vector<std::vector<std::string>> environments = {
      {},
      {"TZ=Pacific/Kiritimati", "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"},
      {"TZ=America/Adak", "LC_ALL=C", "HOME=/nonexistent", "TERM=dumb", "COLUMNS=20"},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.empty() ? "empty environment" : environment.front());
    const Outcome outcome = RunSnapshot(environment);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, zelk::tui::kDemoSnapshot);
  }
}

}  // namespace
