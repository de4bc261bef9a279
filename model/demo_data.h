// The fixed demo state and the deterministic plain-text report of a client state. Neither reads a
// clock, the locale, the environment, a file or the network.
#pragma once

#include <cstdint>
#include <string>

#include "model/app_model.h"

namespace zelk::tui {

// The built-in demo account (UIN 100000, "Demo User") with four contacts and three delivered
// messages at fixed times; the first contact is selected.
AppModel SeedDemoModel();

// A plain-text report of the model: title lines, account and route, the contact list and, when a
// contact is selected, the last message_limit messages of its conversation. Every text that came
// from outside passes through SanitizeForTerminal; every line ends in one LF.
std::string RenderSnapshot(const AppModel& model, std::uint64_t message_limit);

}  // namespace zelk::tui
