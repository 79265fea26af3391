// The server's text forms of an address, shared by every platform's socket code.
#pragma once

#include <string>

namespace tolvanix::platform {

// IPv4 (4 bytes, network order) in dotted decimal; IPv6 (16 bytes) as eight upper-case hex
// groups without leading zeros, never shortened with "::".
std::string AddressText(const unsigned char* bytes, bool ipv6);

}  // namespace tolvanix::platform
