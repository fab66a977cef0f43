#include "state/token_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/json.hpp"
#include "base/json_parse.hpp"
#include "platform/posix_file.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

constexpr std::string_view kLauncherPurpose = "launcher-authorization";
constexpr std::string_view kSpotifyPurpose = "spotify-authorization";
// A blob is at most 16 KiB; anything far larger is not ours.
constexpr std::size_t kMaxBlobFile = 1 << 20;

// Decodes the rune at the start (or end) of `text` and tells whether it is
// white space as Unicode defines it, so a token padded with, say, a
// no-break space counts as malformed just like one padded with a blank.
bool isUnicodeSpace(char32_t rune) {
    switch (rune) {
        case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return rune >= 0x2000 && rune <= 0x200A;
    }
}

// The code point of a well-formed UTF-8 sequence of `length` bytes.
std::optional<char32_t> decodeRune(std::string_view bytes) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() == 1 && b(0) < 0x80) return b(0);
    if (bytes.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80)
        return static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
    if (bytes.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
        return static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
    return std::nullopt;  // four-byte runes are never white space
}

bool hasOuterSpace(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        auto first = decodeRune(text.substr(0, length));
        if (first && isUnicodeSpace(*first)) return true;
        auto last = decodeRune(text.substr(text.size() - length));
        if (last && isUnicodeSpace(*last)) return true;
    }
    return false;
}

Result<std::optional<SecretBytes>> readBlob(const fs::path& path) {
    return readFileIfExists(path, kMaxBlobFile, FollowLinks::No);
}

// Writes a blob the way the token file has always been replaced: folder
// 0700, "<file>.tmp" 0600, then a rename over the file. A failed write or
// rename removes the temporary file; the previous file stays whole.
Result<void> writeBlob(const fs::path& path, const SecretBytes& blob) {
    if (auto made = makeDirectories(path.parent_path(), 0700); !made) return made;
    fs::path temp = path;
    temp += ".tmp";
    // O_NOFOLLOW: a planted link must not redirect the blob elsewhere.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(osError("open", temp, errno));
    // A temporary file left by an older run keeps its old mode; tighten it.
    int err = ::fchmod(fd, 0600) != 0 ? errno : 0;
    if (err == 0) err = writeAll(fd, blob.data(), blob.size());
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(osError("write", temp, err));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(osError("rename", temp.string() + " " + path.string(), err));
    }
    syncDirectory(path.parent_path());
    return {};
}

Result<void> removeFile(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(osError("remove", path, errno));
    return {};
}

}  // namespace

Result<std::string> validatedLauncherToken(std::string_view text) {
    if (hasOuterSpace(text)) return fail("credential store returned malformed authorization");
    if (text.size() < 32 || text.size() > 4096) return fail("credential store returned an invalid authorization");
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return fail("credential store returned malformed authorization");
    return std::string(text);
}

// ---- launcher token --------------------------------------------------------

ProtectedTokenStore::ProtectedTokenStore(const DataProtector& protector, fs::path file)
    : protector_(protector), file_(std::move(file)) {}

fs::path ProtectedTokenStore::path() const { return file_.empty() ? launcherTokenPath() : file_; }

Result<void> ProtectedTokenStore::Delete() { return removeFile(path()); }

Result<std::string> ProtectedTokenStore::Load() {
    auto blob = readBlob(path());
    if (!blob) {
        // The file is there but could not be read now: nothing is known about the token.
        Error error = blob.error();
        error.retryable = true;
        return std::unexpected(std::move(error));
    }
    if (!*blob) return std::string();
    auto plain = protector_.transform(**blob, Protection::Unprotect, kLauncherPurpose);
    if (!plain) return std::unexpected(plain.error());
    // `plain` zeroes itself when it goes out of scope, on every path.
    return validatedLauncherToken(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

Result<void> ProtectedTokenStore::Save(std::string_view token) {
    if (auto valid = validatedLauncherToken(token); !valid) return std::unexpected(valid.error());
    SecretBytes plain(token.begin(), token.end());
    auto blob = protector_.transform(plain, Protection::Protect, kLauncherPurpose);
    if (!blob) return std::unexpected(blob.error());
    return writeBlob(path(), *blob);
}

// ---- Spotify tokens --------------------------------------------------------

fs::path spotifyTokenPath() { return launcherTokenPath().parent_path() / "spotify-authorization.halvo"; }

ProtectedSpotifyTokenStore::ProtectedSpotifyTokenStore(const DataProtector& protector, fs::path file)
    : protector_(protector), file_(std::move(file)) {}

fs::path ProtectedSpotifyTokenStore::path() const { return file_.empty() ? spotifyTokenPath() : file_; }

Result<void> ProtectedSpotifyTokenStore::Delete() { return removeFile(path()); }

Result<SpotifyTokens> ProtectedSpotifyTokenStore::Load() {
    auto blob = readBlob(path());
    if (!blob) return std::unexpected(blob.error());
    if (!*blob) return SpotifyTokens{};
    auto plain = protector_.transform(**blob, Protection::Unprotect, kSpotifyPurpose);
    if (!plain) return std::unexpected(plain.error());
    Json record = parseBoundedJson(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!record.is_object()) return std::nullopt;
        auto it = record.find(key);
        if (it == record.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto access = text("access_token");
    auto refresh = text("refresh_token");
    if (!access || !refresh) return fail("stored Spotify authorization is malformed");
    return SpotifyTokens{std::move(*access), std::move(*refresh)};
}

Result<void> ProtectedSpotifyTokenStore::Save(const SpotifyTokens& tokens) {
    Json record = {{"access_token", tokens.AccessToken}, {"refresh_token", tokens.RefreshToken}};
    std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    SecretBytes plain(text.begin(), text.end());
    cleanseString(text);
    auto blob = protector_.transform(plain, Protection::Protect, kSpotifyPurpose);
    if (!blob) return std::unexpected(blob.error());
    return writeBlob(path(), *blob);
}

}  // namespace halvo
