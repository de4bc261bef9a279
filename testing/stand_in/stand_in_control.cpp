/*
 * Builds the JSON report of what the service and its protocol recorded, and mounts POST routes on
 * a separate control service through which a script steers them. Every route goes through Route,
 * which answers 405 to anything but POST and 400 to a body that is not a JSON object, then hands
 * the parsed body to a lambda. The lambdas capture service and protocol by reference, so both must
 * outlive the control service. One table maps Envelope payload cases to names, used both to read a
 * script's "frame" and to name frames in the report.
 */
#include "testing/stand_in/stand_in_control.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/stand_in/stand_in_world.h"

namespace zelk::testing {
namespace {

using Json = nlohmann::json;
using Payload = v1::Envelope::PayloadCase;

// The client payloads a script may name.
constexpr std::pair<Payload, const char*> kPayloadNames[] = {
    {v1::Envelope::kClientHello, "client_hello"},
    {v1::Envelope::kHeartbeat, "heartbeat"},
    {v1::Envelope::kAcknowledgement, "acknowledgement"},
    {v1::Envelope::kPresenceUpdate, "presence_update"},
    {v1::Envelope::kMessageSend, "message_send"},
    {v1::Envelope::kContactAuthorizationSend, "contact_authorization_send"},
    {v1::Envelope::kContactAuthorizationDecision, "contact_authorization_decision"},
    {v1::Envelope::kContactListRequest, "contact_list_request"},
    {v1::Envelope::kProfileGetRequest, "profile_get_request"},
    {v1::Envelope::kProfileUpdateRequest, "profile_update_request"},
    {v1::Envelope::kDirectorySearchRequest, "directory_search_request"},
};

// The "what" values /control/rule accepts; any other value makes the rule refused.
constexpr std::pair<std::string_view, Misbehaviour> kMisbehaviourNames[] = {
    {"ignore", Misbehaviour::kIgnore},
    {"drop_unprocessed", Misbehaviour::kDropUnprocessed},
    {"drop_after_processing", Misbehaviour::kDropAfterProcessing},
    {"drop_after_answer", Misbehaviour::kDropAfterAnswer},
    {"protocol_error", Misbehaviour::kProtocolError},
};

// Linear search of the table; a case missing from it comes out as "payload " followed by its case
// number, so every received frame still gets a name in the report.
std::string PayloadName(Payload payload) {
  for (const auto& [known, name] : kPayloadNames) {
    if (known == payload) return name;
  }
  return "payload " + std::to_string(static_cast<int>(payload));
}

// Inverse of PayloadName: only names in the table resolve, and an empty or unknown name gives
// nullopt, which the hold, release and rule routes turn into a refusal.
std::optional<Payload> PayloadNamed(std::string_view name) {
  for (const auto& [payload, known] : kPayloadNames) {
    if (name == known) return payload;
  }
  return std::nullopt;
}

// Calls each getter from kProfileTextFields through its member pointer, so the report's profile
// keys are the same names the data file uses; the language ids become a JSON string array.
Json ProfileJson(const v1::UserProfile& profile) {
  Json fields = Json::object();
  for (const ProfileTextField& field : kProfileTextFields) fields[field.name] = (profile.*field.get)();
  fields["spoken_language_ids"] = Json(std::vector<std::string>(profile.spoken_language_ids().begin(),
                                                                profile.spoken_language_ids().end()));
  return fields;
}

// The client frame as a script reads it: its payload's name and the fields worth checking.
Json FrameJson(const ClientFrame& frame) {
  const v1::Envelope& envelope = frame.envelope;
  // Every entry carries these four keys; the switch adds more only for the payloads it lists, and
  // any other payload keeps just these.
  Json entry = {{"connection", frame.connection},
                {"uin", frame.uin},
                {"payload", PayloadName(envelope.payload_case())},
                {"request_id", envelope.request_id()}};
  switch (envelope.payload_case()) {
    case v1::Envelope::kMessageSend:
      entry["client_message_id"] = envelope.message_send().client_message_id();
      entry["recipient"] = envelope.message_send().recipient_uin();
      entry["text"] = envelope.message_send().text();
      break;
    case v1::Envelope::kPresenceUpdate:
      // Enums go out as their integer values, so scripts compare numbers rather than names.
      entry["status"] = static_cast<int>(envelope.presence_update().status());
      break;
    case v1::Envelope::kAcknowledgement:
      entry["kind"] = static_cast<int>(envelope.acknowledgement().kind());
      entry["target_id"] = envelope.acknowledgement().target_id();
      break;
    case v1::Envelope::kContactAuthorizationSend:
      entry["recipient"] = envelope.contact_authorization_send().recipient_uin();
      entry["message"] = envelope.contact_authorization_send().message();
      break;
    case v1::Envelope::kContactAuthorizationDecision:
      entry["authorization_request_id"] = envelope.contact_authorization_decision().authorization_request_id();
      entry["accept"] = envelope.contact_authorization_decision().accept();
      break;
    case v1::Envelope::kProfileGetRequest:
      entry["profile_uin"] = envelope.profile_get_request().uin();
      break;
    case v1::Envelope::kProfileUpdateRequest:
      entry["revision"] = envelope.profile_update_request().revision();
      entry["profile"] = ProfileJson(envelope.profile_update_request().profile());
      break;
    case v1::Envelope::kDirectorySearchRequest: {
      const v1::DirectorySearchRequest& search = envelope.directory_search_request();
      entry["search_uin"] = search.uin();
      entry["cursor"] = search.cursor();
      entry["page_size"] = search.page_size();
      Json criteria = Json::array();
      for (const v1::DirectoryCriterion& criterion : search.criteria()) {
        criteria.push_back({{"field", static_cast<int>(criterion.field())}, {"value", criterion.value()}});
      }
      entry["criteria"] = std::move(criteria);
      break;
    }
    default:
      break;
  }
  return entry;
}

// The request body as a JSON object; null when it is something else.
Json BodyOf(const RecordedRequest& request) {
  // An empty body counts as an empty object, so routes that read nothing, such as /control/state,
  // accept a bodiless POST.
  if (request.body.empty()) return Json::object();
  // Parsing with exceptions off turns malformed text into a discarded value; it and valid
  // non-object JSON such as an array both become null, which Route refuses.
  Json body = Json::parse(request.body, nullptr, false);
  return body.is_object() ? body : Json();
}

// Only a non-negative JSON integer counts: a missing key, a string such as "200001", a float or a
// negative number gives 0, which the routes treat as absent.
std::uint64_t UinOf(const Json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// A missing key or a non-string value gives an empty string.
std::string TextOf(const Json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Every refusal shares status 400 and the code "bad_control"; only the sentence differs.
StandInReply Refuse(std::string_view sentence) { return ServiceErrorReply(400, "bad_control", sentence); }

// A control route: takes the parsed body and answers with a JSON object or a refusal.
using ControlAction = std::function<StandInReply(const Json&)>;

// The method is checked before the body is parsed, so a GET with a bad body gets 405, not 400.
void Route(StandInService& control, std::string path, ControlAction action) {
  control.SetRoute(std::move(path), [action = std::move(action)](const RecordedRequest& request) {
    if (request.method != "POST") return ServiceErrorReply(405, "method_not_allowed", "Use POST.");
    const Json body = BodyOf(request);
    if (body.is_null()) return Refuse("The body is not a JSON object.");
    return action(body);
  });
}

// Every successful control answer is status 200 with the serialized object.
StandInReply Answer(const Json& answer) { return JsonReply(200, answer.dump()); }

}  // namespace

// Request entries keep the target only up to '?': "/a?x=1" becomes "/a", and a target without '?'
// stays whole because find gives npos and substr takes everything.
std::string StandInReport(const StandInService& service, const StandInProtocol& protocol) {
  Json http = Json::array();
  for (const RecordedRequest& request : service.Requests()) {
    http.push_back({{"method", request.method}, {"path", request.target.substr(0, request.target.find('?'))}});
  }
  Json frames = Json::array();
  for (const ClientFrame& frame : protocol.Received()) frames.push_back(FrameJson(frame));
  Json messages = Json::array();
  for (const ServiceMessage& message : protocol.Messages()) {
    messages.push_back({{"message_id", message.message_id},
                        {"client_message_id", message.client_message_id},
                        {"sender", message.sender_uin},
                        {"recipient", message.recipient_uin},
                        {"text", message.text},
                        {"accept_count", message.accept_count},
                        {"delivery_count", message.delivery_count},
                        {"delivered", message.delivered}});
  }
  Json report = {{"http", std::move(http)},
                 {"hellos", protocol.Hellos()},
                 {"frames", std::move(frames)},
                 {"messages", std::move(messages)},
                 {"processed_authorizations", protocol.ProcessedAuthorizations()}};
  // Compact output; the replace handler substitutes invalid UTF-8 in recorded text instead of
  // throwing, so the report can always be written.
  return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void InstallControlRoutes(StandInService& control, StandInService& service, StandInProtocol& protocol) {
  // Ignores its body and answers with the same text the program writes to its log.
  Route(control, "/control/state", [&](const Json&) {
    return JsonReply(200, StandInReport(service, protocol));
  });
  Route(control, "/control/deliver", [&](const Json& body) {
    const std::uint64_t from = UinOf(body, "from");
    const std::uint64_t to = UinOf(body, "to");
    // Both ends must be nonzero; a missing "text" is sent as an empty message.
    if (from == 0 || to == 0) return Refuse("A delivery needs \"from\" and \"to\".");
    return Answer({{"message_id", protocol.DeliverMessage(from, to, TextOf(body, "text"))}});
  });
  Route(control, "/control/request-contact", [&](const Json& body) {
    const std::uint64_t from = UinOf(body, "from");
    const std::uint64_t to = UinOf(body, "to");
    if (from == 0 || to == 0) return Refuse("A contact request needs \"from\" and \"to\".");
    return Answer({{"request_id", protocol.RequestAuthorization(from, to, TextOf(body, "message"))}});
  });
  Route(control, "/control/confirm", [&](const Json& body) {
    // No id is required: a missing "message_id" is passed as an empty string, and "confirmed"
    // carries whatever ConfirmDelivery returns.
    return Answer({{"confirmed", protocol.ConfirmDelivery(TextOf(body, "message_id"))}});
  });
  Route(control, "/control/contacts", [&](const Json& body) {
    const std::uint64_t uin = UinOf(body, "uin");
    std::vector<v1::Contact> contacts;
    std::string error;
    if (uin == 0) return Refuse("A contact list needs the account's \"uin\".");
    // A missing "contacts" key yields null, which ReadContactList refuses as not an array.
    if (!ReadContactList(body.value("contacts", Json()), contacts, error)) return Refuse(error);
    // Kept for the account's next hellos, and sent at once to its open connections.
    protocol.SetContacts(uin, contacts);
    protocol.Push(uin, ContactListFrame(contacts));
    return Answer(Json::object());
  });
  Route(control, "/control/drop", [&](const Json& body) {
    // A missing or non-numeric "uin" is passed on as 0 without a refusal.
    protocol.DropConnections(UinOf(body, "uin"));
    return Answer(Json::object());
  });
  // Hold and release share one lambda body; hold is captured by value because the loop variable
  // ends with each iteration.
  for (const bool hold : {true, false}) {
    Route(control, hold ? "/control/hold" : "/control/release", [&, hold](const Json& body) {
      // A non-empty "path" wins: when a body names both a path and a frame, only the HTTP path is
      // held or released.
      if (const std::string path = TextOf(body, "path"); !path.empty()) {
        if (hold) {
          service.HoldAnswers(path);
          return Answer(Json::object());
        }
        return Answer({{"released", service.ReleaseAnswers(path)}});
      }
      const std::optional<Payload> payload = PayloadNamed(TextOf(body, "frame"));
      if (!payload) return Refuse("Name an HTTP \"path\" or a client \"frame\" payload.");
      if (hold) {
        protocol.HoldFrames(*payload);
        return Answer(Json::object());
      }
      return Answer({{"released", protocol.ReleaseFrames(*payload)}});
    });
  }
  Route(control, "/control/rule", [&](const Json& body) {
    const std::optional<Payload> payload = PayloadNamed(TextOf(body, "frame"));
    const std::string what = TextOf(body, "what");
    // Both a known frame and a matching "what" are needed inside the loop, so an unknown frame and
    // an unknown "what" fall through to the same refusal; "times" defaults to 1.
    for (const auto& [name, misbehaviour] : kMisbehaviourNames) {
      if (payload && what == name) {
        FrameRule rule{*payload, misbehaviour, body.value("times", 1)};
        if (misbehaviour == Misbehaviour::kProtocolError) {
          // Only protocol_error rules read code, message and retryable; an empty or missing code
          // leaves rule.code as FrameRule initializes it, and retryable defaults to false.
          if (const std::string code = TextOf(body, "code"); !code.empty()) rule.code = code;
          rule.message = TextOf(body, "message");
          rule.retryable = body.value("retryable", false);
        }
        protocol.AddRule(std::move(rule));
        return Answer(Json::object());
      }
    }
    return Refuse("A rule needs a client \"frame\" payload and a known \"what\".");
  });
  Route(control, "/control/email-code", [&](const Json& body) {
    // The address is passed as given; for an address never mailed the answer is whatever
    // LastEmailCode returns.
    return Answer({{"code", service.LastEmailCode(TextOf(body, "email"))}});
  });
  Route(control, "/control/tokens", [&](const Json&) {
    Json tokens = Json::array();
    // Tokens are listed in the order IssuedTokens yields them, each with its kind.
    for (const IssuedToken& issued : service.IssuedTokens()) {
      tokens.push_back({{"kind", issued.kind}, {"token", issued.token}});
    }
    return Answer({{"tokens", std::move(tokens)}});
  });
  Route(control, "/control/account", [&](const Json& body) {
    // An unknown email answers only "exists": false; a known one adds its UIN and display name,
    // never the password.
    const std::optional<StandInAccount> account = service.FindAccount(TextOf(body, "email"));
    if (!account) return Answer({{"exists", false}});
    return Answer({{"exists", true}, {"uin", account->uin}, {"display_name", account->display_name}});
  });
}

}  // namespace zelk::testing
