/*
 * Formats raw address bytes as text: IPv4 through one snprintf, and IPv6 as eight 16-bit groups,
 * each built from two bytes, high byte first.
 */
#include "platform/address_text.h"

#include <cstdio>

namespace tolvanix::platform {

std::string AddressText(const unsigned char* b, bool ipv6) {
  if (!ipv6) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    char group[6];
    std::snprintf(group, sizeof group, "%X", (b[2 * i] << 8) | b[2 * i + 1]);
    if (i > 0) text += ':';
    text += group;
  }
  return text;
}

}  // namespace tolvanix::platform
