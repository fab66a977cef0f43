// Who is on the other end of a loopback TCP connection. The kernel's socket
// table knows the owner of every socket; this asks it about the one socket
// whose local address is our peer's and whose remote address is ours.
//
// The owner is the user that created the peer's socket (a socket made by
// root keeps uid 0 after its process drops privileges; an accepted socket
// belongs to whoever owns the listener). The answer is only as fresh as the
// moment it was asked: callers ask right after connecting or accepting,
// before a byte goes either way.
#pragma once

#include <sys/types.h>

#include "base/error.hpp"

namespace halvo {

// The uid owning the far end of the connected TCP socket `fd` (IPv4 or
// IPv6; meant for loopback, where both ends are on this machine). Blocks
// for at most ~200 ms while the far end is still half-open. Any thread.
// Errors: "peer uid: " followed by why ("not a connected TCP socket", "no
// such socket" when the peer is gone, "the peer's socket is not open yet",
// or the system's text of a failed call).
[[nodiscard]] Result<uid_t> loopbackPeerUid(int fd);

}  // namespace halvo
