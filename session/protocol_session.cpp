/*
 * Translates between the application model and protocol v1 frames for one live session. The Encode
 * methods check their inputs, build an Envelope, and record what they now wait for:
 * pending_operations, pending_profile_updates and pending_messages, all keyed by request ID. They
 * return the serialized bytes, or an empty string on failure. HandleServerFrame parses each
 * incoming frame and passes it to one handler, which checks it, updates the model and fills a
 * FrameResult. Every handler reads or clears those same tables. The session must first send
 * EncodeClientHello and then receive a valid ServerHello, which sets ready. Until then every other
 * encoder returns nothing and every application frame is fatal.
 */
#include "session/protocol_session.h"

#include <algorithm>
#include <array>
#include <utility>

#include "model/profile_validation.h"
#include "model/validators.h"
#include "service/secret_helpers.h"

namespace zelk::tui {
namespace {

namespace v1 = zelk::protocol::v1;

// Written into every outgoing envelope; an incoming frame with any other version is fatal.
constexpr std::uint32_t kProtocolVersion = 1;
// Upper bound on the request ID, event ID and idempotency key of an incoming frame; a longer one
// makes the whole frame fatal.
constexpr std::size_t kMaxMetadataBytes = 128;
// Server message IDs are only bounded by length, not required to be UUIDs, unlike the client's own
// message and request IDs.
constexpr std::size_t kMaxServerMessageIdBytes = 128;
// Shared bound for the client name, authority server ID and route ID sent in ClientHello, and for
// the access node ID the server reports.
constexpr std::size_t kMaxHelloTextBytes = 128;
constexpr std::size_t kMaxClientVersionBytes = 64;
constexpr std::size_t kMaxContactRequestMessageBytes = 1024;
constexpr std::size_t kMaxErrorCodeBytes = 128;
constexpr std::size_t kMaxErrorMessageBytes = 512;
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxGroupIdBytes = 128;
// The heartbeat interval a ServerHello may announce, inclusive at both ends: 4 is refused, 5 and
// 90 are accepted, 91 is refused.
constexpr std::uint32_t kMinHeartbeatSeconds = 5;
constexpr std::uint32_t kMaxHeartbeatSeconds = 90;

// Encoder sentences.
constexpr std::string_view kNotReady = "The protocol session is not ready.";
constexpr std::string_view kMessageIdsNotCanonical = "Message and request IDs must be canonical UUIDs.";
constexpr std::string_view kMessageTimestampInvalid = "The message timestamp is invalid.";
constexpr std::string_view kTooManyMessageSends =
    "Too many message operations are awaiting server acceptance.";
constexpr std::string_view kMessageOverLimit = "The message exceeds the negotiated server limit.";
constexpr std::string_view kOpenRecipient = "Open the intended recipient before sending.";
constexpr std::string_view kMessageNotEncoded = "The message could not be encoded.";
constexpr std::string_view kTooManyOperations = "Too many profile or directory operations are pending.";
constexpr std::string_view kProfileRequestInvalid = "The profile request is invalid.";
constexpr std::string_view kProfileRequestNotEncoded = "The profile request could not be encoded.";
constexpr std::string_view kProfileUpdateInvalid = "The profile update is invalid.";
constexpr std::string_view kProfileUpdateNotEncoded = "The profile update could not be encoded.";
constexpr std::string_view kDirectorySearchInvalid = "The directory search is invalid.";
constexpr std::string_view kDirectorySearchNotEncoded = "The directory search could not be encoded.";
constexpr std::string_view kContactRequestInvalid = "The contact request is invalid.";
constexpr std::string_view kContactRequestNotEncoded = "The contact request could not be encoded.";
constexpr std::string_view kDecisionInvalid = "The contact authorization decision is invalid.";
constexpr std::string_view kDecisionNotEncoded = "The contact authorization decision could not be encoded.";

// Frame handler sentences.
constexpr std::string_view kFrameSize = "The server frame is empty or exceeds the negotiated limit.";
constexpr std::string_view kFrameNotV1 = "The server frame is not valid protocol v1.";
constexpr std::string_view kFrameMetadata = "The server frame metadata exceeds protocol bounds.";
constexpr std::string_view kDataBeforeHello = "The server sent application data before ServerHello.";
constexpr std::string_view kDuplicateHello = "The server sent a duplicate session hello.";
constexpr std::string_view kHelloContract = "The server hello does not satisfy the ZELK2 safety contract.";
constexpr std::string_view kSessionReady = "The protocol session is ready.";
constexpr std::string_view kInvalidProtocolError = "The server returned an invalid protocol error.";
constexpr std::string_view kOperationFailed = "The requested operation failed.";
constexpr std::string_view kAckTargetInvalid = "The acknowledgement target is invalid.";
constexpr std::string_view kContactRequestAwaiting = "The contact request is awaiting authorization.";
constexpr std::string_view kDecisionAccepted =
    "The contact authorization decision was accepted by the service.";
constexpr std::string_view kAcceptanceMismatch = "A server acceptance did not match a pending message.";
constexpr std::string_view kInvalidMessageEvent = "The server sent an invalid message event.";
constexpr std::string_view kMessageIdReused = "The server reused a message ID for different content.";
constexpr std::string_view kTooManyUnacknowledged =
    "Too many incoming messages await durable persistence.";
constexpr std::string_view kIncomingOutOfBounds = "The incoming message violates local bounds.";
constexpr std::string_view kAuthorizationRequestInvalid = "The contact authorization request is invalid.";
constexpr std::string_view kAuthorizationRequestArrived = "A contact authorization request arrived.";
constexpr std::string_view kGroupListInvalid = "The contact group list is invalid.";
constexpr std::string_view kContactRowInvalid = "The contact list contains an invalid row.";
constexpr std::string_view kContactListOutOfBounds = "The contact list violates local bounds.";
constexpr std::string_view kContactListSynchronized = "The contact list was synchronized.";
constexpr std::string_view kAuthorizationResultInvalid = "The contact authorization result is invalid.";
constexpr std::string_view kContactRequestAccepted = "The contact request was accepted.";
constexpr std::string_view kContactRequestNotAccepted = "The contact request was not accepted.";
constexpr std::string_view kSessionRevoked = "The current session was revoked.";
constexpr std::string_view kEmptyProfile = "The server returned an empty profile.";
constexpr std::string_view kProfileOutOfBounds = "The server returned a profile outside local bounds.";
constexpr std::string_view kOwnProfileLoaded = "Your profile was loaded.";
constexpr std::string_view kContactProfileLoaded = "The contact profile was loaded.";
constexpr std::string_view kProfileUpdateMismatch = "The profile update result did not match a pending update.";
constexpr std::string_view kProfileSaved = "Your profile was saved.";
constexpr std::string_view kDirectoryPresenceInvalid = "A directory row contains invalid visible presence.";
constexpr std::string_view kDirectoryOutOfBounds = "The directory results violate local bounds.";
constexpr std::string_view kNoUsersFound = "No users found.";
constexpr std::string_view kDirectoryLoaded = "Directory results were loaded.";

// Both bounds are inclusive: with max_bytes 128, an empty string fails, 128 bytes pass and 129
// bytes fail.
bool HasLengthOneTo(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes;
}

// A new envelope of protocol version 1; an empty request ID is simply not written.
void StartEnvelope(v1::Envelope& envelope, std::string_view request_id) {
  // Every outgoing envelope passes through here, so the version check the server applies to frames
  // from this client always holds.
  envelope.set_protocol_version(kProtocolVersion);
  if (!request_id.empty()) envelope.mutable_request_id()->assign(request_id.data(), request_id.size());
}

// Copies exactly size bytes from the view, so the text needs no terminating zero and may contain
// zero bytes.
void AssignText(std::string* target, std::string_view text) { target->assign(text.data(), text.size()); }

// The single text fields of a profile, shared by the record and the wire message under one name.
struct ProfileTextField {
  // Member pointers let one loop copy all text fields in either direction: ProfileFromWire reads
  // through get, and EncodeProfileUpdate writes through set.
  std::string ProfileRecord::*record;
  const std::string& (v1::UserProfile::*get)() const;
  std::string* (v1::UserProfile::*set)();
};

// Built once, on the first call, as a function-local static. The array length must equal the
// number of rows: any row left out of the initializer would hold null member pointers, which both
// loops dereference.
const std::array<ProfileTextField, 31>& ProfileTextFields() {
  using P = v1::UserProfile;
  using R = ProfileRecord;
  static const std::array<ProfileTextField, 31> fields = {{
      {&R::public_email, &P::public_email, &P::mutable_public_email},
      {&R::nickname, &P::nickname, &P::mutable_nickname},
      {&R::first_name, &P::first_name, &P::mutable_first_name},
      {&R::last_name, &P::last_name, &P::mutable_last_name},
      {&R::gender, &P::gender, &P::mutable_gender},
      {&R::birth_date, &P::birth_date, &P::mutable_birth_date},
      {&R::homepage, &P::homepage, &P::mutable_homepage},
      {&R::home_street_address, &P::home_street_address, &P::mutable_home_street_address},
      {&R::home_city, &P::home_city, &P::mutable_home_city},
      {&R::home_state, &P::home_state, &P::mutable_home_state},
      {&R::home_postal_code, &P::home_postal_code, &P::mutable_home_postal_code},
      {&R::home_country, &P::home_country, &P::mutable_home_country},
      {&R::home_phone, &P::home_phone, &P::mutable_home_phone},
      {&R::home_fax, &P::home_fax, &P::mutable_home_fax},
      {&R::home_cellular, &P::home_cellular, &P::mutable_home_cellular},
      {&R::work_company, &P::work_company, &P::mutable_work_company},
      {&R::work_division_department, &P::work_division_department, &P::mutable_work_division_department},
      {&R::work_position, &P::work_position, &P::mutable_work_position},
      {&R::work_occupation, &P::work_occupation, &P::mutable_work_occupation},
      {&R::work_city, &P::work_city, &P::mutable_work_city},
      {&R::work_country, &P::work_country, &P::mutable_work_country},
      {&R::work_homepage, &P::work_homepage, &P::mutable_work_homepage},
      {&R::social_linkedin, &P::social_linkedin, &P::mutable_social_linkedin},
      {&R::social_facebook, &P::social_facebook, &P::mutable_social_facebook},
      {&R::social_x_twitter, &P::social_x_twitter, &P::mutable_social_x_twitter},
      {&R::social_instagram, &P::social_instagram, &P::mutable_social_instagram},
      {&R::social_telegram, &P::social_telegram, &P::mutable_social_telegram},
      {&R::social_planet, &P::social_planet, &P::mutable_social_planet},
      {&R::social_whatsapp, &P::social_whatsapp, &P::mutable_social_whatsapp},
      {&R::social_vk, &P::social_vk, &P::mutable_social_vk},
      {&R::about, &P::about, &P::mutable_about},
  }};
  return fields;
}

// Marks the frame fatal and replaces any text set earlier with this sentence.
void Fail(FrameResult& result, std::string_view text) {
  result.fatal = true;
  result.text.assign(text.data(), text.size());
}

// Passing an empty status marks the frame handled without adding a line for the user.
void Handled(FrameResult& result, std::string_view status) {
  result.handled = true;
  if (!status.empty()) result.status_texts.emplace_back(status);
}

// An acknowledgement of the given kind for the target, sent under the request ID.
std::string EncodeAck(v1::AckKind kind, std::string_view target_id, std::string_view request_id,
                      std::int64_t now_ms) {
  // The server matches the acknowledgement to its message or event by target_id; request_id only
  // labels this frame.
  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  v1::Acknowledgement* ack = envelope.mutable_acknowledgement();
  ack->set_kind(kind);
  AssignText(ack->mutable_target_id(), target_id);
  ack->set_acknowledged_at_ms(now_ms);
  // Empty when the envelope cannot be encoded within the frame limit; callers treat that as
  // nothing to send.
  return EncodeEnvelope(envelope);
}

}  // namespace

// Three outcomes give the empty string that every caller treats as failure: serialization fails,
// it yields no bytes, or the result exceeds kMaxProtocolFrameBytes.
std::string EncodeEnvelope(const protocol::v1::Envelope& envelope) {
  std::string bytes;
  if (!envelope.SerializeToString(&bytes) || bytes.empty() || bytes.size() > kMaxProtocolFrameBytes) {
    // Partial bytes are wiped before they are dropped, because a ClientHello frame carries the
    // session token.
    SecureClear(bytes);  // may hold a session token
    return {};
  }
  return bytes;
}

// The wire enum is the local Presence shifted up by one, which EncodePresenceUpdate reverses with
// code + 1. A wire value of 3, if it lies in the OFFLINE..INVISIBLE range, becomes Presence code
// 2. Anything outside that range gives nullopt, which handlers reject or ignore.
std::optional<Presence> PresenceFromWire(int wire_status) {
  if (wire_status < v1::PRESENCE_STATUS_OFFLINE || wire_status > v1::PRESENCE_STATUS_INVISIBLE) {
    return std::nullopt;
  }
  return static_cast<Presence>(wire_status - 1);
}

// Text fields and languages come from the profile. The revision and privacy list come from the
// surrounding event. Privacy fields and visibilities are kept as plain numbers, so values this
// client does not name pass through unchanged.
ProfileRecord ProfileFromWire(const protocol::v1::UserProfile& profile,
                              const protocol::v1::ProfileEvent& event) {
  ProfileRecord record;
  record.uin = profile.uin();
  for (const ProfileTextField& field : ProfileTextFields()) record.*field.record = (profile.*field.get)();
  record.spoken_language_ids.assign(profile.spoken_language_ids().begin(),
                                    profile.spoken_language_ids().end());
  record.revision = event.revision();
  record.privacy.reserve(static_cast<std::size_t>(event.privacy_size()));
  for (const v1::ProfileFieldPrivacy& entry : event.privacy()) {
    record.privacy.push_back(ProfilePrivacyEntry{static_cast<std::uint32_t>(entry.field()),
                                                 static_cast<std::uint32_t>(entry.visibility())});
  }
  return record;
}

// All three capabilities must appear somewhere in the list; order, repeats and unknown values do
// not matter. The client also advertises ROUTE_DIAGNOSTICS, but the server need not return it.
bool HasRequiredCapabilities(const protocol::v1::ServerHello& hello) {
  bool route_probe = false;
  bool idempotent_message = false;
  bool technical_node_ids = false;
  for (int capability : hello.capabilities()) {
    route_probe = route_probe || capability == v1::PROTOCOL_CAPABILITY_ROUTE_PROBE_V1;
    idempotent_message = idempotent_message || capability == v1::PROTOCOL_CAPABILITY_IDEMPOTENT_MESSAGE_V1;
    technical_node_ids = technical_node_ids || capability == v1::PROTOCOL_CAPABILITY_TECHNICAL_NODE_IDS_V1;
  }
  return route_probe && idempotent_message && technical_node_ids;
}

// Only copies the configuration. The session stays not ready, and the negotiated limits keep their
// defaults, until HandleServerHello accepts a hello.
ProtocolSession::ProtocolSession(AppModel& app_model, ProtocolSessionConfig config)
    : model(app_model),
      uin(config.uin),
      client_name(std::move(config.client_name)),
      client_version(std::move(config.client_version)),
      authority_server_id(std::move(config.authority_server_id)),
      route_id(std::move(config.route_id)) {}

// ---------------------------------------------------------------------------------------------
// Encoders

std::string ProtocolSession::EncodeClientHello(std::string_view session_token) {
  // The only encoder that works before ready. It refuses to build a hello whose token is not
  // opaque or whose configured strings are empty or too long, so the server never sees an
  // incomplete hello from this client.
  if (!IsOpaqueToken(session_token) || !HasLengthOneTo(client_name, kMaxHelloTextBytes) ||
      !HasLengthOneTo(client_version, kMaxClientVersionBytes) ||
      !HasLengthOneTo(authority_server_id, kMaxHelloTextBytes) ||
      !HasLengthOneTo(route_id, kMaxHelloTextBytes)) {
    return {};
  }
  v1::Envelope envelope;
  // The hello carries no request ID.
  StartEnvelope(envelope, {});
  v1::ClientHello* hello = envelope.mutable_client_hello();
  AssignText(hello->mutable_session_token(), session_token);
  hello->set_client_name(client_name);
  hello->set_client_version(client_version);
  hello->set_platform(v1::CLIENT_PLATFORM_LINUX);
  hello->set_authority_server_id(authority_server_id);
  hello->set_route_id(route_id);
  hello->add_capabilities(v1::PROTOCOL_CAPABILITY_ROUTE_PROBE_V1);
  hello->add_capabilities(v1::PROTOCOL_CAPABILITY_ROUTE_DIAGNOSTICS_V1);
  hello->add_capabilities(v1::PROTOCOL_CAPABILITY_IDEMPOTENT_MESSAGE_V1);
  hello->add_capabilities(v1::PROTOCOL_CAPABILITY_TECHNICAL_NODE_IDS_V1);
  // Declares safety contract 1, revision 1. HandleServerHello then requires the server's version
  // to be at most 1 and its revision nonzero.
  hello->set_safety_contract_version(1);
  hello->set_safety_contract_revision(1);
  std::string frame = EncodeEnvelope(envelope);
  // Wipes the token copy inside the envelope once it is serialized. The returned frame still holds
  // the token, so the caller owns that copy.
  SecureClear(*hello->mutable_session_token());
  return frame;
}

std::string ProtocolSession::EncodeHeartbeat(std::int64_t now_ms) {
  // A zero or negative clock value is refused rather than sent.
  if (!ready || now_ms <= 0) return {};
  v1::Envelope envelope;
  StartEnvelope(envelope, {});
  envelope.mutable_heartbeat()->set_sent_at_ms(now_ms);
  return EncodeEnvelope(envelope);
}

std::string ProtocolSession::EncodePresenceUpdate(Presence presence, std::string_view request_id,
                                                  std::int64_t now_ms) {
  // The request ID must be a canonical UUID even though no answer is awaited; nothing is recorded
  // in the pending tables.
  if (!ready || !IsCanonicalUuid(request_id) || now_ms <= 0) return {};
  const auto code = static_cast<std::int32_t>(presence);
  // Any code outside kOnline..kInvisible is sent as offline. Inside that range the wire value is
  // code + 1, the inverse of PresenceFromWire.
  const bool named = code >= static_cast<std::int32_t>(Presence::kOnline) &&
                     code <= static_cast<std::int32_t>(Presence::kInvisible);
  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  v1::PresenceUpdate* update = envelope.mutable_presence_update();
  update->set_status(named ? static_cast<v1::PresenceStatus>(code + 1) : v1::PRESENCE_STATUS_OFFLINE);
  update->set_changed_at_ms(now_ms);
  return EncodeEnvelope(envelope);
}

// The same sentence covers a full table and a request ID that is already awaited. A duplicate ID
// would otherwise overwrite, or be lost behind, the earlier entry.
bool ProtocolSession::CanAddOperation(std::string_view request_id, std::string& error) const {
  if (pending_operations.size() < kMaxAwaitedOperations &&
      pending_operations.find(std::string(request_id)) == pending_operations.end()) {
    return true;
  }
  error = kTooManyOperations;
  return false;
}

// The operation is recorded only after encoding succeeds, so a failed encode leaves nothing
// awaited. A frame that is encoded but never sent must be withdrawn with ForgetUnsent.
std::string ProtocolSession::FinishOperation(const protocol::v1::Envelope& envelope,
                                             std::string_view request_id, AwaitedOperation operation,
                                             std::string_view encode_failure, std::string& error) {
  std::string frame = EncodeEnvelope(envelope);
  if (frame.empty()) {
    error.assign(encode_failure.data(), encode_failure.size());
    return {};
  }
  pending_operations.emplace(std::string(request_id), std::move(operation));
  error.clear();
  return frame;
}

std::string ProtocolSession::EncodeProfileGet(std::uint64_t profile_uin, std::string_view request_id,
                                              std::string& error) {
  // UIN 0 asks for the client's own profile, which Awaited reports as own_profile. Any other UIN
  // must pass IsValidUin.
  if (!ready || !IsCanonicalUuid(request_id) || (profile_uin != 0 && !IsValidUin(profile_uin))) {
    error = kProfileRequestInvalid;
    return {};
  }
  if (!CanAddOperation(request_id, error)) return {};
  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  envelope.mutable_profile_get_request()->set_uin(profile_uin);
  // The operation keeps the asked-for UIN, so that a ProtocolError can be recorded against that
  // contact.
  std::string frame = FinishOperation(envelope, request_id, {OperationKind::kProfileGet, {}, profile_uin},
                                      kProfileRequestNotEncoded, error);
  // Asked again: an earlier refusal no longer answers it.
  if (!frame.empty()) model.ForgetProfileRefusal(profile_uin);
  return frame;
}

std::string ProtocolSession::EncodeProfileUpdate(ProfileRecord profile, std::string_view request_id,
                                                 std::string& error) {
  // Cleared first: ValidateProfile may leave its own sentence in error, and only when it leaves
  // none is the generic one used.
  error.clear();
  if (!ready || !IsCanonicalUuid(request_id) ||
      !ValidateProfile(profile, uin, /*require_loaded_revision=*/true, error)) {
    if (error.empty()) error = kProfileUpdateInvalid;
    return {};
  }
  if (!CanAddOperation(request_id, error)) return {};
  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  v1::ProfileUpdateRequest* request = envelope.mutable_profile_update_request();
  v1::UserProfile* wire = request->mutable_profile();
  wire->set_uin(profile.uin);
  // Writes every text field, empty ones included, so the update replaces the whole profile rather
  // than merging into it.
  for (const ProfileTextField& field : ProfileTextFields()) *(wire->*field.set)() = profile.*field.record;
  for (const std::string& language : profile.spoken_language_ids) wire->add_spoken_language_ids(language);
  for (const ProfilePrivacyEntry& entry : profile.privacy) {
    v1::ProfileFieldPrivacy* privacy = request->add_privacy();
    privacy->set_field(static_cast<v1::ProfileField>(entry.field));
    privacy->set_visibility(static_cast<v1::ProfileVisibility>(entry.visibility));
  }
  request->set_revision(profile.revision);
  std::string frame = FinishOperation(envelope, request_id, {OperationKind::kProfileUpdate, {}},
                                      kProfileUpdateNotEncoded, error);
  // The exact profile sent is kept until the result arrives. HandleProfileUpdateResult stores this
  // copy with the server's new revision, and HandleProtocolError or ForgetUnsent drops it.
  if (!frame.empty()) pending_profile_updates.emplace(std::string(request_id), std::move(profile));
  return frame;
}

std::string ProtocolSession::EncodeDirectorySearch(const DirectoryQuery& query, std::string_view request_id,
                                                   std::string& error) {
  // Same error handling as EncodeProfileUpdate: a sentence from ValidateDirectorySearch wins over
  // the generic one.
  error.clear();
  if (!ready || !IsCanonicalUuid(request_id) || !ValidateDirectorySearch(query, error)) {
    if (error.empty()) error = kDirectorySearchInvalid;
    return {};
  }
  if (!CanAddOperation(request_id, error)) return {};
  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  v1::DirectorySearchRequest* request = envelope.mutable_directory_search_request();
  request->set_uin(query.uin);
  for (const DirectoryQueryCriterion& criterion : query.criteria) {
    v1::DirectoryCriterion* wire = request->add_criteria();
    wire->set_field(static_cast<v1::ProfileField>(criterion.field));
    // Values are trimmed of ASCII whitespace when written, after validation has seen the untrimmed
    // text.
    wire->set_value(TrimAsciiWhitespace(criterion.value));
  }
  request->set_min_age(query.min_age);
  request->set_max_age(query.max_age);
  request->set_cursor(query.cursor);
  request->set_page_size(query.page_size);
  request->set_online_only(query.online_only);
  return FinishOperation(envelope, request_id, {OperationKind::kDirectorySearch, {}},
                         kDirectorySearchNotEncoded, error);
}

std::string ProtocolSession::EncodeContactRequest(std::uint64_t recipient_uin, std::string_view message,
                                                  std::string_view request_id, std::string& error) {
  // The message may be empty. The 1024-byte bound and the UTF-8 check apply before trimming, and
  // the recipient may not be the client's own UIN.
  if (!ready || !IsCanonicalUuid(request_id) || !IsValidUin(recipient_uin) || recipient_uin == uin ||
      message.size() > kMaxContactRequestMessageBytes || !IsValidUtf8(message)) {
    error = kContactRequestInvalid;
    return {};
  }
  if (!CanAddOperation(request_id, error)) return {};
  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  v1::ContactAuthorizationSend* request = envelope.mutable_contact_authorization_send();
  request->set_recipient_uin(recipient_uin);
  request->set_message(TrimAsciiWhitespace(message));
  return FinishOperation(envelope, request_id, {OperationKind::kContactRequest, {}},
                         kContactRequestNotEncoded, error);
}

std::string ProtocolSession::EncodeAuthorizationDecision(std::string_view authorization_request_id,
                                                         bool accept, std::string_view request_id,
                                                         std::string& error) {
  if (!ready || !IsCanonicalUuid(authorization_request_id) || !IsCanonicalUuid(request_id)) {
    error = kDecisionInvalid;
    return {};
  }
  if (!CanAddOperation(request_id, error)) return {};
  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  v1::ContactAuthorizationDecision* decision = envelope.mutable_contact_authorization_decision();
  // The authorization request ID also goes into the awaited operation. When the server accepts the
  // decision, HandleAcknowledgement removes that request from the model's list.
  AssignText(decision->mutable_authorization_request_id(), authorization_request_id);
  decision->set_accept(accept);
  return FinishOperation(envelope, request_id,
                         {OperationKind::kAuthorizationDecision, std::string(authorization_request_id)},
                         kDecisionNotEncoded, error);
}

// Each check runs in order, and the first failure returns its own sentence. A message goes only to
// the contact currently selected in the model, and it is queued in the model before encoding. From
// then on the model, not this method, owns its delivery state.
std::string ProtocolSession::EncodeMessageSend(std::uint64_t recipient_uin, std::string_view body,
                                               std::string_view client_message_id,
                                               std::string_view request_id, std::int64_t sent_at_ms,
                                               std::string& error) {
  if (!ready) {
    error = kNotReady;
    return {};
  }
  if (!IsCanonicalUuid(client_message_id) || !IsCanonicalUuid(request_id)) {
    error = kMessageIdsNotCanonical;
    return {};
  }
  if (sent_at_ms < 1) {
    error = kMessageTimestampInvalid;
    return {};
  }
  std::string request_key(request_id);
  // Limit and duplicate checks come before the model is touched, so a refused send leaves no
  // queued message behind.
  if (pending_messages.size() >= kMaxPendingMessageSends || pending_messages.count(request_key) != 0) {
    error = kTooManyMessageSends;
    return {};
  }
  // max_message_bytes is the limit the ServerHello negotiated, not a fixed constant.
  if (body.size() > max_message_bytes) {
    error = kMessageOverLimit;
    return {};
  }
  const ContactEntry* selected = model.SelectedContact();
  if (selected == nullptr || selected->uin != recipient_uin) {
    error = kOpenRecipient;
    return {};
  }
  std::string queued_id(client_message_id);
  std::string queued_body(body);
  // QueueOutgoing may refuse and fill error; nothing is encoded then.
  if (!model.QueueOutgoing(queued_id, queued_body, sent_at_ms, error)) return {};

  v1::Envelope envelope;
  StartEnvelope(envelope, request_id);
  v1::MessageSend* send = envelope.mutable_message_send();
  AssignText(send->mutable_client_message_id(), client_message_id);
  send->set_recipient_uin(recipient_uin);
  AssignText(send->mutable_text(), body);
  send->set_sent_at_ms(sent_at_ms);
  std::string frame = EncodeEnvelope(envelope);
  if (frame.empty()) {
    // The message is already queued, so a failed encode must mark it failed in the model rather
    // than leave it waiting.
    model.MarkFailedByClientId(client_message_id);
    error = kMessageNotEncoded;
    return {};
  }
  // Maps the request ID to the client message ID. An acceptance acknowledgement or a protocol
  // error with this request ID later resolves the queued message.
  pending_messages.emplace(std::move(request_key), std::string(client_message_id));
  error.clear();
  return frame;
}

std::string ProtocolSession::EncodeDeliveredAck(std::string_view server_message_id,
                                                std::string_view request_id, std::int64_t now_ms) {
  // Only a server message ID that HandleMessageEvent recorded as awaiting acknowledgement is
  // acknowledged; any other yields no frame.
  if (!ready || !HasLengthOneTo(server_message_id, kMaxServerMessageIdBytes) ||
      !IsCanonicalUuid(request_id) || now_ms <= 0) {
    return {};
  }
  const auto awaiting = unacknowledged_message_ids.find(std::string(server_message_id));
  if (awaiting == unacknowledged_message_ids.end()) return {};
  std::string frame = EncodeAck(v1::ACK_KIND_RECIPIENT_DELIVERED, server_message_id, request_id, now_ms);
  // The ID is dropped from the set only after the frame was built, so a failed encode can be
  // retried with a later call.
  if (!frame.empty()) unacknowledged_message_ids.erase(awaiting);
  return frame;
}

std::string ProtocolSession::EncodeProcessedAck(std::string_view target_id, std::string_view request_id,
                                                std::int64_t now_ms) {
  // Unlike the delivered acknowledgement, the target here must be a canonical UUID and is not
  // looked up in any table.
  if (!ready || !IsCanonicalUuid(target_id) || !IsCanonicalUuid(request_id) || now_ms <= 0) return {};
  return EncodeAck(v1::ACK_KIND_EVENT_PROCESSED, target_id, request_id, now_ms);
}

// ---------------------------------------------------------------------------------------------
// Server frames

FrameResult ProtocolSession::HandleServerFrame(const void* data, std::size_t length) {
  // Exactly one of handled and fatal ends up set, or neither when a handler ignores the frame.
  // Several handlers leave both unset, for example for a presence change the model rejects.
  FrameResult result;
  // The smaller of the negotiated frame limit and the global protocol limit, so a hello cannot
  // raise the bound above kMaxProtocolFrameBytes.
  const std::uint64_t limit = std::min<std::uint64_t>(max_frame_bytes, kMaxProtocolFrameBytes);
  if (data == nullptr || length == 0 || length > limit) {
    Fail(result, kFrameSize);
    return result;
  }
  v1::Envelope envelope;
  if (!envelope.ParseFromArray(data, static_cast<int>(length)) ||
      envelope.protocol_version() != kProtocolVersion) {
    Fail(result, kFrameNotV1);
    return result;
  }
  // A metadata field that is too long makes the whole frame fatal, whatever its payload.
  if (envelope.request_id().size() > kMaxMetadataBytes || envelope.event_id().size() > kMaxMetadataBytes ||
      envelope.idempotency_key().size() > kMaxMetadataBytes) {
    Fail(result, kFrameMetadata);
    return result;
  }
  // The hello and protocol errors are the only payloads handled before the session is ready.
  switch (envelope.payload_case()) {
    case v1::Envelope::kServerHello:
      HandleServerHello(envelope.server_hello(), result);
      return result;
    case v1::Envelope::kProtocolError:
      HandleProtocolError(envelope, result);
      return result;
    default:
      break;
  }
  // Any other payload before the hello, known or unknown, is fatal.
  if (!ready) {
    Fail(result, kDataBeforeHello);
    return result;
  }
  switch (envelope.payload_case()) {
    case v1::Envelope::kAcknowledgement:
      HandleAcknowledgement(envelope, result);
      break;
    case v1::Envelope::kPresenceUpdate:
      HandlePresenceUpdate(envelope.presence_update(), result);
      break;
    case v1::Envelope::kMessageEvent:
      HandleMessageEvent(envelope.message_event(), result);
      break;
    case v1::Envelope::kContactAuthorizationEvent:
      HandleAuthorizationEvent(envelope.contact_authorization_event(), result);
      break;
    case v1::Envelope::kContactListEvent:
      HandleContactList(envelope.contact_list_event(), result);
      break;
    case v1::Envelope::kContactAuthorizationResult:
      HandleAuthorizationResult(envelope.contact_authorization_result(), result);
      break;
    case v1::Envelope::kSessionRevokedEvent:
      // A revoked session is fatal, and the model shows the error state before the caller acts on
      // the result.
      model.SetConnectionState(ConnectionState::kError);
      Fail(result, kSessionRevoked);
      break;
    case v1::Envelope::kProfileEvent:
      HandleProfileEvent(envelope, result);
      break;
    case v1::Envelope::kProfileUpdateResult:
      HandleProfileUpdateResult(envelope, result);
      break;
    case v1::Envelope::kDirectorySearchEvent:
      HandleDirectorySearchEvent(envelope, result);
      break;
    default:
      // Payloads the client does not use (and a frame without one) are accepted and ignored.
      result.handled = true;
      break;
  }
  return result;
}

// A second hello on a ready session is fatal rather than a renegotiation.
void ProtocolSession::HandleServerHello(const protocol::v1::ServerHello& hello, FrameResult& result) {
  if (ready) {
    Fail(result, kDuplicateHello);
    return;
  }
  // Every condition must hold. The identity must match the configuration exactly, the access node
  // ID must be 1..128 bytes, the heartbeat must be 5..90 seconds, and both size limits must be at
  // least 1 and within the protocol maximums. All three required capabilities must also be
  // present.
  const bool satisfied =
      hello.uin() == uin && hello.authority_server_id() == authority_server_id &&
      hello.selected_route_id() == route_id && HasLengthOneTo(hello.access_node_id(), kMaxHelloTextBytes) &&
      hello.safety_contract_version() <= 1 && hello.safety_contract_revision() != 0 &&
      hello.heartbeat_interval_seconds() >= kMinHeartbeatSeconds &&
      hello.heartbeat_interval_seconds() <= kMaxHeartbeatSeconds && hello.max_frame_bytes() >= 1 &&
      hello.max_frame_bytes() <= kMaxProtocolFrameBytes && hello.max_message_bytes() >= 1 &&
      hello.max_message_bytes() <= kMaxMessageBodyBytes && HasRequiredCapabilities(hello);
  if (!satisfied) {
    Fail(result, kHelloContract);
    return;
  }
  // Session state changes only after every check passed, so a refused hello leaves the limits at
  // their defaults and the session not ready.
  heartbeat_interval_seconds = hello.heartbeat_interval_seconds();
  max_frame_bytes = hello.max_frame_bytes();
  max_message_bytes = hello.max_message_bytes();
  model.SetRoute(SessionRoute{hello.authority_server_id(), hello.access_node_id(), hello.selected_route_id()});
  model.SetConnectionState(ConnectionState::kOnline);
  ready = true;
  Handled(result, kSessionReady);
}

// The user sees the message, or the code when the message is empty. Before ready every error is
// fatal. After that the request ID is first matched against pending message sends, then against
// pending operations. An error matching neither is fatal unless retryable.
void ProtocolSession::HandleProtocolError(const protocol::v1::Envelope& envelope, FrameResult& result) {
  const v1::ProtocolError& error = envelope.protocol_error();
  if (error.code().size() > kMaxErrorCodeBytes || error.message().size() > kMaxErrorMessageBytes) {
    Fail(result, kInvalidProtocolError);
    return;
  }
  result.text = error.message().empty() ? error.code() : error.message();
  if (!ready) {
    result.fatal = true;
    return;
  }
  // A failed send is marked failed either way. Retryable errors set retry. Other errors are fatal
  // and list the client message ID in rejected_client_ids.
  if (const auto message = pending_messages.find(envelope.request_id()); message != pending_messages.end()) {
    result.fatal = !error.retryable();
    result.retry = error.retryable();
    model.MarkFailedByClientId(message->second);
    if (!error.retryable()) result.rejected_client_ids.push_back(message->second);
    pending_messages.erase(message);
    return;
  }
  if (const auto operation = pending_operations.find(envelope.request_id());
      operation != pending_operations.end()) {
    // A refused profile update also drops the profile copy kept for it, so the two tables stay in
    // step.
    if (operation->second.kind == OperationKind::kProfileUpdate) {
      pending_profile_updates.erase(envelope.request_id());
    }
    // Example: a ProtocolError with empty code and message produces "The requested operation
    // failed."
    const std::string_view sentence = result.text.empty() ? kOperationFailed : std::string_view(result.text);
    // A contact's information waits for the profile it asked for: the refusal ends that wait.
    if (operation->second.kind == OperationKind::kProfileGet && operation->second.profile_uin != 0) {
      model.RecordProfileRefusal(operation->second.profile_uin, std::string(sentence));
    }
    // A refused operation only ends that operation, so the frame counts as handled, not fatal,
    // whether or not the error is retryable.
    pending_operations.erase(operation);
    Handled(result, sentence);
    return;
  }
  result.fatal = !error.retryable();
  result.retry = error.retryable();
}

void ProtocolSession::HandleAcknowledgement(const protocol::v1::Envelope& envelope, FrameResult& result) {
  const v1::Acknowledgement& ack = envelope.acknowledgement();
  // Every acknowledgement needs a target ID of 1..128 bytes, even a kind this client ignores.
  if (!HasLengthOneTo(ack.target_id(), kMaxServerMessageIdBytes)) {
    Fail(result, kAckTargetInvalid);
    return;
  }
  switch (ack.kind()) {
    // Server acceptance is matched first against pending operations, then against pending message
    // sends. An acceptance that matches neither is handled silently.
    case v1::ACK_KIND_SERVER_ACCEPTED: {
      if (const auto operation = pending_operations.find(envelope.request_id());
          operation != pending_operations.end()) {
        // Moved out before erase, because erase invalidates the iterator the operation is read
        // through.
        const AwaitedOperation accepted = std::move(operation->second);
        pending_operations.erase(operation);
        if (accepted.kind == OperationKind::kContactRequest) {
          Handled(result, kContactRequestAwaiting);
        } else if (accepted.kind == OperationKind::kAuthorizationDecision) {
          // The answered request must not stay listed, where it could be answered again.
          model.RemovePendingRequest(accepted.authorization_request_id);
          Handled(result, kDecisionAccepted);
        } else {
          Handled(result, {});
        }
        return;
      }
      if (const auto message = pending_messages.find(envelope.request_id()); message != pending_messages.end()) {
        // The target ID becomes the queued message's server ID. If the model cannot attach it, the
        // frame is fatal rather than dropped.
        if (!model.AssignServerId(message->second, ack.target_id())) {
          Fail(result, kAcceptanceMismatch);
          return;
        }
        result.accepted_messages.emplace_back(message->second, ack.target_id());
        pending_messages.erase(message);
        Handled(result, {});
        return;
      }
      Handled(result, {});
      return;
    }
    // A delivery report the model does not match leaves the frame neither handled nor fatal.
    case v1::ACK_KIND_RECIPIENT_DELIVERED:
      if (model.MarkDeliveredByServerId(ack.target_id())) {
        result.delivered_message_ids.push_back(ack.target_id());
        Handled(result, {});
      }
      return;
    default:
      Handled(result, {});
      return;
  }
}

void ProtocolSession::HandlePresenceUpdate(const protocol::v1::PresenceUpdate& update, FrameResult& result) {
  // Presence values out of range, or changes for unknown contacts, are dropped without marking the
  // frame handled or fatal.
  const std::optional<Presence> presence = PresenceFromWire(update.status());
  if (presence && model.SetContactPresence(update.uin(), *presence, update.mobile())) Handled(result, {});
}

void ProtocolSession::HandleMessageEvent(const protocol::v1::MessageEvent& event, FrameResult& result) {
  // A message from the own UIN to the own UIN has no peer: the model cannot hold it.
  if (!HasLengthOneTo(event.message_id(), kMaxServerMessageIdBytes) ||
      !IsCanonicalUuid(event.client_message_id()) || event.text().empty() ||
      event.text().size() > max_message_bytes || event.sent_at_ms() <= 0 ||
      (event.sender_uin() == uin && event.recipient_uin() == uin)) {
    Fail(result, kInvalidMessageEvent);
    return;
  }
  // A known server ID must come with identical content in every field. A repeat is reported again
  // in incoming_messages so the caller acknowledges it again, but it is not stored twice.
  if (const ChatMessage* known = model.FindMessageByServerId(event.message_id())) {
    if (known->client_message_id != event.client_message_id() || known->sender_uin != event.sender_uin() ||
        known->recipient_uin != event.recipient_uin() || known->body != event.text() ||
        known->unix_milliseconds != event.sent_at_ms()) {
      Fail(result, kMessageIdReused);
      return;
    }
    // A repeated delivery: acknowledged again, stored once.
    if (unacknowledged_message_ids.count(event.message_id()) == 0 &&
        unacknowledged_message_ids.size() >= kMaxUnacknowledgedMessages) {
      Fail(result, kTooManyUnacknowledged);
      return;
    }
    unacknowledged_message_ids.insert(event.message_id());
    result.incoming_messages.push_back(*known);
    Handled(result, {});
    return;
  }
  // The bound is checked before the model stores anything, so a refused message leaves no trace.
  if (unacknowledged_message_ids.size() >= kMaxUnacknowledgedMessages) {
    Fail(result, kTooManyUnacknowledged);
    return;
  }
  // Stored as already delivered, because the server is handing it to this recipient.
  ChatMessage message{event.message_id(),    event.client_message_id(), event.sender_uin(),
                      event.recipient_uin(), event.text(),              event.sent_at_ms(),
                      DeliveryState::kDelivered};
  if (!model.AddServerMessage(message)) {
    Fail(result, kIncomingOutOfBounds);
    return;
  }
  // Recorded so that EncodeDeliveredAck later accepts this ID.
  unacknowledged_message_ids.insert(event.message_id());
  result.incoming_messages.push_back(std::move(message));
  Handled(result, {});
}

void ProtocolSession::HandleAuthorizationEvent(const protocol::v1::ContactAuthorizationEvent& event,
                                               FrameResult& result) {
  // The request ID must be a canonical UUID. AddPendingRequest decides whether the rest of the
  // request fits the model, and either refusal is fatal.
  if (!IsCanonicalUuid(event.authorization_request_id()) ||
      !model.AddPendingRequest(PendingRequest{event.authorization_request_id(), event.requester_uin(),
                                              event.requester_display_name(), event.message(),
                                              event.requested_at_ms()})) {
    Fail(result, kAuthorizationRequestInvalid);
    return;
  }
  Handled(result, kAuthorizationRequestArrived);
}

void ProtocolSession::HandleContactList(const protocol::v1::ContactListEvent& event, FrameResult& result) {
  // group ID -> group name, both viewing the event's own strings
  std::unordered_map<std::string_view, std::string_view> groups;
  groups.reserve(static_cast<std::size_t>(event.groups_size()));
  for (const v1::ContactGroup& group : event.groups()) {
    // Group IDs must be 1..128 bytes and unique. A repeated ID fails at emplace and makes the
    // whole list fatal.
    if (!HasLengthOneTo(group.group_id(), kMaxGroupIdBytes) || group.name().size() > kMaxNameBytes ||
        !groups.emplace(group.group_id(), group.name()).second) {
      Fail(result, kGroupListInvalid);
      return;
    }
  }
  std::vector<ContactEntry> contacts;
  contacts.reserve(static_cast<std::size_t>(event.contacts_size()));
  for (const v1::Contact& contact : event.contacts()) {
    const std::optional<Presence> presence = PresenceFromWire(contact.presence());
    // An empty group ID means no group. A nonempty one must name a group listed in this event.
    const auto group = groups.find(contact.group_id());
    // One bad row rejects the whole event before the model is changed, so the contact list is
    // never half replaced.
    if (!presence || contact.display_name().size() > kMaxNameBytes ||
        contact.local_alias().size() > kMaxNameBytes ||
        (!contact.group_id().empty() && group == groups.end())) {
      Fail(result, kContactRowInvalid);
      return;
    }
    ContactEntry entry;
    entry.uin = contact.uin();
    // The user's local alias, when set, takes the place of the server's display name.
    entry.display_name = contact.local_alias().empty() ? contact.display_name() : contact.local_alias();
    if (!contact.group_id().empty()) entry.group = std::string(group->second);
    entry.presence = *presence;
    entry.birthday = contact.birthday();
    // A contact is shown as mobile only while its presence is visible, so offline or invisible
    // contacts never appear mobile.
    entry.mobile = contact.mobile() && *presence != Presence::kOffline && *presence != Presence::kInvisible;
    contacts.push_back(std::move(entry));
  }
  // The whole list is replaced in one call. Contacts missing from the event are removed.
  if (!model.ReplaceContacts(std::move(contacts))) {
    Fail(result, kContactListOutOfBounds);
    return;
  }
  Handled(result, kContactListSynchronized);
}

void ProtocolSession::HandleAuthorizationResult(const protocol::v1::ContactAuthorizationResult& event,
                                                FrameResult& result) {
  // The contact's display name must be 0..256 bytes of valid UTF-8, and the contact UIN must pass
  // IsValidUin.
  if (!IsCanonicalUuid(event.authorization_request_id()) || !IsValidUin(event.contact_uin()) ||
      event.contact_display_name().size() > kMaxNameBytes || !IsValidUtf8(event.contact_display_name())) {
    Fail(result, kAuthorizationResultInvalid);
    return;
  }
  // The outcome is reported whether or not the request is still listed in the model.
  model.RemovePendingRequest(event.authorization_request_id());
  result.processed_authorization_ids.push_back(event.authorization_request_id());
  Handled(result, event.accepted() ? kContactRequestAccepted : kContactRequestNotAccepted);
}

void ProtocolSession::HandleProfileEvent(const protocol::v1::Envelope& envelope, FrameResult& result) {
  const v1::ProfileEvent& event = envelope.profile_event();
  if (!event.has_profile()) {
    Fail(result, kEmptyProfile);
    return;
  }
  // Own and contact profiles go through the same conversion. The model decides whether the profile
  // fits its bounds.
  if (!model.StoreProfile(ProfileFromWire(event.profile(), event), event.own_profile())) {
    Fail(result, kProfileOutOfBounds);
    return;
  }
  // Ends the awaited profile request with this request ID. A profile sent without a matching
  // request leaves the table unchanged.
  pending_operations.erase(envelope.request_id());
  Handled(result, event.own_profile() ? kOwnProfileLoaded : kContactProfileLoaded);
}

void ProtocolSession::HandleProfileUpdateResult(const protocol::v1::Envelope& envelope,
                                                FrameResult& result) {
  // A result that does not match an update kept by EncodeProfileUpdate, or that the model refuses,
  // is fatal.
  const auto pending = pending_profile_updates.find(envelope.request_id());
  if (pending == pending_profile_updates.end() ||
      !model.StoreSavedOwnProfile(pending->second, envelope.profile_update_result().revision())) {
    Fail(result, kProfileUpdateMismatch);
    return;
  }
  // Both entries for the request are dropped together, keeping the two tables in step.
  pending_profile_updates.erase(pending);
  pending_operations.erase(envelope.request_id());
  Handled(result, kProfileSaved);
}

void ProtocolSession::HandleDirectorySearchEvent(const protocol::v1::Envelope& envelope,
                                                 FrameResult& result) {
  const v1::DirectorySearchEvent& event = envelope.directory_search_event();
  std::vector<DirectoryEntry> rows;
  rows.reserve(static_cast<std::size_t>(event.results_size()));
  for (const v1::DirectoryResult& found : event.results()) {
    const std::optional<Presence> presence = PresenceFromWire(found.presence());
    // A row may hide its presence. A row that shows it must carry a valid status other than
    // invisible. Hidden presence is stored as offline with presence_visible false.
    if (found.presence_visible() && (!presence || *presence == Presence::kInvisible)) {
      Fail(result, kDirectoryPresenceInvalid);
      return;
    }
    rows.push_back(DirectoryEntry{found.uin(), found.nickname(), found.first_name(), found.last_name(),
                                  found.public_email(), presence.value_or(Presence::kOffline),
                                  found.presence_visible()});
  }
  // The results replace the earlier page together with the cursor for the next one.
  if (!model.ReplaceDirectoryResults(std::move(rows), event.next_cursor())) {
    Fail(result, kDirectoryOutOfBounds);
    return;
  }
  pending_operations.erase(envelope.request_id());
  // Reads the model after the replacement, so an empty page produces "No users found."
  Handled(result, model.directory_results.empty() ? kNoUsersFound : kDirectoryLoaded);
}

// Each flag becomes true when it is true in either set; merging never clears a flag.
void AwaitedAnswers::Merge(const AwaitedAnswers& other) {
  own_profile |= other.own_profile;
  other_profile |= other.other_profile;
  profile_save |= other.profile_save;
  directory_search |= other.directory_search;
  contact_request |= other.contact_request;
  authorization_decision |= other.authorization_decision;
}

// profile_save is true while a kept profile copy or a pending update operation exists. The two
// tables normally agree, so either one alone is enough.
AwaitedAnswers ProtocolSession::Awaited() const {
  AwaitedAnswers awaited;
  awaited.profile_save = !pending_profile_updates.empty();
  for (const auto& [request_id, operation] : pending_operations) {
    switch (operation.kind) {
      case OperationKind::kProfileGet:
        (operation.profile_uin == 0 ? awaited.own_profile : awaited.other_profile) = true;
        break;
      case OperationKind::kProfileUpdate:
        awaited.profile_save = true;
        break;
      case OperationKind::kDirectorySearch:
        awaited.directory_search = true;
        break;
      case OperationKind::kContactRequest:
        awaited.contact_request = true;
        break;
      case OperationKind::kAuthorizationDecision:
        awaited.authorization_decision = true;
        break;
    }
  }
  return awaited;
}

// Withdraws an operation whose frame was encoded but never sent, so it is no longer awaited.
// Pending message sends are not touched here: their queued message stays in the model.
void ProtocolSession::ForgetUnsent(std::string_view request_id) {
  const std::string key(request_id);
  pending_operations.erase(key);
  pending_profile_updates.erase(key);
}

}  // namespace zelk::tui
