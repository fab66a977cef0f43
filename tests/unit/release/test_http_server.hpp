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
//        &etag=E        with ETag "E", and a Range request (bytes=N-) whose
//                       If-Range names it gets a 206 from byte N
//        &last_modified=1  the same with a Last-Modified date
//        &range_etag=F  206 answers carry ETag "F" instead (a server that
//                       changed the file under the same URL)
//        &ignore_range=1   Range requests get the whole body with 200
//        &break_at=B&breaks=K  the first K such requests with the same
//                       &key=NAME close the connection once byte B is sent
//        &stall_at=B&stalls=K  the first K such requests with the same key
//                       stop sending at byte B and hold the connection open
//        &drip_ms=D     with stall_at: one byte every D ms instead of nothing
//   /redirect?to=PATH   302 to PATH
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
        stopping_ = true;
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

    // The Range and If-Range fields of every /data request with this
    // &key= so far ("" when it had none).
    [[nodiscard]] std::vector<std::string> ranges(const std::string& key) const {
        std::lock_guard lock(mu_);
        return ranges_.contains(key) ? ranges_.at(key) : std::vector<std::string>{};
    }
    [[nodiscard]] std::vector<std::string> ifRanges(const std::string& key) const {
        std::lock_guard lock(mu_);
        return ifRanges_.contains(key) ? ifRanges_.at(key) : std::vector<std::string>{};
    }

private:
    static std::size_t param(const httplib::Request& req, const char* name, std::size_t fallback) {
        return req.has_param(name) ? std::stoull(req.get_param_value(name)) : fallback;
    }

    void note(const httplib::Request& req) {
        std::lock_guard lock(mu_);
        userAgent_ = req.get_header_value("User-Agent");
    }

    // Waits `length` unless the server is stopping; false when it is.
    bool wait(std::chrono::milliseconds length) const {
        const auto until = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The first byte to send: from a "bytes=N-" Range this server honours
    // (then `res` is a 206), else 0. httplib's own range handling is turned
    // off, so the answers are exactly what the query describes.
    std::size_t rangeStart(const httplib::Request& req, httplib::Response& res, std::size_t size,
                           const std::string& etag, const std::string& lastModified) {
        const std::string range = req.get_header_value("Range");
        const std::string ifRange = req.get_header_value("If-Range");
        {
            std::lock_guard lock(mu_);
            ranges_[req.get_param_value("key")].push_back(range);
            ifRanges_[req.get_param_value("key")].push_back(ifRange);
        }
        const_cast<httplib::Request&>(req).ranges.clear();
        if (!etag.empty()) res.set_header("ETag", etag);
        if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
        if (range.empty() || req.get_param_value("ignore_range") == "1") return 0;
        if (!ifRange.empty() && ifRange != etag && ifRange != lastModified) return 0;
        const std::size_t start = std::stoull(range.substr(range.find('=') + 1));
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", start, size - 1, size));
        if (req.has_param("range_etag")) {
            res.headers.erase("ETag");
            res.set_header("ETag", "\"" + req.get_param_value("range_etag") + "\"");
        }
        return start;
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
        } else if (req.has_param("etag") || req.has_param("last_modified") || req.has_param("break_at") ||
                   req.has_param("stall_at")) {
            const std::string etag = req.has_param("etag") ? "\"" + req.get_param_value("etag") + "\"" : "";
            const std::string date = req.has_param("last_modified") ? "Tue, 15 Dec 2026 10:00:00 GMT" : "";
            const std::size_t start = rangeStart(req, res, size, etag, date);
            // Whether this request is one of the first K that break or stall.
            auto faulty = [&](const char* count) {
                if (!req.has_param(count)) return false;
                std::lock_guard lock(mu_);
                return faulty_[req.get_param_value("key")]++ < static_cast<int>(param(req, count, 0));
            };
            const std::size_t breakAt = faulty("breaks") ? param(req, "break_at", size) : size;
            const std::size_t stallAt = faulty("stalls") ? param(req, "stall_at", size) : size;
            const auto drip = std::chrono::milliseconds(param(req, "drip_ms", 0));
            res.set_content_provider(size - start, "application/octet-stream",
                                     [=, this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::size_t at = start + offset;
                                         if (at >= breakAt) return false;
                                         if (at >= stallAt) {
                                             if (drip.count() == 0) return wait(std::chrono::seconds(30)) && false;
                                             return wait(drip) && sink.write(body->data() + at, 1);
                                         }
                                         const std::size_t end = std::min({at + chunk, breakAt, stallAt, body->size()});
                                         return sink.write(body->data() + at, end - at);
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
    std::map<std::string, std::vector<std::string>> ranges_;
    std::map<std::string, std::vector<std::string>> ifRanges_;
    std::map<std::string, int> faulty_;
    std::atomic<bool> stopping_{false};
};

}  // namespace halvo::test
