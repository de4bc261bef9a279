// Writes the seed inputs of the protocol session fuzz target into the folder named by its one
// argument: the server frames of the protocol session tests, alone and in short sequences, in
// the fuzz target's input format.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/session/fuzz/fuzz_session_setup.h"
#include "tests/session/protocol_test_frames.h"

namespace {

using namespace zelk::tui::testframes;

// Each inner vector becomes one seed file. Single-frame entries reach one handler on its own. The
// longer ones reach handling that depends on an earlier frame: the same incoming message twice,
// one server ID with changed text, a second acknowledgement for the same server ID, or an
// acceptance followed by a profile update result.
std::vector<std::vector<std::string>> SeedSequences() {
  const std::string incoming = IncomingFrame("srv-1", "hello");
  // A preferences event stamped with a request ID. It is paired below with a block list event, so
  // that seed holds two envelopes serialized directly rather than through a frame helper.
  v1::Envelope ignored = ServiceEnvelope(kRequestA);
  ignored.mutable_server_preferences_event()->mutable_preferences()->set_require_authorization(true);
  v1::Envelope block_list = ServiceEnvelope();
  block_list.mutable_block_list_event()->add_blocked_contacts()->set_uin(kBobUin);
  // Alias, mobile and birthday are set on top of a non-default status and group, so the
  // contact-list seed carries those optional fields too.
  v1::Contact aliased = MakeContact(kStrangerUin, "Zed", v1::PRESENCE_STATUS_DO_NOT_DISTURB, "g2");
  aliased.set_local_alias("Z");
  aliased.set_mobile(true);
  aliased.set_birthday(true);
  return {
      {incoming},
      {incoming, incoming},
      {incoming, IncomingFrame("srv-1", "changed")},
      {MessageFrame(MessageEvent("srv-own", kClientIdB, kOwnUin, kBobUin, "copy"))},
      {MessageFrame(MessageEvent("srv-2", kClientIdB, kStrangerUin, kOwnUin, "from a stranger"))},
      {AckFrame(kRequestA, v1::ACK_KIND_SERVER_ACCEPTED, "srv-9"),
       AckFrame(kRequestD, v1::ACK_KIND_RECIPIENT_DELIVERED, "srv-9")},
      {AckFrame(kRequestB, v1::ACK_KIND_SERVER_ACCEPTED, "op-1"), ProfileUpdateResultFrame(kRequestB, 4)},
      {AckFrame(kRequestC, v1::ACK_KIND_SERVER_ACCEPTED, "op-2")},
      {AckFrame(kRequestD, v1::ACK_KIND_SERVER_ACCEPTED, "op-3")},
      {AckFrame(kRequestD, v1::ACK_KIND_EVENT_PROCESSED, "x")},
      {ProtocolErrorFrame(kRequestA, "BUSY", "Try again later.", true)},
      {ProtocolErrorFrame(kRequestA, "FORBIDDEN", "", false)},
      {ProtocolErrorFrame(kRequestB, "", "", false)},
      {ProtocolErrorFrame("", "UNKNOWN", "Something went wrong.", true)},
      {StandardContactsFrame(), PresenceFrame(kBobUin, v1::PRESENCE_STATUS_ONLINE, true)},
      {ContactListFrame({aliased}, {MakeGroup("g2", "Work")})},
      {PresenceFrame(kAliceUin, v1::PRESENCE_STATUS_INVISIBLE, true)},
      {AuthorizationEventFrame(kRequestD, kBobUin, "Bob", "let me in", 7)},
      {AuthorizationResultFrame(kAuthorizationId, kStrangerUin, "Zed", true)},
      {ProfileEventFrame(kRequestA, kOwnUin, "Captain", 7, true)},
      {ProfileEventFrame(kRequestB, kAliceUin, "Al", 2, false)},
      {DirectoryFrame(kRequestC,
                      {DirectoryRow(kAliceUin, "Al", v1::PRESENCE_STATUS_AWAY, true),
                       DirectoryRow(kBobUin, "Bob", 0, false)},
                      "next-2")},
      {RevokedFrame()},
      {HelloFrame()},
      {Serialize(ignored), Serialize(block_list)},
  };
}

}  // namespace

// Exit status is 2 on wrong usage, 1 on the first seed that cannot be written, and 0 once every
// seed is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  // The counter is pre-incremented, so files are named seed-1, seed-2 and so on in list order;
  // trunc makes a rerun overwrite them rather than append.
  int number = 0;
  for (const std::vector<std::string>& sequence : SeedSequences()) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(++number);
    // Binary mode keeps the joined bytes exactly as JoinFrames produced them, with no newline
    // translation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << zelk::tui::fuzzing::JoinFrames(sequence);
    // The stream is checked only after the write, so a missing folder and a failed write both end
    // here. Seeds already written stay on disk.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
