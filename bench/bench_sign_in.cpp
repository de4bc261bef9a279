// One sign-in request as the auth worker makes it (ServiceClient::Login: the JSON body, the HTTP
// exchange through libcurl with the stand-in service on loopback, the parsed answer), and the
// parse of an answer alone. bench_sign_in_wiping is the same program linked with the client's
// heap, which zeroes every block it releases: the difference between the two is the cost of the
// wiping.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "service/secret_helpers.h"
#include "service/service_client.h"
#include "service/service_endpoint.h"
#include "testing/stand_in_service.h"

namespace {

using zelk::tui::ServiceClient;
using zelk::tui::ServiceEndpoint;

constexpr const char* kEmail = "bench@example.org";
constexpr const char* kPassword = "bench-password-1";

void BM_SignInRequest(benchmark::State& state) {
  zelk::testing::StandInService service;
  service.AddAccount({kEmail, kPassword, 100001, "Bench"});
  ServiceEndpoint endpoint;
  std::string error;
  if (!zelk::tui::ParseServiceEndpoint(service.Origin(), endpoint, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    std::string password = kPassword;
    zelk::tui::AuthResult result = ServiceClient().Login(endpoint, kEmail, password);
    if (!result.ok) {
      state.SkipWithError(result.error_message.c_str());
      break;
    }
    zelk::tui::SecureClear(result.session_token);
  }
}
BENCHMARK(BM_SignInRequest)->Unit(benchmark::kMicrosecond);

void BM_SignInAnswerParse(benchmark::State& state) {
  const std::string body =
      R"({"display_name":"Bench","session_token":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","uin":"100001"})";
  for (auto _ : state) {
    zelk::tui::AuthResult result = zelk::tui::ParseAccountResponse(200, 200, "no-store", body);
    benchmark::DoNotOptimize(result.ok);
    zelk::tui::SecureClear(result.session_token);
  }
}
BENCHMARK(BM_SignInAnswerParse)->Unit(benchmark::kMicrosecond);

// Uses about `bytes` of the calling thread's stack, as a request through libcurl and OpenSSL does.
[[gnu::noinline]] void UseStack(std::size_t bytes) {
  volatile char frame[4096];
  for (std::size_t i = 0; i < sizeof(frame); i += 64) frame[i] = 1;
  if (bytes > sizeof(frame)) UseStack(bytes - sizeof(frame));
}

// The stack wipe an auth worker runs before it hands its outcome over, on a worker thread that
// used 16 KiB, 128 KiB or 1 MiB of its stack; and on the main thread, as the screen thread runs
// it once at exit (its stack's extent is read from /proc/self/maps).
void BM_WipeUnusedStackOfAWorker(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    std::thread([&] {
      UseStack(static_cast<std::size_t>(state.range(0)) * 1024);
      const auto start = std::chrono::steady_clock::now();
      zelk::tui::WipeUnusedStack();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }).join();
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_WipeUnusedStackOfAWorker)->Arg(16)->Arg(128)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WipeUnusedStackOfTheMainThread(benchmark::State& state) {
  for (auto _ : state) zelk::tui::WipeUnusedStack();
}
BENCHMARK(BM_WipeUnusedStackOfTheMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace
