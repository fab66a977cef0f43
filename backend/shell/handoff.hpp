// The handoff between launcher processes: the running launcher listens on a
// loopback port (named in "handoff.port"); a later process sends one line
// (a deep link or "wake") and exits. The receiver never answers.
//
// Both ends make sure the other is this user: the listener is the
// launcher's loopback listener, which closes another user's connection
// before reading it (a deep link carries a play token that signs an account
// in); and the sender hands nothing to a port that another user holds, as a
// stale "handoff.port" may name a port someone else has taken since.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "host/host.hpp"
#include "shell/deeplink.hpp"

namespace halvo {

class LoopbackListener;

// Longest line a sender may send. A peer that sends more without a line feed
// is dropped, so a line that never ends cannot grow memory.
inline constexpr std::size_t kHandoffMaxLine = 16 * 1024;
inline constexpr std::chrono::milliseconds kHandoffReadTimeout{2000};
// The most connections handled at once; more are closed as they arrive, so
// a local program cannot pile up threads and descriptors.
inline constexpr std::size_t kHandoffMaxConnections = 16;
// How long a raised window stays on top of all others.
inline constexpr std::chrono::milliseconds kHandoffRaiseTime{400};
// An unknown payload is quoted in the log up to this many bytes.
inline constexpr std::size_t kHandoffQuoteLimit = 200;

// Reads up to and including the first line feed from a connected socket,
// within `timeout` overall and at most `maxBytes`. The error text says why
// ("i/o timeout", "EOF", "line too long", or the system's text).
[[nodiscard]] Result<std::string> readHandoffLine(int fd, std::chrono::milliseconds timeout, std::size_t maxBytes);

// Acts on one received line: a deep link is parsed into `pending` and
// announced with "deep-link:ready"; anything else is a wake ping (an unknown
// payload is quoted up to kHandoffQuoteLimit bytes, cut at a character
// boundary and marked with "…"). In every case the window is shown,
// restored and put on top; the caller takes the on-top state off again
// after kHandoffRaiseTime.
void handleHandoffLine(std::string_view line, PendingPlayToken& pending, HostSlot& context);

class HandoffListener {
public:
    // Listens on 127.0.0.1 (a system-chosen port), writes the port file and
    // starts the accept loop. Error: "handoff listen: <reason>".
    // `pending` and `context` must outlive the listener.
    [[nodiscard]] static Result<std::unique_ptr<HandoffListener>> start(PendingPlayToken& pending,
                                                                        HostSlot& context);
    // Stops accepting, ends open connections and waits for their handlers
    // (at most the window's brief raise), then removes the port file if it
    // still names this listener's port: a later launcher must not find a
    // port that nobody of ours holds any more. The launcher's App ends its
    // listener when the window closes.
    ~HandoffListener();
    HandoffListener(const HandoffListener&) = delete;
    HandoffListener& operator=(const HandoffListener&) = delete;

    [[nodiscard]] std::uint16_t port() const;

private:
    explicit HandoffListener(std::unique_ptr<LoopbackListener> listener);

    std::unique_ptr<LoopbackListener> listener_;
};

// Client side: hands `uri` (or "wake" when empty) to the running launcher,
// once the port's owner is known to be this user. Every failure ends in a
// log line; it never throws or blocks past ~4 s.
void sendHandoffURI(std::string_view uri);

}  // namespace halvo
