// What the live session tells the interface, and the callback that receives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/app_model.h"

namespace zelk::tui {

enum class SessionEventKind : std::int32_t {
  kConnecting = 0,
  kOnline = 1,
  kUpdated = 2,
  kReconnecting = 3,
  kIncomingPersisted = 4,
  kError = 5,
  kStopped = 6,
};

// What the session tells the interface. The snapshot is a fresh, immutable copy of the worker's
// model for the kinds that carry one, else null. The text is one status sentence; it is empty
// only for an update that has nothing to say (a count the screen showed read), which leaves the
// status line as it is.
struct SessionEvent {
  SessionEventKind kind = SessionEventKind::kConnecting;
  std::string text;
  std::shared_ptr<const AppModel> snapshot;
};

// Receives every event on the session worker thread, in order; an empty sink drops them.
using SessionEventSink = std::function<void(const SessionEvent&)>;

}  // namespace zelk::tui
