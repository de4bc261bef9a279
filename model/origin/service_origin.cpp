// The service origin this program talks to. It lives in a file of its own, built with the origin
// as a definition, so that a second program with another origin (the end-to-end client of the
// tests) is this file compiled once more rather than every library built again.
#include "model/records.h"

#ifndef ZELK_SERVICE_ORIGIN
#define ZELK_SERVICE_ORIGIN "https://chat.zelk2.example"
#endif

namespace zelk::tui {

const std::string_view kDefaultServiceOrigin = ZELK_SERVICE_ORIGIN;

}  // namespace zelk::tui
