// Helpers of the session worker (SessionCoordinator::RunWorker, session/session_worker.cpp) that
// stand on their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "model/app_model.h"
#include "model/records.h"
#include "session/protocol_session.h"

namespace zelk::tui {

// Puts a copy of one message loaded from the history into the model. True when the model refused
// it (the stored message breaks the model's rules). A message whose client message ID another
// sender's message in the model already carries is left out and does not count as refused.
bool RestoreHistoryMessage(AppModel& model, const ChatMessage& message);

// How long some frame may take to follow a heartbeat: the configured time when it is above 0,
// else half the negotiated heartbeat interval in whole seconds, held within 5..15 s.
std::chrono::milliseconds LivenessTimeout(std::int64_t configured_ms, std::uint32_t heartbeat_seconds);

// What the status line says about answers a connection owed when it ended: for each kind of
// request, that its answer was lost and what to do, in the order of the operation kinds. Empty
// when nothing was lost.
std::string LostAnswersNotice(const AwaitedAnswers& lost);

}  // namespace zelk::tui
