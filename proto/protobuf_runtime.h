#pragma once

namespace zelk::tui {

// Turns off the protocol runtime's own error lines on standard error (it reports, for
// example, invalid UTF-8 met while parsing or serializing a string field). The program
// writes no log and a full-screen interface must not be drawn over, so the entry point
// calls this once before anything else runs; later calls do nothing and are safe from
// any thread.
void SilenceProtobufLogging();

}  // namespace zelk::tui
