/*
 * Judges a socket address by its leading bytes, which lie in network order. IsPrivateAddress
 * chooses the test by family, and the IPv6 test hands mapped addresses to the IPv4 one.
 */
#include "net/PrivateAddress.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace tamrisk::net {
namespace {

bool IsPrivateV4(const std::uint8_t* A) {
    // The mask covers 172.16 to 172.31: 31 & 0xf0 is 16, but 32 & 0xf0 is 32.
    return A[0] == 0 || A[0] == 10 || A[0] == 127 || (A[0] == 169 && A[1] == 254) ||
           (A[0] == 172 && (A[1] & 0xf0) == 16) || (A[0] == 192 && A[1] == 168);
}

bool IsPrivateV6(const std::uint8_t* A) {
    static constexpr std::uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(A, Mapped, sizeof Mapped) == 0)
        return IsPrivateV4(A + 12);
    bool ZeroUpTo15 = true;
    for (int I = 0; I < 15; ++I)
        ZeroUpTo15 = ZeroUpTo15 && A[I] == 0;
    if (ZeroUpTo15 && (A[15] == 0 || A[15] == 1)) // :: and ::1
        return true;
    return (A[0] & 0xfe) == 0xfc ||                 // fc00::/7
           (A[0] == 0xfe && (A[1] & 0xc0) == 0x80); // fe80::/10
}

} // namespace

bool IsPrivateAddress(const sockaddr* Address) {
    if (Address->sa_family == AF_INET) {
        sockaddr_in V4;
        // Address must point to the whole structure of its family, as that many bytes are copied.
        std::memcpy(&V4, Address, sizeof V4);
        std::uint8_t Bytes[4];
        std::memcpy(Bytes, &V4.sin_addr, sizeof Bytes);
        return IsPrivateV4(Bytes);
    }
    if (Address->sa_family == AF_INET6) {
        sockaddr_in6 V6;
        std::memcpy(&V6, Address, sizeof V6);
        return IsPrivateV6(V6.sin6_addr.s6_addr);
    }
    // Another family (a Unix socket) is never the network.
    return true;
}

} // namespace tamrisk::net
