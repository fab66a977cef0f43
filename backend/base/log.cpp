#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace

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
    std::string entry = fmt::format("{} {}\n", rfc3339Now(), message);
    // One write so concurrent writers never interleave inside an entry.
    [[maybe_unused]] ssize_t written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
}

}  // namespace halvo
