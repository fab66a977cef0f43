/*
 * Decides whether a numeric address is public by parsing it into network-order bytes and testing
 * the leading ones against fixed ranges. The text is tried as IPv4 first and then as IPv6, and an
 * IPv6 address that wraps an IPv4 one goes to the IPv4 test. Host names are not looked up, so they
 * end as not public.
 */
#include "service/net_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace halvo {
namespace {

bool publicV4(const std::uint8_t* a) {
    const std::uint8_t first = a[0], second = a[1];
    if (first == 0 || first == 10 || first == 127) return false;       // unspecified, private, loopback
    if (first == 100 && (second & 0xc0) == 64) return false;           // 100.64/10, carrier-grade NAT
    if (first == 169 && second == 254) return false;                  // link-local
    if (first == 172 && (second & 0xf0) == 16) return false;           // 172.16/12
    if (first == 192 && second == 168) return false;                   // 192.168/16
    if (first >= 224) return false;                                    // multicast, reserved, broadcast
    return true;
}

bool publicV6(const std::uint8_t* a) {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(a, a + 12, kMappedPrefix)) return publicV4(a + 12);
    bool zeroUpTo15 = std::all_of(a, a + 15, [](std::uint8_t b) { return b == 0; });
    if (zeroUpTo15 && (a[15] == 0 || a[15] == 1)) return false;  // :: and ::1
    if ((a[0] & 0xfe) == 0xfc) return false;                     // fc00::/7, unique local
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;     // fe80::/10, link-local
    if (a[0] == 0xff) return false;                              // multicast
    return true;
}

}  // namespace

bool isPublicAddress(std::string_view address) {
    // A scope ("fe80::1%eth0") only ever comes with a link-local address.
    if (address.find('%') != std::string_view::npos) return false;
    // inet_pton needs a terminating null, which a string_view does not promise.
    const std::string text(address);
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return publicV4(bytes.data());
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return publicV6(bytes.data());
    return false;
}

}  // namespace halvo
