// Server frames handled per second by the protocol session on a model that already holds 50,
// 5000 (the size the session worker rebuilds from the history) or 50000 messages: incoming
// message events with their delivered acknowledgements, and the acceptance and delivery
// acknowledgements of own messages. Each batch starts from a fresh copy of the same model;
// building that copy and the frames is outside the measured time.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/app_model.h"
#include "proto/protobuf_runtime.h"
#include "proto/zelk_protocol.pb.h"
#include "session/protocol_session.h"
#include "testing/service_frames.h"

namespace {

namespace v1 = zelk::protocol::v1;
using zelk::testing::HelloFrame;
using zelk::testing::MessageEventFrame;
using zelk::testing::NumberedUuid;
using zelk::testing::Serialize;
using zelk::testing::ServiceHello;
using zelk::tui::AppModel;
using zelk::tui::ProtocolSession;

constexpr std::uint64_t kOwnUin = 100001;
constexpr std::uint64_t kFirstContact = 200000;
constexpr std::uint64_t kContacts = 50;
// Frames of one kind per batch; below the 128 requests or messages that may await an answer.
constexpr std::size_t kBatch = 100;

zelk::tui::ProtocolSessionConfig Config() {
  return {kOwnUin, "ZELK2 Unix TUI", std::string(zelk::tui::kProductVersion),
          std::string(zelk::tui::kDefaultAuthorityHost), std::string(zelk::tui::kDefaultRouteId)};
}

// The model after a rebuild: contacts and `stored` messages, half of them own.
const AppModel& StoredModel(std::size_t stored) {
  static std::map<std::size_t, AppModel> models;
  auto found = models.find(stored);
  if (found != models.end()) return found->second;
  AppModel built(kOwnUin, "Me", zelk::tui::SessionRoute{std::string(zelk::tui::kDefaultAuthorityHost), "", "primary"});
  std::vector<zelk::tui::ContactEntry> contacts;
  for (std::uint64_t i = 0; i < kContacts; ++i) {
    contacts.push_back({kFirstContact + i, "Contact " + std::to_string(i), "Friends", zelk::tui::Presence::kOnline, 0,
                        false, false});
  }
  built.ReplaceContacts(std::move(contacts));
  for (std::size_t i = 0; i < stored; ++i) {
    const std::uint64_t peer = kFirstContact + i % kContacts;
    const bool own = i % 2 == 0;
    built.ImportStoredMessage({"stored-" + std::to_string(i), NumberedUuid(1000000 + i), own ? kOwnUin : peer,
                               own ? peer : kOwnUin, std::string(200, 'x'),
                               1700000000000 + static_cast<std::int64_t>(i), zelk::tui::DeliveryState::kDelivered});
  }
  return models.emplace(stored, std::move(built)).first->second;
}

// A ready session on a fresh copy of the stored model.
struct ReadySession {
  explicit ReadySession(std::size_t stored) : model(StoredModel(stored)), session(model, Config()) {
    // A copy starts without the ID index that the worker's own model, built by its operations,
    // always has.
    model.messages.EnsureIndexed();
    const std::string hello = HelloFrame(ServiceHello(kOwnUin));
    session.HandleServerFrame(hello.data(), hello.size());
  }
  AppModel model;
  ProtocolSession session;
};

// The worker keeps one model for a whole connection; here each batch builds and drops a large
// one. Keeping freed memory mapped stops that churn from charging page faults to the batches.
void KeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
}

void HandleOrFail(benchmark::State& state, ProtocolSession& session, const std::string& frame) {
  const zelk::tui::FrameResult result = session.HandleServerFrame(frame.data(), frame.size());
  if (!result.handled) state.SkipWithError(result.text.empty() ? "A frame was not handled." : result.text.c_str());
}

// Incoming message events, each followed by its delivered acknowledgement as the worker sends it.
void BM_IncomingMessageEvents(benchmark::State& state) {
  zelk::tui::SilenceProtobufLogging();
  KeepFreedMemory();
  std::vector<std::string> frames;
  std::vector<std::string> message_ids;
  std::vector<std::string> ack_ids;
  for (std::size_t i = 0; i < kBatch; ++i) {
    message_ids.push_back("incoming-" + std::to_string(i));
    frames.push_back(MessageEventFrame(message_ids.back(), NumberedUuid(2000000 + i),
                                       kFirstContact + i % kContacts, kOwnUin,
                                       std::string(200, 'y'),
                                       1800000000000 + static_cast<std::int64_t>(i)));
    ack_ids.push_back(NumberedUuid(3000000 + i));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<ReadySession>(static_cast<std::size_t>(state.range(0)));
    state.ResumeTiming();
    for (std::size_t i = 0; i < kBatch; ++i) {
      HandleOrFail(state, fresh->session, frames[i]);
      benchmark::DoNotOptimize(fresh->session.EncodeDeliveredAck(message_ids[i], ack_ids[i], 1800000000000));
    }
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.SetLabel("message event frames");
}
// Arg: the messages the model holds.
BENCHMARK(BM_IncomingMessageEvents)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// Server acceptances of sent messages, then their delivery acknowledgements.
void BM_MessageAcknowledgements(benchmark::State& state) {
  zelk::tui::SilenceProtobufLogging();
  KeepFreedMemory();
  std::vector<std::string> frames;
  for (const v1::AckKind kind : {v1::ACK_KIND_SERVER_ACCEPTED, v1::ACK_KIND_RECIPIENT_DELIVERED}) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      v1::Envelope envelope;
      envelope.set_protocol_version(1);
      envelope.set_request_id(kind == v1::ACK_KIND_SERVER_ACCEPTED ? NumberedUuid(4000000 + i)
                                                                    : NumberedUuid(5000000 + i));
      v1::Acknowledgement* ack = envelope.mutable_acknowledgement();
      ack->set_kind(kind);
      ack->set_target_id("accepted-" + std::to_string(i));
      ack->set_acknowledged_at_ms(1800000000000);
      frames.push_back(Serialize(envelope));
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<ReadySession>(static_cast<std::size_t>(state.range(0)));
    std::string error;
    for (std::size_t i = 0; i < kBatch; ++i) {
      const std::uint64_t peer = kFirstContact + i % kContacts;
      fresh->model.SelectContactByUin(peer, false);
      if (fresh->session
              .EncodeMessageSend(peer, "outgoing", NumberedUuid(6000000 + i),
                                 NumberedUuid(4000000 + i), 1800000000000, error)
              .empty()) {
        state.SkipWithError(error.c_str());
      }
    }
    state.ResumeTiming();
    for (const std::string& frame : frames) HandleOrFail(state, fresh->session, frame);
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
  state.SetLabel("acceptance and delivery frames");
}
BENCHMARK(BM_MessageAcknowledgements)->Arg(50)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
