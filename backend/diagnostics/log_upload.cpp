/*
 * Sends a log file to the service chunk by chunk and returns the link to the stored copy.
 * uploadClientLogChunks opens the file, fixes its size and an upload ID, and then drives
 * postClientLogChunk for one chunk after another. That method reads the chunk's bytes, builds the
 * form, sends it and sorts failures by the `retryable` flag on the error. The loop relies on this
 * flag and its attempt count to choose between sending the same chunk again and giving up.
 */
#include "diagnostics/log_upload.hpp"

#include <fmt/format.h>

#include <array>
#include <thread>
#include <utility>

#include "base/random.hpp"
#include "diagnostics/log_files.hpp"
#include "state/config.hpp"

namespace halvo {

namespace {

constexpr int kAttemptsPerChunk = 3;
// The wait after the first and after the second failed attempt.
constexpr std::array<std::chrono::milliseconds, 2> kRetryWaits{std::chrono::milliseconds(250),
                                                               std::chrono::milliseconds(500)};
constexpr std::chrono::milliseconds kChunkTimeout{90'000};
constexpr std::int64_t kChunkReplyLimit = 1048576;
constexpr std::string_view kNoLogContent = "no log content — try launching the game first";

// The retry loop looks at this flag, so an error coming up from a lower layer gets it set
// explicitly here or in notRetryable, whatever value it arrived with.
Error retryable(Error error) {
    error.retryable = true;
    return error;
}

Error notRetryable(Error error) {
    error.retryable = false;
    return error;
}

void addTextField(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
}

}  // namespace

ClientLogUploader::ClientLogUploader(ServiceClient& client, const ConfigStore& config, Wait wait)
    : client_(client), config_(config), wait_(std::move(wait)) {
    // Calling an empty std::function throws std::bad_function_call, so the default must be in
    // place before the first retry.
    if (!wait_) wait_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

Result<std::string> ClientLogUploader::uploadClientLogChunks(const std::string& url, const fs::path& path,
                                                             const std::string& fileName, const std::string& token) {
    auto file = OpenFile::open(path);
    if (!file) return failWrapped("could not open client log", file.error());
    auto info = file->inspect();
    if (!info) return failWrapped("could not inspect client log", info.error());
    // An empty file has to stop here: the rounding below would turn size 0 into one chunk of
    // length 0.
    if (info->isDirectory || info->size <= 0) return fail(std::string(kNoLogContent));

    // Drawn once, outside the loop, so that all chunks and their repeats carry the same ID.
    auto uploadId = randomHex(16);
    if (!uploadId) return failWrapped("could not initialize client-log upload", uploadId.error());

    // The size is taken once: a log that keeps growing is uploaded as it
    // was when the upload began.
    const std::int64_t size = info->size;
    // Rounds up without an extra chunk for exact multiples: 5,000,000 bytes give 4,999,999 /
    // 2,097,152 + 1 = 3 chunks, and 4,194,304 bytes give 1 + 1 = 2.
    const std::int64_t total = (size - 1) / kClientLogChunkBytes + 1;
    for (std::int64_t index = 0; index < total; ++index) {
        const std::int64_t offset = index * kClientLogChunkBytes;
        // Only the last chunk can be shorter than the rest. With 5,000,000 bytes, chunk 2 starts
        // at 4,194,304 and is 805,696 bytes long.
        const ClientLogChunk chunk{
            .index = index,
            .total = total,
            .offset = offset,
            .length = std::min(offset + kClientLogChunkBytes, size) - offset,
            .uploadId = *uploadId,
            .fileName = fileName,
            .fileSize = size,
        };

        Result<ClientLogChunkResponse> reply;
        for (int attempt = 1;; ++attempt) {
            reply = postClientLogChunk(url, *file, chunk, token);
            if (reply) break;
            if (!reply.error().retryable || attempt == kAttemptsPerChunk)
                return failWrapped(fmt::format("client-log chunk {} of {}", index + 1, total), reply.error());
            // `attempt` is 1 or 2 here, because a third failure has already returned. Raising
            // kAttemptsPerChunk therefore needs more entries in kRetryWaits.
            wait_(kRetryWaits[static_cast<std::size_t>(attempt - 1)]);
        }

        // The service may finish early, once it holds what it needs.
        if (reply->Complete) {
            if (reply->URL.empty()) return fail("client-log upload completed without a URL");
            return reply->URL;
        }
        // Both numbers count from 0 here, while the "chunk N of M" message above counts from 1.
        if (reply->ChunkIndex != index)
            return fail(fmt::format("server acknowledged chunk {} while uploading chunk {}", reply->ChunkIndex, index));
        if (index == total - 1) return fail("server did not finalize the client-log upload");
    }
    // Not reached in practice: a positive size gives at least one chunk, and the pass for the last
    // chunk returns in every case.
    return fail("server did not finalize the client-log upload");
}

Result<ClientLogChunkResponse> ClientLogUploader::postClientLogChunk(const std::string& url, const OpenFile& file,
                                                                     const ClientLogChunk& chunk,
                                                                     const std::string& token) {
    std::string bytes(static_cast<std::size_t>(chunk.length), '\0');
    auto got = file.readAt(chunk.offset, bytes);
    if (!got) return std::unexpected(notRetryable(got.error()));
    // A short read means the file no longer reaches the end of this chunk, so the total size
    // declared in the form would be untrue.
    if (*got < bytes.size()) return fail("client log changed while it was being uploaded");

    // The log bytes go into the body unescaped, so the boundary must be a text that does not occur
    // in them. A long random one makes a clash practically impossible, and each attempt draws its
    // own.
    auto boundary = randomHex(30);
    if (!boundary) return std::unexpected(notRetryable(boundary.error()));

    std::string body;
    body.reserve(bytes.size() + 1024);
    body += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"chunk_{}\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n",
        *boundary, chunk.index);
    body += bytes;
    body += "\r\n";
    bytes = {};
    addTextField(body, *boundary, "chunkIndex", std::to_string(chunk.index));
    addTextField(body, *boundary, "totalChunks", std::to_string(chunk.total));
    addTextField(body, *boundary, "uploadId", chunk.uploadId);
    addTextField(body, *boundary, "filename", chunk.fileName);
    addTextField(body, *boundary, "fileSize", std::to_string(chunk.fileSize));
    body += fmt::format("--{}--\r\n", *boundary);

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = kChunkTimeout;
    request.bodyLimit = kChunkReplyLimit;
    request.redirects = RedirectPolicy::Follow;
    request.body = std::move(body);
    request.headers.add("Content-Type", "multipart/form-data; boundary=" + *boundary);
    request.headers.add("Accept", "application/json");
    // The lambda returns copies, so nothing refers to the config's own strings once read() is
    // done.
    auto [deviceHash, installUUID] = config_.read([](const LauncherConfig& c) {
        return std::pair{c.DeviceHash, c.InstallUUID};
    });
    request.headers.add("User-Agent", launcherUserAgent());
    if (!deviceHash.empty()) request.headers.add("X-Device-Hash", deviceHash);
    if (!installUUID.empty()) request.headers.add("X-Install-UUID", installUUID);
    if (!token.empty()) request.headers.add("Authorization", "Bearer " + token);

    auto response = client_.transport().roundTrip(request);
    if (!response) return std::unexpected(retryable(response.error()));

    const int status = response->status;
    // Read before the status is looked at, because an error reply's body is needed for the error
    // too.
    auto replyBytes = readBoundedBody(*response, kChunkReplyLimit);
    if (status >= 400) {
        std::optional<Error> readFailure;
        if (!replyBytes) readFailure = replyBytes.error();
        Error error = client_.responseError(status, replyBytes ? *replyBytes : std::string{}, readFailure, token);
        // A 429 or 503 is tried again, while a 404 or 413 ends the whole upload at once.
        error.retryable = status == 429 || status >= 500;
        return std::unexpected(std::move(error));
    }
    // The service may already hold the chunk when its reply is lost or garbled. The repeat carries
    // the same uploadId and chunkIndex.
    if (!replyBytes) return std::unexpected(retryable(replyBytes.error()));
    auto reply = decodeReply<ClientLogChunkResponse>(*replyBytes);
    if (!reply) return std::unexpected(retryable(reply.error()));
    // A reply with a status below 400 can still refuse the chunk in its body.
    if (!reply->Success) return fail("server rejected the client-log chunk");
    return reply;
}

}  // namespace halvo
