// The control side of a standalone stand-in service: HTTP routes on a second loopback port through
// which a test script steers the service while the client runs, and the report of everything
// the service received, which the script reads (and which the service also leaves in its log
// file when it ends).
//
// Every request is a POST with a JSON object body (an empty body is an empty object); every
// answer is a JSON object:
//   /control/state                                    the report (StandInReport)
//   /control/deliver   {"from", "to", "text"}         a message from one account to another
//   /control/request-contact {"from", "to", "message"} a contact request
//   /control/confirm   {"message_id"}                 the recipient confirms a delivery
//   /control/contacts  {"uin", "contacts"}            the account's contact list from now on
//                                                     (as in the data file), sent at once to its
//                                                     open connections
//   /control/drop      {"uin"}                        every connection of the account ends
//   /control/hold      {"path"} or {"frame"}          keep back the answers to that HTTP path, or
//                                                     the effect of client frames of that payload
//   /control/release   {"path"} or {"frame"}          let them go
//   /control/rule      {"frame", "what", "times"}     misbehave on client frames of that payload
//                                                     ("drop_unprocessed", "drop_after_processing",
//                                                     "drop_after_answer", "ignore", or
//                                                     "protocol_error" with "code", "message" and
//                                                     "retryable": a ProtocolError for the frame
//                                                     instead of its effect)
//   /control/email-code {"email"}                     the code last mailed to the address
//   /control/account   {"email"}                      the account of that address, if any
//   /control/tokens                                   every token issued: {"tokens": [{"kind",
//                                                     "token"}]}, kinds "session", "verification"
//                                                     and "registration"
// Payloads are named as the Envelope's fields are ("message_send", "presence_update", ...).
#pragma once

#include <string>

#include "testing/stand_in_protocol.h"
#include "testing/stand_in_service.h"

namespace zelk::testing {

// Installs the control routes on the control service; they act on service and protocol.
void InstallControlRoutes(StandInService& control, StandInService& service, StandInProtocol& protocol);

// What the service has received so far, as the JSON text of /control/state: the HTTP requests
// (method and path, never bodies), the good hellos, every client frame with its payload name and
// the fields a script checks, the stored messages with their acceptance and delivery counts, and
// the contact requests answered as processed.
std::string StandInReport(const StandInService& service, const StandInProtocol& protocol);

}  // namespace zelk::testing
