#include "testing/stand_in_probe.h"

#include <boost/crc.hpp>

#include <algorithm>
#include <cstdint>

namespace zelk::testing {
namespace {

// Writes the lowest `bytes` bytes of value, low byte first; for example 0x1234 with 2 bytes
// appends 0x34 then 0x12.
void AppendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string GzipStored(const std::string& data) {
  // Header: magic, deflate, no flags, no time, no extra flags, unknown system.
  std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\xff'};
  std::size_t at = 0;
  // A do-while, so empty data still gets one final block with LEN 0 and NLEN 0xFFFF, which a
  // decoder needs to end the stream. For 70000 bytes this writes a 65535-byte block and then a
  // final 4465-byte block.
  do {
    const std::size_t length = std::min<std::size_t>(data.size() - at, 0xFFFF);
    const bool last = at + length == data.size();
    out.push_back(last ? '\x01' : '\x00');  // BFINAL, BTYPE 00 (stored)
    AppendLittleEndian(out, static_cast<std::uint32_t>(length), 2);
    // NLEN is the ones' complement of LEN in 16 bits, so a length of 5 gives 0xFFFA.
    AppendLittleEndian(out, static_cast<std::uint32_t>(~length & 0xFFFF), 2);
    out.append(data, at, length);
    at += length;
  } while (at < data.size());
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  AppendLittleEndian(out, crc.checksum(), 4);
  // The gzip trailer holds the size modulo 2^32, which is what the 32-bit cast keeps.
  AppendLittleEndian(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

StandInService::RouteHandler ProbeEchoRoute(ProbeEcho echo) {
  return [echo](const RecordedRequest& request) {
    // The status and fault are ignored here: any non-POST gets a 405 error reply.
    if (request.method != "POST") {
      return ServiceErrorReply(405, "method_not_allowed", "Use POST.");
    }
    StandInReply reply;
    // The configured status is used even when the body is spoiled.
    reply.status = echo.status;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    reply.body = request.body;
    switch (echo.fault) {
      case ProbeEchoFault::kNone:
        break;
      case ProbeEchoFault::kShort:
        if (!reply.body.empty()) reply.body.pop_back();
        break;
      case ProbeEchoFault::kAltered:
        // Flips the lowest bit of the middle byte; for a 5-byte body that is index 2. An empty
        // body stays empty.
        if (!reply.body.empty()) reply.body[reply.body.size() / 2] ^= 0x01;
        break;
      case ProbeEchoFault::kOversize:
        reply.body.push_back('\0');
        break;
      case ProbeEchoFault::kEmpty:
        reply.body.clear();
        break;
      case ProbeEchoFault::kGzip:
        reply.body = GzipStored(reply.body);
        reply.headers.push_back({"Content-Encoding", "gzip"});
        break;
    }
    return reply;
  };
}

}  // namespace zelk::testing
