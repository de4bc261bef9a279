// zelk-stand-in: the stand-in chat service as a program of its own, for tests that run the real
// client against it. It serves the account API, the route probe and the session WebSocket on
// 127.0.0.1 for the world of a data file, takes control requests on a second loopback port, and
// runs until SIGTERM or SIGINT, when it writes its report to the log file.
//
//   zelk-stand-in --data FILE --ready FILE [--port N] [--log FILE] [--tls-authority FILE]
//
// --port binds the service to that port (default: an ephemeral one). --tls-authority makes the
// service speak TLS (HTTPS and the session WebSocket) with a certificate for 127.0.0.1 issued by
// an authority made up for this run, whose certificate it writes to FILE (PEM) before it listens. Once both ports listen, the
// ready file appears in one rename, holding "<service port> <control port>\n". A port that cannot
// be bound ends the program with status 3 and one sentence on standard error.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "testing/stand_in/stand_in_control.h"
#include "testing/stand_in/stand_in_world.h"
#include "testing/stand_in_protocol.h"
#include "testing/stand_in_service.h"

namespace {

namespace fs = std::filesystem;
using zelk::testing::StandInProtocol;
using zelk::testing::StandInService;

struct Arguments {
  fs::path data;
  fs::path ready;
  fs::path log;
  fs::path tls_authority;
  std::uint16_t port = 0;
};

constexpr std::string_view kUsage =
    "usage: zelk-stand-in --data FILE --ready FILE [--port N] [--log FILE] [--tls-authority FILE]\n";

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--data") {
      arguments.data = value;
    } else if (name == "--ready") {
      arguments.ready = value;
    } else if (name == "--log") {
      arguments.log = value;
    } else if (name == "--tls-authority") {
      arguments.tls_authority = value;
    } else if (name == "--port") {
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(value) > 65535) {
        return std::nullopt;
      }
      arguments.port = static_cast<std::uint16_t>(std::stoul(value));
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || arguments.data.empty() || arguments.ready.empty()) return std::nullopt;
  return arguments;
}

bool WriteAtomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = ParseArguments(argc, argv);
  if (!arguments) {
    std::cerr << kUsage;
    return 2;
  }
  std::ifstream data_file(arguments->data, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(data_file)), std::istreambuf_iterator<char>());
  if (!data_file) {
    std::cerr << "zelk-stand-in: the data file " << arguments->data << " cannot be read.\n";
    return 2;
  }

  // The signals wait for sigwait below; the service threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  StandInService::Options options;
  options.port = arguments->port;
  if (!arguments->tls_authority.empty()) {
    const zelk::testing::TestCertificateAuthority authority = zelk::testing::MakeTestCertificateAuthority();
    if (!WriteAtomically(arguments->tls_authority, authority.certificate_pem)) {
      std::cerr << "zelk-stand-in: the authority file " << arguments->tls_authority << " cannot be written.\n";
      return 2;
    }
    options.tls_self_signed = true;
    options.tls_issuer_certificate_pem = authority.certificate_pem;
    options.tls_issuer_key_pem = authority.key_pem;
  }

  std::unique_ptr<StandInService> service;
  std::unique_ptr<StandInService> control;
  try {
    service = std::make_unique<StandInService>(options);
    control = std::make_unique<StandInService>();
  } catch (const std::exception& failure) {
    std::cerr << "zelk-stand-in: 127.0.0.1 port " << arguments->port << " cannot be bound (" << failure.what()
              << "); another program holds it.\n";
    return 3;
  }
  StandInProtocol protocol(*service);
  std::string error;
  bool loaded = false;
  try {
    loaded = zelk::testing::LoadStandInWorld(data, *service, protocol, error);
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  if (!loaded) {
    std::cerr << "zelk-stand-in: " << arguments->data << ": " << error << "\n";
    return 2;
  }
  zelk::testing::InstallControlRoutes(*control, *service, protocol);

  if (!WriteAtomically(arguments->ready,
                       std::to_string(service->Port()) + " " + std::to_string(control->Port()) + "\n")) {
    std::cerr << "zelk-stand-in: the ready file " << arguments->ready << " cannot be written.\n";
    return 2;
  }

  int received = 0;
  sigwait(&stop_signals, &received);
  const std::string report = zelk::testing::StandInReport(*service, protocol);
  control.reset();
  if (!arguments->log.empty() && !WriteAtomically(arguments->log, report + "\n")) {
    std::cerr << "zelk-stand-in: the log file " << arguments->log << " cannot be written.\n";
    return 1;
  }
  return 0;
}
