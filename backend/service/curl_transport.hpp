// The process's pooled HTTPS transport on libcurl.
//
// One curl multi handle, driven by one thread of its own, carries every
// transfer; callers hand a request over and block on its answer, so any
// number of threads may send at once. The pool keeps at most 8 connections
// per host (active and idle; further transfers wait in libcurl's queue until
// one is free), at most 32 connections in all, and drops idle connections
// after 90 seconds. Proxies come from the environment as libcurl reads them
// (http_proxy, https_proxy, all_proxy, no_proxy), except that loopback hosts
// are never proxied. Peer certificates and host names are always verified,
// against the system store plus an optional extra CA file.
//
// Only http and https URLs are accepted, also as redirect targets; which
// redirects are followed, and with which header fields, is decided by
// redirect_rule.hpp (credentials never leave https). Header
// fields containing CR, LF or NUL are refused before anything is sent.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "service/http_transport.hpp"

namespace halvo {

struct CurlTransportOptions {
    // A PEM file of certificate authorities trusted besides the system
    // store (the dev service's CA in development builds). Empty: none. A
    // file that cannot be read is logged and the system store alone is used.
    std::string extraCAFile;
    long maxConnectionsPerHost = 8;
    long maxConnections = 32;
    std::chrono::seconds idleConnectionTimeout{90};
};

class CurlTransport final : public HttpTransport {
public:
    // Starts the transport thread. Fails only when libcurl cannot be set up.
    [[nodiscard]] static Result<std::unique_ptr<CurlTransport>> create(CurlTransportOptions options = {});
    // Stops the thread; requests still in flight fail with
    // "http transport is shut down".
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    [[nodiscard]] Result<HttpResponse> roundTrip(const HttpRequest& request) override;

    struct Impl;

private:
    explicit CurlTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvo
