// What the fuzz target and its seed writer share: the input format (a sequence of frames) and the
// session state every input starts from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_model.h"
#include "session/protocol_session.h"
#include "tests/session/protocol_test_frames.h"

namespace zelk::tui::fuzzing {

// An input is a sequence of records, each a two-byte little-endian length followed by that many
// frame bytes. When fewer bytes remain than a record announces (or fewer than two), the rest of
// the input is the last frame.
inline std::vector<std::string_view> SplitFrames(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> frames;
  const auto* bytes = reinterpret_cast<const char*>(data);
  std::size_t position = 0;
  while (position < size) {
    const std::size_t left = size - position;
    if (left >= 2) {
      const std::size_t length = static_cast<std::size_t>(data[position]) |
                                 (static_cast<std::size_t>(data[position + 1]) << 8);
      if (length <= left - 2) {
        frames.emplace_back(bytes + position + 2, length);
        position += 2 + length;
        continue;
      }
    }
    frames.emplace_back(bytes + position, left);
    break;
  }
  return frames;
}

inline std::string JoinFrames(const std::vector<std::string>& frames) {
  std::string input;
  for (const std::string& frame : frames) {
    input += static_cast<char>(frame.size() & 0xFF);
    input += static_cast<char>((frame.size() >> 8) & 0xFF);
    input += frame;
  }
  return input;
}

// Brings a fresh session to the state the inputs start from: ready after a valid hello, Alice and
// Bob as contacts, a received authorization request, and one request of each kind awaiting its
// answer under the fixed request IDs of the test frames. False when the setup itself failed.
inline bool PrepareSession(AppModel& model, ProtocolSession& session) {
  using namespace testframes;
  const auto apply = [&](const std::string& frame) {
    return session.HandleServerFrame(frame.data(), frame.size()).handled;
  };
  if (!apply(HelloFrame()) || !apply(StandardContactsFrame()) ||
      !apply(AuthorizationEventFrame(kAuthorizationId, kStrangerUin, "Zed", "add me"))) {
    return false;
  }
  if (!model.SelectContactByUin(kAliceUin, false)) return false;
  std::string error;
  ProfileRecord profile;
  profile.uin = kOwnUin;
  profile.nickname = "Captain";
  profile.revision = 3;
  return !session.EncodeMessageSend(kAliceUin, "hello", kClientIdA, kRequestA, 1700000000000, error).empty() &&
         !session.EncodeProfileUpdate(profile, kRequestB, error).empty() &&
         !session.EncodeAuthorizationDecision(kAuthorizationId, true, kRequestC, error).empty() &&
         !session.EncodeContactRequest(kStrangerUin, "hi", kRequestD, error).empty();
}

}  // namespace zelk::tui::fuzzing
