// Writes the seed inputs of the service-answer fuzz target into the folder named by its one
// argument: the answers and endpoint texts of the service tests (successes of each reader, the
// service's errors, malformed and incomplete bodies, Cache-Control variants), in the fuzz
// target's input format.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/service/fuzz/service_answer_input.h"

namespace {

// The same 43-byte token the parser tests accept, so the success seeds pass the token check.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_z";  // 43 bytes

// flags uses the fuzz input's bit layout: bit 0 expects 201 for an account answer, bit 7 halves
// the body limit, and bits 1-6 give the piece size less one.
struct Answer {
  std::uint16_t status;
  std::uint8_t flags;
  std::string body;
};

// Successes and failures for each of the three readers. Flags 1 pairs with the 201 creation
// answer. 0x80 makes the body overflow its halved limit. 0x0E gives (0x0E >> 1) & 0x3F = 7, so the
// body arrives in 8-byte pieces.
std::vector<Answer> Answers() {
  const std::string token = "\"" + kToken + "\"";
  return {
      {200, 0, R"({"display_name":"Alice","session_token":)" + token + R"(,"uin":"123456"})"},
      {201, 1, R"({"display_name":"Zo\u00eb \u2603","session_token":)" + token +
                   R"(,"uin":"150000000"})"},
      {200, 0, R"({"display_name":"","session_token":)" + token + R"(,"uin":"000123456"})"},
      {200, 0, R"({"display_name":"A","session_token":)" + token + R"(,"uin":123456})"},
      {200, 0, R"({"uin":"123456","display_name":"A"})"},
      {200, 0, "/* comment */ {\"display_name\":\"A\", // line\n\"session_token\":" + token +
                   ",\"uin\":\"123456\"}"},
      {401, 0, R"({"error":{"code":"locked","message":"Account locked."}})"},
      {409, 0, R"({"error":{"code":"email_in_use","message":"Taken."}})"},
      {400, 0, R"({"error":{"code":7,"message":""}})"},
      {500, 0, R"({"error":"denied"})"},
      {200, 0, R"("just a string")"},
      {200, 0, R"(["123456"])"},
      {200, 0, "{\"uin\":\"123456\""},
      {202, 0, R"({"expires_at":"2030-01-01T00:00:00Z","verification_token":)" + token + "}"},
      {202, 0, R"({"expires_at":"\u00ff","verification_token":")" + kToken + "A\"}"},
      {202, 0, R"({"verification_token":)" + token + "}"},
      {200, 0, R"({"expires_at":"soon","registration_token":)" + token +
                   R"(,"suggested_uin":"123456"})"},
      {200, 0, R"({"expires_at":"soon","registration_token":)" + token +
                   R"(,"suggested_uin":"1"})"},
      {200, 0x80, R"({"display_name":"Alice","session_token":)" + token + R"(,"uin":"123456"})"},
      {200, 0x0E, R"({"expires_at":"soon","registration_token":)" + token +
                      R"(,"suggested_uin":"123456"})"},
  };
}

// The first entry is a full response head carrying no-store. The others vary case and padding, put
// two Cache-Control lines in either order (the last one wins), or carry no value at all.
const std::vector<std::string> kHeaders = {
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n\r\n",
    "cache-control: private, no-store\r\n",
    "CACHE-CONTROL: \t No-Store \t\r\n",
    "Cache-Control: no-store\r\nCache-Control: max-age=0\r\n",
    "Cache-Control: max-age=0\r\nCache-Control: no-store\r\n",
    "Content-Type: application/json\r\n",
    "Cache-Control:\r\n",
};

// Endpoint texts that the parser accepts or refuses, paired with seeds by index.
const std::vector<std::string> kEndpoints = {
    "https://chat.zelk2.example",
    "HTTPS://Chat.Example.COM",
    "https://chat.example:00443/",
    "https://chat.example:",
    "https://[2001:DB8::1]:443",
    "http://localhost:8080",
    "HTTP://LocalHost",
    "http://[::1]:9000",
    "https://user@chat.example",
    "https://chat.example//",
    "https://[::1",
    "https://[::1]x",
    "https://[abcd]",
    "https://chat.example:65536",
    "http://chat.example",
    "://chat.example",
    "https://chat\x0b.example",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  // Every answer with the usual headers, then the first one with each other header variant; the
  // endpoint texts in turn.
  std::vector<std::pair<Answer, std::string>> seeds;
  // Twenty answers with the usual headers, then the first answer with each of the six other header
  // blocks: 26 seeds.
  for (const Answer& answer : Answers()) seeds.emplace_back(answer, kHeaders[0]);
  for (std::size_t i = 1; i < kHeaders.size(); ++i) seeds.emplace_back(Answers()[0], kHeaders[i]);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const auto& [answer, headers] = seeds[i];
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i + 1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // There are 17 endpoints, so from seed 18 on they repeat from the first.
    out << zelk::tui::fuzzing::WriteServiceAnswerInput(answer.flags, answer.status, headers,
                                                       kEndpoints[i % kEndpoints.size()],
                                                       answer.body);
    // A failed write stops with status 1; seeds already written stay on disk.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
