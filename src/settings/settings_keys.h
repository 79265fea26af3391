// The settings file's name, its section and its sixteen keys, in the order in which the desktop
// program's save writes them, with each program's default for a key that is absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvanix::keys {

inline constexpr std::string_view kFileName = "Tolvanix.ini";  // in the program directory
inline constexpr std::string_view kSection = "Tolvanix";

inline constexpr std::string_view kMinimizeToTray = "Minimize to tray";
inline constexpr std::string_view kOnlineOnStart = "Online on start";
inline constexpr std::string_view kMinimizeOnStart = "Minimize on start";
inline constexpr std::string_view kIdentFromFile = "Ident from file";
inline constexpr std::string_view kIdentsTwice = "Idents twice";
inline constexpr std::string_view kIdentReplyOS = "Ident Reply - OS";
inline constexpr std::string_view kIdentReplyUsername = "Ident Reply - Username";
inline constexpr std::string_view kIdentFromFilePath = "Ident from file path";
inline constexpr std::string_view kIP = "IP";
inline constexpr std::string_view kPort = "Port";
inline constexpr std::string_view kIPv4 = "IPv4";
inline constexpr std::string_view kIdentReplyCount = "Ident Reply Count";
inline constexpr std::string_view kTop = "Top";
inline constexpr std::string_view kLeft = "Left";
inline constexpr std::string_view kWidth = "Width";
inline constexpr std::string_view kHeight = "Height";

enum class KeyType { Boolean, String, Port, Integer };

struct Key {
  std::string_view name;
  KeyType type;
  // The desktop program's default in the file's text form. "IP" is "" when "IPv4" is true and
  // "::1" when it is false (see DesktopDefaultIP).
  std::string_view desktop_default;
  // The service program's default in the text form; nothing for keys it does not read.
  std::optional<std::string_view> service_default;
};

// All sixteen keys in save order.
inline constexpr std::array<Key, 16> kKeys = {{
    {kMinimizeToTray, KeyType::Boolean, "0", std::nullopt},
    {kOnlineOnStart, KeyType::Boolean, "0", std::nullopt},
    {kMinimizeOnStart, KeyType::Boolean, "0", std::nullopt},
    {kIdentFromFile, KeyType::Boolean, "0", "0"},
    {kIdentsTwice, KeyType::Boolean, "0", "0"},
    {kIdentReplyOS, KeyType::String, "WINDOWS", "UNIX"},
    {kIdentReplyUsername, KeyType::String, "TOLVANIX", "tolvanix"},
    {kIdentFromFilePath, KeyType::String, "", "C:\\identreply.txt"},
    {kIP, KeyType::String, "", "0.0.0.0"},
    {kPort, KeyType::Port, "113", "113"},
    {kIPv4, KeyType::Boolean, "1", "1"},
    {kIdentReplyCount, KeyType::Integer, "0", std::nullopt},
    {kTop, KeyType::Integer, "335", std::nullopt},
    {kLeft, KeyType::Integer, "170", std::nullopt},
    {kWidth, KeyType::Integer, "468", std::nullopt},
    {kHeight, KeyType::Integer, "234", std::nullopt},
}};

// The desktop program's defaults, typed.
namespace desktop_defaults {
inline constexpr bool kMinimizeToTray = false;
inline constexpr bool kOnlineOnStart = false;
inline constexpr bool kMinimizeOnStart = false;
inline constexpr bool kIdentFromFile = false;
inline constexpr bool kIdentsTwice = false;
inline constexpr std::string_view kIdentReplyOS = "WINDOWS";
inline constexpr std::string_view kIdentReplyUsername = "TOLVANIX";
inline constexpr std::string_view kIdentFromFilePath = "";
inline constexpr std::string_view kPort = "113";
inline constexpr bool kIPv4 = true;
inline constexpr std::int32_t kIdentReplyCount = 0;
inline constexpr std::int32_t kTop = 335;
inline constexpr std::int32_t kLeft = 170;
inline constexpr std::int32_t kWidth = 468;
inline constexpr std::int32_t kHeight = 234;
}  // namespace desktop_defaults

// The desktop program's "IP" default follows the IP version read before it.
constexpr std::string_view DesktopDefaultIP(bool ipv4) { return ipv4 ? "" : "::1"; }

// The service program's defaults, typed.
namespace service_defaults {
inline constexpr bool kIPv4 = true;
inline constexpr std::string_view kIP = "0.0.0.0";
inline constexpr std::string_view kPort = "113";
inline constexpr std::string_view kIdentReplyOS = "UNIX";
inline constexpr std::string_view kIdentReplyUsername = "tolvanix";
inline constexpr std::string_view kIdentFromFilePath = "C:\\identreply.txt";
inline constexpr bool kIdentFromFile = false;
inline constexpr bool kIdentsTwice = false;
}  // namespace service_defaults

}  // namespace tolvanix::keys
