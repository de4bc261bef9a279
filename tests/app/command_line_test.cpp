// Runs the built zelk-tui with each kind of command line and checks its standard output, standard
// error and exit status byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the process did not exit normally
};

// Starts the executable with the given arguments (argv[0] is its path), with standard input from
// /dev/null, and collects both output streams until it ends.
RunResult RunProgram(const std::vector<std::string>& args) {
  RunResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return result;
  }
  std::vector<std::string> storage;
  storage.push_back(ZELK_TUI_EXECUTABLE);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
        dup2(err_pipe[1], STDERR_FILENO) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "fork failed";
    return result;
  }

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const int ready = poll(fds, 2, 10000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << "the program produced no output and did not end";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  }
  return result;
}

const std::string kUsage =
    "ZELK2 TUI development client\n"
    "\n"
    "Usage:\n"
    "  zelk-tui --live       Sign in and use the live service\n"
    "  zelk-tui --demo       Run the interactive local demo\n"
    "  zelk-tui --snapshot   Print deterministic demo output\n"
    "  zelk-tui --version    Print the product version\n"
    "  zelk-tui --self-test  Verify that the packaged executable starts\n"
    "  zelk-tui --help       Show this help\n";

const std::string kUnknown = "Unknown option; use --help for available commands.\n";

struct Case {
  const char* label;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

TEST(CommandLineTest, EachArgumentFormGivesItsTextsAndStatus) {
  const Case cases[] = {
      {"no argument", {}, kUsage, "", 2},
      {"two arguments", {"--help", "--demo"}, kUsage, "", 2},
      {"two unknown arguments", {"--nonsense", "x"}, kUsage, "", 2},
      {"three arguments", {"--version", "--version", "--version"}, kUsage, "", 2},
      {"--help", {"--help"}, kUsage, "", 0},
      {"-h", {"-h"}, kUsage, "", 0},
      {"--version", {"--version"}, "0.2.02a\n", "", 0},
      {"--self-test", {"--self-test"}, "ZELK2 Unix TUI 0.2.02a ready\n", "", 0},
      {"empty argument", {""}, "", kUnknown, 2},
      {"--live=value", {"--live=1"}, "", kUnknown, 2},
      {"--LIVE", {"--LIVE"}, "", kUnknown, 2},
      {"live without dashes", {"live"}, "", kUnknown, 2},
      {"single dash", {"-live"}, "", kUnknown, 2},
      {"prefix", {"--vers"}, "", kUnknown, 2},
      {"trailing character", {"--help "}, "", kUnknown, 2},
      {"trailing letter", {"--versionx"}, "", kUnknown, 2},
      {"-H", {"-H"}, "", kUnknown, 2},
      {"--h", {"--h"}, "", kUnknown, 2},
      {"-help", {"-help"}, "", kUnknown, 2},
      {"--Help", {"--Help"}, "", kUnknown, 2},
      {"--self-test=1", {"--self-test=1"}, "", kUnknown, 2},
  };
  for (const auto& c : cases) {
    const RunResult result = RunProgram(c.args);
    EXPECT_EQ(result.out, c.out) << c.label;
    EXPECT_EQ(result.err, c.err) << c.label;
    EXPECT_EQ(result.status, c.status) << c.label;
  }
}

}  // namespace
