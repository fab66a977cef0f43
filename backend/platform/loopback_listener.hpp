// The one shape of every loopback listener of the launcher (the game
// client's IPC bridge, the handoff between launcher processes, the Spotify
// callback): a TCP listener on 127.0.0.1 that lets in only this user's
// processes and holds every connection to fixed bounds.
//
// For each accepted connection, before a byte is read:
//  - the owner of the peer's socket is looked up in the kernel's socket
//    table; a connection of another user (or of an owner that cannot be
//    found) is closed at once. Refusals are logged at most once a minute
//    per listener, so a flood cannot fill the log;
//  - past `maxConnections` open connections the new one is closed at once,
//    logged once per pile-up;
//  - the handler then runs on a thread of its own. When no thread can be
//    started the connection is closed and the loop goes on (logged once per
//    pile-up).
// The handler reads through the connection's LineReader, bounded by
// `maxLineBytes`, and its first line by `firstLineTime` (firstLine()).
// After an accept error other than a closed listener (such as running out
// of descriptors) the loop pauses before it tries again, rather than spin.
//
// Threads and owner: start() runs the accept loop on its own thread; stop()
// (and the destructor) may be called from any thread but a handler's: it
// closes the listener, shuts every open connection down and waits for the
// handlers to return. The connection's socket is the listener's; it is
// closed when the handler returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.hpp"
#include "platform/line_reader.hpp"

namespace halvo {

struct LoopbackListenerOptions {
    // Names the listener in its log lines ("ipc", "handoff").
    std::string area;
    // 0: a port the system picks.
    std::uint16_t port = 0;
    std::size_t maxConnections = 8;
    // The first line must arrive within this time after the connection.
    std::chrono::milliseconds firstLineTime{5000};
    std::size_t maxLineBytes = 16 * 1024;
    LineReader::LastLine lastLine = LineReader::LastLine::counts;
    int backlog = 128;
    std::chrono::milliseconds acceptRetryPause{50};
    // TCP keep-alive on accepted connections; 0: off.
    std::chrono::seconds keepAlive{0};
    // A fixed port may be bound again right after an earlier listener on it
    // closed (its connections still in TIME_WAIT).
    bool reuseAddress = false;
};

// One accepted connection of this user, as its handler sees it.
class LoopbackConnection {
public:
    LoopbackConnection(int fd, std::string peer, const LoopbackListenerOptions& options);

    [[nodiscard]] int fd() const { return fd_; }
    // "127.0.0.1:PORT" of the peer.
    [[nodiscard]] const std::string& peer() const { return peer_; }
    // The first line, within the listener's first-line time.
    LineReader::Status firstLine(std::string_view& line) { return reader_.next(line, firstLineDeadline_); }
    // Later lines, each bounded as the first; no deadline unless given.
    [[nodiscard]] LineReader& reader() { return reader_; }
    [[nodiscard]] std::chrono::steady_clock::time_point firstLineDeadline() const { return firstLineDeadline_; }
    // One write of `bytes`; the result is not checked (the peer may have
    // gone, which the next read tells).
    void send(std::string_view bytes) const;

private:
    int fd_;
    std::string peer_;
    std::chrono::steady_clock::time_point firstLineDeadline_;
    LineReader reader_;
};

class LoopbackListener {
public:
    // Runs once per connection of this user, on the connection's thread.
    using Handler = std::function<void(LoopbackConnection&)>;

    // Listens on 127.0.0.1 and starts the accept loop. Error: the system's
    // text of the failed socket, bind or listen call.
    [[nodiscard]] static Result<std::unique_ptr<LoopbackListener>> start(LoopbackListenerOptions options,
                                                                         Handler handler);
    ~LoopbackListener();  // stop()
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Connections whose handler runs now.
    [[nodiscard]] std::size_t openConnections() const;

    // Closes the listener and every open connection and waits for their
    // handlers. More than once is fine.
    void stop();

private:
    struct Slot {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    LoopbackListener(int fd, std::uint16_t port, LoopbackListenerOptions options, Handler handler);
    void acceptLoop();
    // Lets `fd` in (its handler started) or closes it.
    void admit(int fd);
    [[nodiscard]] bool peerIsThisUser(int fd);
    void serve(Slot& slot, std::string peer);
    void reap(bool all);

    int fd_;
    std::uint16_t port_;
    LoopbackListenerOptions options_;
    Handler handler_;
    std::thread acceptThread_;
    std::once_flag stopOnce_;

    mutable std::mutex mu_;
    std::list<Slot> slots_;
    std::size_t active_ = 0;
    bool overCapLogged_ = false;   // since the last connection let in
    bool noThreadLogged_ = false;  // since the last thread started
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    bool refusedBefore_ = false;
};

}  // namespace halvo
