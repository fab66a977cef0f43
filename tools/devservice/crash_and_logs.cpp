// Crash reports and client log uploads.
//
// A crash report is one JSON object, {client_version, exit_code, duration_ms,
// tail, hs_err_path, hs_err_tail}, kept as it arrived with the account that
// sent it. A client log arrives as a multipart form per chunk (file part
// "chunk", fields chunkIndex, totalChunks, uploadId, filename, fileSize),
// strictly in order; a chunk may be sent again (its reply was lost), and the
// copy replaces the first. When the last chunk makes the log whole the reply
// carries the link to it. Both stores are in memory, each with its own mutex
// taken inside the state lock (the bearer token is resolved first);
// /_dev/reset leaves them alone.
#include "crash_and_logs.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

constexpr std::int64_t kChunkBytes = 2097152;
// Far above any real client log, low enough to keep a runaway test in memory.
constexpr std::int64_t kMaxUploadBytes = 256ll * 1048576;

struct CrashReports {
    std::mutex mu;
    std::vector<Json> received;
};

struct Upload {
    std::string id;
    std::string fileName;
    std::int64_t fileSize = 0;
    std::int64_t totalChunks = 0;
    std::int64_t accountId = 0;
    std::vector<std::string> chunks;  // in order
    std::int64_t attempts = 0;        // every accepted chunk, repeats included
    bool complete = false;
    std::string url;

    [[nodiscard]] std::int64_t bytes() const {
        std::int64_t total = 0;
        for (const auto& chunk : chunks) total += static_cast<std::int64_t>(chunk.size());
        return total;
    }
};

struct LogUploads {
    std::mutex mu;
    std::map<std::string, Upload> uploads;
};

// Why the crash report is refused, or "" when it is well formed.
std::string invalidCrashReport(const Json& body) {
    for (const char* key : {"client_version", "tail", "hs_err_path", "hs_err_tail"}) {
        auto it = body.find(key);
        if (it == body.end() || !it->is_string()) return std::string(key) + " must be a string";
    }
    for (const char* key : {"exit_code", "duration_ms"}) {
        auto it = body.find(key);
        if (it == body.end() || !it->is_number_integer()) return std::string(key) + " must be an integer";
    }
    return {};
}

bool isUploadId(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A decimal form field; nullopt when absent or not a plain number.
std::optional<std::int64_t> numberField(const Request& req, const char* name) {
    if (!req.has_file(name)) return std::nullopt;
    const std::string text = req.get_file_value(name).content;
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

Json uploadJson(const Upload& upload) {
    return Json{{"upload_id", upload.id},
                {"filename", upload.fileName},
                {"file_size", upload.fileSize},
                {"total_chunks", upload.totalChunks},
                {"received_chunks", upload.chunks.size()},
                {"received_bytes", upload.bytes()},
                {"chunk_posts", upload.attempts},
                {"complete", upload.complete},
                {"url", upload.url},
                {"account_id", upload.accountId}};
}

// One chunk, checked against what the upload already holds. The caller
// holds the store's lock.
Reply acceptChunk(LogUploads& store, const Request& req, std::int64_t accountId) {
    if (!req.is_multipart_form_data() || !req.has_file("chunk"))
        return Reply::error(422, "a multipart form with a chunk is required");
    const std::string id = req.has_file("uploadId") ? req.get_file_value("uploadId").content : "";
    const std::string fileName = req.has_file("filename") ? req.get_file_value("filename").content : "";
    const auto index = numberField(req, "chunkIndex");
    const auto total = numberField(req, "totalChunks");
    const auto fileSize = numberField(req, "fileSize");
    if (!isUploadId(id)) return Reply::error(422, "uploadId must be 32 lower-case hexadecimal characters");
    if (fileName.empty()) return Reply::error(422, "filename is required");
    if (!index || !total || !fileSize || *total < 1 || *index >= *total || *fileSize < 1)
        return Reply::error(422, "chunkIndex, totalChunks and fileSize must be numbers that fit together");
    if (*fileSize > kMaxUploadBytes) return Reply::error(413, "client log too large");
    if (*total != (*fileSize - 1) / kChunkBytes + 1) return Reply::error(422, "totalChunks does not match fileSize");
    std::string bytes = req.get_file_value("chunk").content;
    const std::int64_t expected = std::min(kChunkBytes, *fileSize - *index * kChunkBytes);
    if (static_cast<std::int64_t>(bytes.size()) != expected)
        return Reply::error(422,
                            "chunk " + std::to_string(*index) + " must hold " + std::to_string(expected) + " bytes");

    auto [it, fresh] = store.uploads.try_emplace(id);
    Upload& upload = it->second;
    if (fresh) {
        upload.id = id;
        upload.fileName = fileName;
        upload.fileSize = *fileSize;
        upload.totalChunks = *total;
        upload.accountId = accountId;
    } else if (upload.accountId != accountId) {
        return Reply::error(404, "Upload not found.");
    } else if (upload.fileName != fileName || upload.fileSize != *fileSize || upload.totalChunks != *total) {
        return Reply::error(409, "the chunk does not belong to this upload");
    }
    const auto received = static_cast<std::int64_t>(upload.chunks.size());
    if (*index == received && !upload.complete) {
        upload.chunks.push_back(std::move(bytes));
    } else if (*index == received - 1) {
        upload.chunks.back() = std::move(bytes);  // a retry of the last chunk
    } else {
        if (fresh) store.uploads.erase(it);
        return Reply::error(409, "expected chunk " + std::to_string(received));
    }
    ++upload.attempts;

    Json reply{{"success", true}, {"complete", false}, {"chunkIndex", *index}};
    if (static_cast<std::int64_t>(upload.chunks.size()) == upload.totalChunks) {
        upload.complete = true;
        upload.url = "https://" + req.get_header_value("Host") + "/_dev/log-uploads/" + id + "/content";
        reply["complete"] = true;
        reply["url"] = upload.url;
    }
    return Reply::ok(std::move(reply));
}

}  // namespace

void registerCrashAndLogUpload(Routes& service, httplib::Server& controlServer, DevState& state) {
    auto reports = std::make_shared<CrashReports>();
    auto uploads = std::make_shared<LogUploads>();

    service.Post("/api/launcher/crash-relay", [&state, reports](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        withSignedIn(state, req, res, [&](ServiceData& data, LauncherToken&, Account& account) -> Reply {
            if (std::string why = invalidCrashReport(*body); !why.empty()) return Reply::error(422, why);
            std::lock_guard lock(reports->mu);
            reports->received.push_back(
                Json{{"account_id", account.id}, {"received_at", rfc3339(data.now())}, {"report", *body}});
            return Reply::ok({{"ok", true}});
        });
    });

    service.Post("/api/launcher/log-upload/chunk", [&state, uploads](const Request& req, Response& res) {
        withSignedIn(state, req, res, [&](ServiceData&, LauncherToken&, Account& account) -> Reply {
            std::lock_guard lock(uploads->mu);
            return acceptChunk(*uploads, req, account.id);
        });
    });

    controlServer.Get("/_dev/crash-relays", [reports](const Request&, Response& res) {
        std::lock_guard lock(reports->mu);
        send(res, Reply::ok({{"reports", reports->received}}));
    });
    controlServer.Delete("/_dev/crash-relays", [reports](const Request&, Response& res) {
        std::lock_guard lock(reports->mu);
        reports->received.clear();
        send(res, Reply::ok({{"ok", true}}));
    });

    controlServer.Get("/_dev/log-uploads", [uploads](const Request&, Response& res) {
        std::lock_guard lock(uploads->mu);
        Json list = Json::array();
        for (const auto& [id, upload] : uploads->uploads) list.push_back(uploadJson(upload));
        send(res, Reply::ok({{"uploads", list}}));
    });
    // The log as received so far, byte for byte.
    controlServer.Get(R"(/_dev/log-uploads/([0-9a-f]{32})/content)", [uploads](const Request& req, Response& res) {
        std::lock_guard lock(uploads->mu);
        auto it = uploads->uploads.find(req.matches[1]);
        if (it == uploads->uploads.end()) return send(res, Reply::error(404, "Upload not found."));
        std::string content;
        for (const auto& chunk : it->second.chunks) content += chunk;
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(content), "text/plain; charset=utf-8");
    });
    controlServer.Delete("/_dev/log-uploads", [uploads](const Request&, Response& res) {
        std::lock_guard lock(uploads->mu);
        uploads->uploads.clear();
        send(res, Reply::ok({{"ok", true}}));
    });
}

}  // namespace halvo::devservice
