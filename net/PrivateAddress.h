#pragma once

#include <sys/socket.h>

namespace tamrisk::net {

// True for an address --exclude-private keeps the program from: loopback, private (RFC 1918,
// fc00::/7), link-local, unspecified; an IPv4 address mapped into IPv6 is judged as IPv4.
bool IsPrivateAddress(const sockaddr* Address);

} // namespace tamrisk::net
