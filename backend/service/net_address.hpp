// Which network addresses count as public: the album-art proxy follows
// redirects only to such addresses, so a reply from outside cannot steer
// the launcher at the player's own machine or network.
#pragma once

#include <string_view>

namespace halvo {

// True for a numeric IPv4 or IPv6 address (as libcurl reports the address it
// connected to, e.g. "93.184.216.34" or "2606:2800:220:1::") that lies in
// none of these ranges: unspecified (0.0.0.0/8, ::), loopback (127/8, ::1),
// private (10/8, 172.16/12, 192.168/16, fc00::/7), shared address space
// (100.64/10), link-local (169.254/16, fe80::/10), multicast and reserved
// (224/4, 240/4, ff00::/8). An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is
// judged as its IPv4 address. Text that is not an address is not public.
// Pure function; any thread.
[[nodiscard]] bool isPublicAddress(std::string_view address);

}  // namespace halvo
