/*
 * Maps the presence, connection and delivery enumerations to fixed display texts. Each function
 * lists every enumerator, but the default enumerator breaks out of the switch and shares the final
 * return with any value outside the enumeration.
 */
#include "model/records.h"

namespace zelk::tui {

// With no default label, a newly added enumerator left out of this switch can be reported by
// compiler warnings, while kOffline and unknown values fall through to "Offline".
std::string_view PresenceName(Presence presence) noexcept {
  switch (presence) {
    case Presence::kOnline: return "Online";
    case Presence::kAway: return "Away";
    case Presence::kNotAvailable: return "N/A";
    case Presence::kOccupied: return "Occupied";
    case Presence::kDoNotDisturb: return "DND";
    case Presence::kFreeForChat: return "Free for Chat";
    case Presence::kInvisible: return "Invisible";
    case Presence::kOffline: break;
  }
  return "Offline";
}

std::string_view PresenceMark(Presence presence) noexcept {
  switch (presence) {
    case Presence::kOnline: return "+";
    case Presence::kAway: return "a";
    case Presence::kNotAvailable: return "n";
    case Presence::kOccupied: return "o";
    case Presence::kDoNotDisturb: return "d";
    case Presence::kFreeForChat: return "f";
    case Presence::kInvisible: return "i";
    case Presence::kOffline: break;
  }
  // The same fallback as the mark of kOffline, so unknown values look offline in lists.
  return "-";
}

std::string_view ConnectionStateName(ConnectionState state) noexcept {
  switch (state) {
    case ConnectionState::kConnecting: return "connecting";
    case ConnectionState::kOnline: return "online";
    case ConnectionState::kError: return "error";
    case ConnectionState::kOffline: break;
  }
  return "offline";
}

// kPending falls to the final return together with any value outside the enumeration.
std::string_view DeliveryStateName(DeliveryState state) noexcept {
  switch (state) {
    case DeliveryState::kServerAccepted: return "server accepted";
    case DeliveryState::kDelivered: return "delivered";
    case DeliveryState::kFailed: return "failed";
    case DeliveryState::kPending: break;
  }
  return "pending";
}

}  // namespace zelk::tui
