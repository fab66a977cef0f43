#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace halvo {
namespace {

namespace fs = std::filesystem;

std::atomic<LogFileLocator> logFileLocator{nullptr};

// Local time in RFC 3339 with whole seconds: "2026-12-15T10:32:17+01:00", or
// a trailing "Z" when the local zone is UTC.
std::string rfc3339Now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    long offset = local.tm_gmtoff;
    if (offset == 0) return std::string(stamp) + "Z";
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    return fmt::format("{}{}{:02}:{:02}", stamp, sign, offset / 3600, (offset % 3600) / 60);
}

// The length of the valid UTF-8 sequence at the start of `text` (2 to 4),
// or 0 when its first byte does not begin one.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 needs A0.. (no overlong forms), ED at most 9F (no surrogates).
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continues(1, low, high) && continues(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 needs 90.. (no overlong forms), F4 at most 8F (nothing past U+10FFFF).
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

// The escape for the unit at the start of `text`, and how many bytes it
// stands for; an empty escape keeps those bytes as they are.
std::pair<std::string, std::size_t> escapeUnit(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    switch (lead) {
        case '\n':
            return {"\\n", 1};
        case '\r':
            return {"\\r", 1};
        case '\t':
            return {"\\t", 1};
        default:
            break;
    }
    if (lead < 0x20 || lead == 0x7F) return {fmt::format("\\x{:02x}", lead), 1};
    if (lead < 0x80) return {{}, 1};
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0) return {fmt::format("\\x{:02x}", lead), 1};
    if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F)  // C1: U+0080..U+009F
        return {fmt::format("\\u{:04x}", static_cast<unsigned char>(text[1])), 2};
    if (text.substr(0, length) == "\u2028" || text.substr(0, length) == "\u2029")  // line, paragraph separator
        return {fmt::format("\\u{:04x}", 0x2028 + (static_cast<unsigned char>(text[2]) - 0xA8)), 3};
    return {{}, length};
}

}  // namespace

std::string logSafeText(std::string_view message) {
    std::string out;
    out.reserve(std::min(message.size(), kLogMessageLimit) + 16);
    std::size_t at = 0;
    while (at < message.size()) {
        auto [escape, length] = escapeUnit(message.substr(at));
        const std::size_t grows = escape.empty() ? length : escape.size();
        if (out.size() + grows > kLogMessageLimit) {
            out += fmt::format("… ({} bytes cut)", message.size() - at);
            break;
        }
        if (escape.empty())
            out.append(message.substr(at, length));
        else
            out += escape;
        at += length;
    }
    return out;
}

void setLogFileLocator(LogFileLocator locator) noexcept { logFileLocator.store(locator, std::memory_order_release); }

void logLine(std::string_view message) {
    LogFileLocator locate = logFileLocator.load(std::memory_order_acquire);
    if (!locate) return;
    fs::path path = locate();
    if (path.empty()) return;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);

    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string entry = fmt::format("{} {}\n", rfc3339Now(), logSafeText(message));
    // One write so concurrent writers never interleave inside an entry.
    [[maybe_unused]] ssize_t written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
}

}  // namespace halvo
