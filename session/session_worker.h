// Helpers of the session worker (SessionCoordinator::RunWorker, session/session_worker.cpp) that
// stand on their own.
#pragma once

#include "model/app_model.h"
#include "model/records.h"

namespace zelk::tui {

// Puts a copy of one message loaded from the history into the model. True when the model refused
// it (the stored message breaks the model's rules).
bool RestoreHistoryMessage(AppModel& model, const ChatMessage& message);

}  // namespace zelk::tui
