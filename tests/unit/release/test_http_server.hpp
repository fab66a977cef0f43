// A plain-HTTP server on 127.0.0.1 (an ephemeral port) for the download
// tests, so lengths, chunking, redirects, statuses and pauses are real wire
// behaviour that the launcher's own transport has to deal with.
//
//   /data?size=N        N bytes of dataBytes(N), with Content-Length
//        &chunked=1     sent chunked instead, without Content-Length
//        &endless=1     chunked, the N bytes over and over, never ending
//        &status=S      with status S (default 200)
//        &chunk=C       written C bytes at a time (default 64 KiB)
//        &pause_ms=P    with P ms between writes
//        &last_pause_ms=Q  and Q ms before the last write
//   /redirect?to=PATH   302 to PATH
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace halvo::test {

// The body the server sends for a size: not all zeros, so a misplaced chunk
// shows in the hash.
inline std::string dataBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return bytes;
}

class TestHttpServer {
public:
    TestHttpServer() {
        server_.Get("/data", [this](const httplib::Request& req, httplib::Response& res) { serveData(req, res); });
        server_.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_redirect(req.get_param_value("to"), 302);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestHttpServer() {
        server_.stop();
        thread_.join();
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    [[nodiscard]] std::string url(const std::string& pathAndQuery) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, pathAndQuery);
    }
    [[nodiscard]] int port() const { return port_; }

    [[nodiscard]] std::string lastUserAgent() const {
        std::lock_guard lock(mu_);
        return userAgent_;
    }

private:
    static std::size_t param(const httplib::Request& req, const char* name, std::size_t fallback) {
        return req.has_param(name) ? std::stoull(req.get_param_value(name)) : fallback;
    }

    void note(const httplib::Request& req) {
        std::lock_guard lock(mu_);
        userAgent_ = req.get_header_value("User-Agent");
    }

    void serveData(const httplib::Request& req, httplib::Response& res) {
        note(req);
        const std::size_t size = param(req, "size", 0);
        const std::size_t chunk = std::max<std::size_t>(param(req, "chunk", 64 * 1024), 1);
        const auto pause = std::chrono::milliseconds(param(req, "pause_ms", 0));
        const auto lastPause = std::chrono::milliseconds(param(req, "last_pause_ms", 0));
        res.status = static_cast<int>(param(req, "status", 200));
        auto body = std::make_shared<std::string>(dataBytes(size));
        if (size == 0 && req.get_param_value("chunked") != "1") {
            res.set_content("", "application/octet-stream");
            return;
        }
        // Writes one piece per call; the pauses sit between pieces.
        auto piece = [=](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) return false;
            if (offset > 0) std::this_thread::sleep_for(pause);
            const std::size_t n = std::min(chunk, body->size() - offset);
            if (offset + n >= body->size()) std::this_thread::sleep_for(lastPause);
            return sink.write(body->data() + offset, n);
        };
        if (req.get_param_value("endless") == "1") {
            res.set_chunked_content_provider("application/octet-stream", [=](std::size_t, httplib::DataSink& sink) {
                return sink.write(body->data(), body->size());
            });
        } else if (req.get_param_value("chunked") == "1") {
            res.set_chunked_content_provider("application/octet-stream",
                                             [=, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                                 if (sent >= body->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 if (!piece(sent, sink)) return false;
                                                 sent += std::min(chunk, body->size() - sent);
                                                 return true;
                                             });
        } else {
            res.set_content_provider(
                size, "application/octet-stream",
                [=](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
        }
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::string userAgent_;
};

}  // namespace halvo::test
