// The plain records and enumerations of the client state. Value types only: no locks, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tui {

inline constexpr std::string_view kProductName = "ZELK2 TUI";
inline constexpr std::string_view kProductVersion = "0.2.02a";
// Host name of the service's authority server: the authority of every session route the client
// builds, and what the server's hello must echo.
inline constexpr std::string_view kDefaultAuthorityHost = "chat.zelk2.example";
// Origin of the account API, route probe and session WebSocket (a build may point it elsewhere).
extern const std::string_view kDefaultServiceOrigin;
inline constexpr std::string_view kDefaultRouteId = "primary";

inline constexpr std::uint64_t kMinUin = 100000;
inline constexpr std::uint64_t kMaxUin = 150000000;
inline constexpr bool IsValidUin(std::uint64_t uin) { return uin >= kMinUin && uin <= kMaxUin; }

enum class Presence : std::int32_t {
  kOffline = 0,
  kOnline = 1,
  kAway = 2,
  kNotAvailable = 3,
  kOccupied = 4,
  kDoNotDisturb = 5,
  kFreeForChat = 6,
  kInvisible = 7,
};

enum class ConnectionState : std::int32_t {
  kOffline = 0,
  kConnecting = 1,
  kOnline = 2,
  kError = 3,
};

enum class DeliveryState : std::int32_t {
  kPending = 0,
  kServerAccepted = 1,
  kDelivered = 2,
  kFailed = 3,
};

// Fixed display texts; out-of-range values read as "Offline", "-", "offline" and "pending".
std::string_view PresenceName(Presence presence) noexcept;
std::string_view PresenceMark(Presence presence) noexcept;
std::string_view ConnectionStateName(ConnectionState state) noexcept;
std::string_view DeliveryStateName(DeliveryState state) noexcept;

struct ContactEntry {
  std::uint64_t uin = 0;
  std::string display_name;
  std::string group;
  Presence presence = Presence::kOffline;
  std::uint64_t unread_count = 0;
  bool birthday = false;
  bool mobile = false;
};

struct ChatMessage {
  std::string server_message_id;
  std::string client_message_id;
  std::uint64_t sender_uin = 0;
  std::uint64_t recipient_uin = 0;
  std::string body;
  std::int64_t unix_milliseconds = 0;
  DeliveryState delivery_state = DeliveryState::kPending;
};

struct PendingRequest {
  std::string request_id;
  std::uint64_t uin = 0;
  std::string display_name;
  std::string message;
  std::int64_t unix_milliseconds = 0;
};

struct DirectoryEntry {
  std::uint64_t uin = 0;
  std::string nickname;
  std::string first_name;
  std::string last_name;
  std::string public_email;
  Presence presence = Presence::kOffline;
  bool presence_visible = false;
};

struct ProfilePrivacyEntry {
  std::uint32_t field = 0;       // a ProfileField value 1..32
  std::uint32_t visibility = 0;  // 0 private, 1 contacts, 2 public
};

// A user profile. The text fields follow the wire enumeration ProfileField (1..32).
struct ProfileRecord {
  std::uint64_t uin = 0;
  std::string public_email;         // 1
  std::string nickname;             // 2
  std::string first_name;           // 3
  std::string last_name;            // 4
  std::string gender;               // 5: "", "male" or "female"
  std::string birth_date;           // 6: "" or YYYY-MM-DD
  std::vector<std::string> spoken_language_ids;  // 7
  std::string homepage;             // 8
  std::string home_street_address;  // 9
  std::string home_city;            // 10
  std::string home_state;           // 11
  std::string home_postal_code;     // 12
  std::string home_country;         // 13
  std::string home_phone;           // 14
  std::string home_fax;             // 15
  std::string home_cellular;        // 16
  std::string work_company;         // 17
  std::string work_division_department;  // 18
  std::string work_position;        // 19
  std::string work_occupation;      // 20
  std::string work_city;            // 21
  std::string work_country;         // 22
  std::string work_homepage;        // 23
  std::string social_linkedin;      // 24
  std::string social_facebook;      // 25
  std::string social_x_twitter;     // 26
  std::string social_instagram;     // 27
  std::string social_telegram;      // 28
  std::string social_planet;        // 29
  std::string social_whatsapp;      // 30
  std::string social_vk;            // 31
  std::string about;                // 32
  std::uint64_t revision = 0;       // 0: never loaded from the server
  std::vector<ProfilePrivacyEntry> privacy;
};

struct SessionRoute {
  std::string authority;
  std::string access_node;
  std::string route;
};

struct DirectoryQueryCriterion {
  std::uint32_t field = 0;  // a ProfileField value
  std::string value;
};

struct DirectoryQuery {
  std::uint64_t uin = 0;  // 0: none
  std::vector<DirectoryQueryCriterion> criteria;
  std::uint32_t min_age = 0;
  std::uint32_t max_age = 0;
  std::string cursor;
  std::uint32_t page_size = 0;
  bool online_only = false;
};

}  // namespace zelk::tui
