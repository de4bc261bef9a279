// The exact text of the demo state's snapshot, which the model draws and zelk-tui --snapshot
// prints.
#pragma once

#include <string>

namespace zelk::tui {

inline const std::string kDemoSnapshot =
    "ZELK2 TUI (development)\n"
    "MODE: DEMO - no network connection, credentials, or persistent storage\n"
    "Account: Demo User (100000) | selected status: Online\n"
    "Authority: chat.zelk2.example | access node: demo-local | route: demo-local | connection: offline\n"
    "\n"
    "Contacts\n"
    "> [+] Alice (100001) - Online - unread 1 - birthday\n"
    "  [a] Bob (100002) - Away - mobile\n"
    "  [d] Night Owl (100003) - DND\n"
    "  [-] Offline Friend (100004) - Offline\n"
    "\n"
    "Conversation with Alice (100001)\n"
    "Alice: Welcome to the portable Unix TUI prototype.\n"
    "You: This screen is demo data; nothing is sent to the network. [delivered]\n"
    "\n"
    "Keys: arrows select | Enter opens/sends | Ctrl-S status | Ctrl-Q quit\n";

}  // namespace zelk::tui
