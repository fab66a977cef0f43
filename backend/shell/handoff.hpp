// The handoff between launcher processes: the running launcher listens on a
// loopback port (named in "handoff.port"); a later process sends one line
// (a deep link or "wake") and exits. The receiver never answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.hpp"
#include "host/host.hpp"
#include "shell/deeplink.hpp"

namespace halvo {

// Longest line a sender may send. A peer that sends more without a line feed
// is dropped, so a line that never ends cannot grow memory.
inline constexpr std::size_t kHandoffMaxLine = 16 * 1024;
inline constexpr std::chrono::milliseconds kHandoffReadTimeout{2000};
// The most connections handled at once; more are closed as they arrive, so
// a local program cannot pile up threads and descriptors.
inline constexpr std::size_t kHandoffMaxConnections = 16;
// How long a raised window stays on top of all others.
inline constexpr std::chrono::milliseconds kHandoffRaiseTime{400};

// Reads up to and including the first line feed from a connected socket,
// within `timeout` overall and at most `maxBytes`. The error text says why
// ("i/o timeout", "EOF", "line too long", or the system's text).
[[nodiscard]] Result<std::string> readHandoffLine(int fd, std::chrono::milliseconds timeout, std::size_t maxBytes);

// Acts on one received line: a deep link is parsed into `pending` and
// announced with "deep-link:ready"; anything else is a wake ping. In every
// case the window is shown, restored and put on top; the caller takes the
// on-top state off again after kHandoffRaiseTime.
void handleHandoffLine(std::string_view line, PendingPlayToken& pending, HostSlot& context);

class HandoffListener {
public:
    // Listens on 127.0.0.1 (a system-chosen port), writes the port file and
    // starts the accept loop. Error: "handoff listen: <reason>".
    [[nodiscard]] static Result<std::unique_ptr<HandoffListener>> start(PendingPlayToken& pending,
                                                                        HostSlot& context);
    // Stops accepting and waits for open connections (at most their 2 s
    // deadline). The launcher keeps its listener for the process life.
    ~HandoffListener();

    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    HandoffListener(int fd, std::uint16_t port, PendingPlayToken& pending, HostSlot& context);
    void acceptLoop();

    struct Shared;
    int fd_;
    std::uint16_t port_;
    std::shared_ptr<Shared> shared_;
    std::thread acceptThread_;
};

// Client side: hands `uri` (or "wake" when empty) to the running launcher.
// Every failure ends in a log line; it never throws or blocks past ~4 s.
void sendHandoffURI(std::string_view uri);

}  // namespace halvo
