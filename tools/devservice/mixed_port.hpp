// The mixed port (--mixed-port): one loopback port that speaks TLS and plain
// HTTP at once, as a careless or hostile network may present a host. It lets
// a test see whether the launcher ever sends a credential in clear to the
// very host and port it trusts over TLS.
//
// Each accepted connection is looked at before anything is read from it: a
// first byte of 0x16 (a TLS handshake record) is relayed, byte for byte, to
// the service port, so the TLS side answers exactly as the service does;
// anything else is relayed to a plain-HTTP server of this file that records
// each request (method, path, and which credential headers it carried, never
// their values; see Control::recordPlainRequest) and answers 200 "{}".
//
// Threads: one accept thread, one thread per relayed connection and the
// plain server's own pool. stop() ends them all; the destructor calls it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control.hpp"

namespace halvo::devservice {

class MixedPort {
public:
    // Listens on 127.0.0.1:`port` (0: a free port) and relays TLS
    // connections to 127.0.0.1:`tlsPort`. Null with `error` set when a port
    // cannot be bound.
    static std::unique_ptr<MixedPort> start(int port, int tlsPort, Control& control, std::string& error);
    ~MixedPort();
    MixedPort(const MixedPort&) = delete;
    MixedPort& operator=(const MixedPort&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // Closes the listener and every relayed connection; waits for the threads.
    void stop();

private:
    MixedPort(Control& control, int tlsPort) : control_(control), tlsPort_(tlsPort) {}
    void acceptLoop();
    void relay(int client);

    Control& control_;
    int tlsPort_;
    int port_ = 0;
    int plainPort_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    httplib::Server plain_;
    std::thread plainThread_;
    std::thread acceptThread_;
    std::mutex mu_;
    std::vector<std::thread> relays_;
    std::vector<int> openFds_;
};

}  // namespace halvo::devservice
