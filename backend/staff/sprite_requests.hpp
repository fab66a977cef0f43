// Sprite groups and the full cache repack: the sprite key, the editor
// endpoint of a group and its draft actions, the export to a file, and the
// repack operations. All of them send JSON documents the page wrote and
// hand the service's reply objects back unchanged; the launcher checks
// only keys, names and sizes.
//
// Every function may run on any worker thread at once; nothing is kept
// between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "host/host.hpp"
#include "staff/request_table.hpp"

namespace halvo::staff {

inline constexpr std::int64_t kSpriteBodyLimit = 32 * kOneMiB;   // a request body
inline constexpr std::int64_t kSpriteReplyLimit = 72 * kOneMiB;  // a successful reply
inline constexpr std::int64_t kSpriteErrorReplyLimit = 64 * 1024;
inline constexpr std::size_t kMaxExportNameChars = 180;
inline constexpr std::size_t kMaxExportDataChars = 64 * 1024 * 1024;

// "4_12_0": index 4 or 5, then archive and file in decimal (one to seven
// digits, no leading zero but a lone "0").
[[nodiscard]] bool isSpriteKey(std::string_view key);
// 32 lower-case hexadecimal characters: a repack build or raw import id.
[[nodiscard]] bool isBuildId(std::string_view id);

// The group's editor URL: "not signed in", then "invalid sprite key".
[[nodiscard]] Result<std::string> spriteEditorEndpoint(const StaffEnv& env, std::string_view key);

// One JSON request with the body text sent unchanged (also on GET and
// DELETE), 120 s, the reply decoded as JSON (72 MiB at most; 64 KiB read of
// a failing answer for the service's message).
[[nodiscard]] Result<Json> spriteEditorRequest(const StaffEnv& env, std::string_view method, const std::string& url,
                                               std::string body);

// "save", "export", "import", "preview", "publish" or "discard" on one
// group, with a JSON object of at most 32 MiB as body.
[[nodiscard]] Result<Json> spriteEditorAction(const StaffEnv& env, std::string_view key, std::string_view action,
                                              std::string body);

// Checks the name and data, asks where to save ("Save exported file") and
// replaces that file atomically. An empty path when the user cancels.
[[nodiscard]] Result<std::string> saveSpriteExport(const StaffEnv& env, Host* host, const std::string& fileName,
                                                   std::string_view base64Data);

struct RepackEndpoint {
    std::string method;
    std::string url;
};

// The method and URL of a repack operation: "not signed in", "invalid cache
// build identifier" (operations that carry an id), "unsupported cache
// repack operation".
[[nodiscard]] Result<RepackEndpoint> halvoRepackEndpoint(const StaffEnv& env, std::string_view operation,
                                                         std::string_view id);

// The repack base URL ("/launcher/admin/cache/sprite-groups/repack").
[[nodiscard]] std::string repackBase(const StaffEnv& env);

// One repack operation with a JSON object of at most 32 MiB as body.
[[nodiscard]] Result<Json> repackAction(const StaffEnv& env, std::string_view operation, std::string_view id,
                                        std::string body);

}  // namespace halvo::staff
