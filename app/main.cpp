// Process entry: one command-line argument selects the mode. The printing modes write to standard
// output and return at once; they start no thread and touch no file, network, keyring or terminal.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "model/demo_data.h"
#include "model/records.h"
#include "proto/protobuf_runtime.h"
#include "tui/demo_tui.h"
#include "tui/live_tui.h"

namespace zelk::tui {
namespace {

constexpr std::string_view kUsageText =
    "ZELK2 TUI development client\n"
    "\n"
    "Usage:\n"
    "  zelk-tui --live       Sign in and use the live service\n"
    "  zelk-tui --demo       Run the interactive local demo\n"
    "  zelk-tui --snapshot   Print deterministic demo output\n"
    "  zelk-tui --version    Print the product version\n"
    "  zelk-tui --self-test  Verify that the packaged executable starts\n"
    "  zelk-tui --help       Show this help\n";

constexpr std::string_view kUnknownOptionText = "Unknown option; use --help for available commands.\n";

// The --snapshot text shows at most this many messages of the selected conversation.
constexpr std::uint64_t kSnapshotMessageLimit = 8;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void PrintUsage() { Write(stdout, kUsageText); }

int RunCommandLine(int argc, char** argv) {
  if (argc != 2) {
    PrintUsage();
    return kExitUsage;
  }
  // Whole, case-sensitive matches only: no prefixes, abbreviations or "=value" forms.
  const std::string_view option = argv[1];
  if (option == "--help" || option == "-h") {
    PrintUsage();
    return kExitOk;
  }
  if (option == "--version") {
    Write(stdout, std::string(kProductVersion) + "\n");
    return kExitOk;
  }
  if (option == "--self-test") {
    Write(stdout, "ZELK2 Unix TUI " + std::string(kProductVersion) + " ready\n");
    return kExitOk;
  }
  if (option == "--snapshot") {
    Write(stdout, RenderSnapshot(SeedDemoModel(), kSnapshotMessageLimit));
    return kExitOk;
  }
  if (option == "--live") return RunLiveTui();
  if (option == "--demo") return RunDemoTui();
  Write(stderr, kUnknownOptionText);
  return kExitUsage;
}

}  // namespace zelk::tui

int main(int argc, char** argv) {
  // The protocol runtime would print parse errors over a full-screen interface.
  zelk::tui::SilenceProtobufLogging();
  return zelk::tui::RunCommandLine(argc, argv);
}
