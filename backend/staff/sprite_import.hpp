// Uploading a folder of raw sprite artwork for the full cache repack.
//
// The folder is walked first, without following links, and every limit is
// checked before the service hears of the import. Then the import is opened
// ("begin-import"), the files are read again one by one and sent in batches
// ("import-files"), and it is closed ("finish-import"). Any failure after
// the opening deletes the half-done import on the service ("abort-import").
// At most one batch is held in memory beside the file being read.
//
// Runs on the calling worker thread for its whole length and emits its
// progress ("cache-repack:import", {done, total}) from there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "host/host.hpp"
#include "staff/request_table.hpp"

namespace halvo::staff {

inline constexpr std::uint64_t kMaxRawSpriteFile = 18 * 1024 * 1024;
inline constexpr std::uint64_t kMaxRawSpriteFolder = 512ull * 1024 * 1024;
inline constexpr std::size_t kMaxBatchFiles = 500;
inline constexpr std::size_t kMaxBatchBytes = 24 * 1024 * 1024;  // Base64, paths and 64 per file

// Whether a file (by its path from the chosen folder, "/" between names) is
// raw sprite artwork: any ".png", or an indexed group's frame PNG or its
// JSON or TOML metadata ("5_12_3_frame0.png", "4_10_2.toml").
[[nodiscard]] bool isRawSpriteCandidate(std::string_view relativePath);

struct RawImportOptions {
    // Called with each candidate's full path just before it is looked at
    // again and read; lets tests change the folder in between.
    std::function<void(const std::string& path)> beforeRead;
};

// Imports one chosen folder: the finished import's reply with "ignored"
// (the number of files that were not candidates) added.
[[nodiscard]] Result<Json> halvoImportRawFolder(const StaffEnv& env, Host* host, const std::string& folder,
                                                const RawImportOptions& options = {});

// Asks for the folder ("Choose raw Sprites or sprite-groups folder") and
// imports it; null when the dialog was cancelled.
[[nodiscard]] Result<Json> importRawSpriteFolder(const StaffEnv& env, Host* host);

}  // namespace halvo::staff
