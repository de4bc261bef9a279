// Helpers of the session worker (SessionCoordinator::RunWorker, session/session_worker.cpp) that
// stand on their own.
#pragma once

#include <chrono>
#include <cstdint>

#include "model/app_model.h"
#include "model/records.h"

namespace zelk::tui {

// Puts a copy of one message loaded from the history into the model. True when the model refused
// it (the stored message breaks the model's rules). A message whose client message ID another
// sender's message in the model already carries is left out and does not count as refused.
bool RestoreHistoryMessage(AppModel& model, const ChatMessage& message);

// How long some frame may take to follow a heartbeat: the configured time when it is above 0,
// else half the negotiated heartbeat interval in whole seconds, held within 5..15 s.
std::chrono::milliseconds LivenessTimeout(std::int64_t configured_ms, std::uint32_t heartbeat_seconds);

}  // namespace zelk::tui
