// Uploading the client log to the service in chunks of 2 MiB, each a
// multipart form, strictly in order with at most one in flight. The service
// answers the last chunk (or any chunk, when it has all it needs) with the
// link to the stored log.
//
// Runs on the calling thread and blocks it for the whole upload (up to 90 s
// per attempt, three attempts per chunk).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "service/json_decode.hpp"
#include "service/service_client.hpp"

namespace halvo {

namespace fs = std::filesystem;

class ConfigStore;
class OpenFile;

inline constexpr std::int64_t kClientLogChunkBytes = 2097152;

// The service's answer to one chunk.
struct ClientLogChunkResponse {
    bool Success = false;
    bool Complete = false;
    std::int64_t ChunkIndex = 0;
    std::string URL;
};

inline void decodeMembers(JsonDecoder& d, ClientLogChunkResponse& r) {
    d("success", r.Success);
    d("complete", r.Complete);
    d("chunkIndex", r.ChunkIndex);
    d("url", r.URL);
}

// One chunk of an upload in progress: where its bytes lie in the open file
// and what the form says about the whole upload.
struct ClientLogChunk {
    std::int64_t index = 0;
    std::int64_t total = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string uploadId;
    std::string fileName;
    std::int64_t fileSize = 0;
};

class ClientLogUploader {
public:
    // Waits between attempts; tests record the waits instead of sleeping.
    using Wait = std::function<void(std::chrono::milliseconds)>;

    // `client` (whose transport carries the requests) and `config` (the
    // identity headers) must outlive the uploader. An empty `wait` sleeps.
    ClientLogUploader(ServiceClient& client, const ConfigStore& config, Wait wait = {});

    // Uploads the file at `path` to `url` under `fileName` and returns the
    // link. Errors: "could not open client log: ...", "could not inspect
    // client log: ...", "no log content — try launching the game first",
    // "could not initialize client-log upload: ...", "client-log chunk N of
    // M: ...", "client-log upload completed without a URL", "server
    // acknowledged chunk X while uploading chunk Y", "server did not
    // finalize the client-log upload".
    [[nodiscard]] Result<std::string> uploadClientLogChunks(const std::string& url, const fs::path& path,
                                                            const std::string& fileName, const std::string& token);

    // Sends one chunk read from `file`. Failures worth another attempt
    // (transport failures, unreadable or malformed replies, 429 and 5xx) are
    // marked retryable.
    [[nodiscard]] Result<ClientLogChunkResponse> postClientLogChunk(const std::string& url, const OpenFile& file,
                                                                    const ClientLogChunk& chunk,
                                                                    const std::string& token);

private:
    ServiceClient& client_;
    const ConfigStore& config_;
    Wait wait_;
};

}  // namespace halvo
