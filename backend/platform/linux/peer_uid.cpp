// The lookup goes through sock_diag (NETLINK_INET_DIAG): one request that
// names the peer's socket by its four addresses and ports, answered with
// that one socket's record, including the owner's uid. A scan of
// /proc/net/tcp would read every socket of the machine instead.
#include "platform/peer_uid.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace halvo {
namespace {

std::unexpected<Error> peerFailure(std::string_view why) {
    return fail("peer uid: " + std::string(why));
}

std::unexpected<Error> systemFailure(std::string_view call, int error) {
    return peerFailure(std::string(call) + ": " + std::system_category().message(error));
}

// Fills the address and port of `address` into the diag id's fields.
bool copyEndpoint(const sockaddr_storage& address, __be32 (&field)[4], __be16& port) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        field[0] = in.sin_addr.s_addr;
        port = in.sin_port;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(field, &in6.sin6_addr, sizeof field);
        port = in6.sin6_port;
        return true;
    }
    return false;
}

// The kernel's state of a connection request that has not finished its
// handshake (not in the user-space headers).
constexpr std::uint8_t kTcpNewSynRecv = 12;
// The timer sock_diag reports for a socket in its time-wait state.
constexpr std::uint8_t kTimeWaitTimer = 3;

enum class Lookup { found, notYet, failed };

struct Answer {
    Lookup kind = Lookup::failed;
    uid_t uid = 0;
    Error error;
};

// One exact lookup of the socket whose local end is `peer` and whose remote
// end is `self`.
Answer lookupOnce(const sockaddr_storage& self, const sockaddr_storage& peer) {
    Answer answer;
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_INET_DIAG);
    if (nl < 0) {
        answer.error = systemFailure("netlink socket", errno).error();
        return answer;
    }
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 diag;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
    request.header.nlmsg_seq = 1;
    request.diag.sdiag_family = static_cast<std::uint8_t>(self.ss_family);
    request.diag.sdiag_protocol = IPPROTO_TCP;
    request.diag.idiag_states = ~0u;
    copyEndpoint(peer, request.diag.id.idiag_src, request.diag.id.idiag_sport);
    copyEndpoint(self, request.diag.id.idiag_dst, request.diag.id.idiag_dport);
    request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        answer.error = systemFailure("netlink send", errno).error();
        ::close(nl);
        return answer;
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got;
    do {
        got = ::recv(nl, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    int error = errno;
    ::close(nl);
    if (got < 0) {
        answer.error = systemFailure("netlink receive", error).error();
        return answer;
    }
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    auto length = static_cast<unsigned>(got);
    for (; NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            answer.error = err->error == -ENOENT ? peerFailure("no such socket").error()
                                                 : systemFailure("sock_diag", -err->error).error();
            return answer;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // A half-open socket (the handshake's request) is reported with uid 0
        // whoever made it: it proves nothing yet.
        if (message->idiag_state == TCP_SYN_RECV || message->idiag_state == kTcpNewSynRecv) {
            answer.kind = Lookup::notYet;
            answer.error = peerFailure("the peer's socket is not open yet").error();
            return answer;
        }
        // A peer that has already closed its end lives on as a time-wait
        // mini socket (TIME_WAIT, or FIN_WAIT2 with the time-wait timer),
        // also reported with uid 0: its owner is gone for good. Without this
        // a process of any user could send and close at once and pass for
        // root. (A connection not yet accepted has no inode either, but it
        // is a full socket and carries its listener's uid.)
        if (message->idiag_state == TCP_TIME_WAIT || message->idiag_timer == kTimeWaitTimer) {
            answer.error = peerFailure("the peer has already closed its socket").error();
            return answer;
        }
        answer.kind = Lookup::found;
        answer.uid = message->idiag_uid;
        return answer;
    }
    answer.error = peerFailure("no answer from sock_diag").error();
    return answer;
}

}  // namespace

Result<uid_t> loopbackPeerUid(int fd) {
    sockaddr_storage self{};
    sockaddr_storage peer{};
    socklen_t selfLength = sizeof self;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0)
        return systemFailure("getsockname", errno);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        if (errno == ENOTCONN) return peerFailure("not a connected TCP socket");
        return systemFailure("getpeername", errno);
    }
    if ((self.ss_family != AF_INET && self.ss_family != AF_INET6) || peer.ss_family != self.ss_family)
        return peerFailure("not a connected TCP socket");

    // On loopback the far end finishes its handshake microseconds after
    // ours; a connect() that just returned may still see it half-open.
    constexpr int kTries = 100;
    Answer answer;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        answer = lookupOnce(self, peer);
        if (answer.kind == Lookup::found) return answer.uid;
        if (answer.kind == Lookup::failed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::unexpected(answer.error);
}

}  // namespace halvo
