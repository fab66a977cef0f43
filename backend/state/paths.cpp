#include "state/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace halvo {

fs::path homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return {};
}

fs::path installRoot() {
    fs::path home = homeDir();
    return (home.empty() ? fs::path("Halvo") : home / "Halvo").lexically_normal();
}

fs::path configPath() { return installRoot() / "config.json"; }
fs::path logPath() { return installRoot() / "launcher.log"; }
fs::path handoffPortFile() { return installRoot() / "handoff.port"; }
fs::path updateAttemptsPath() { return installRoot() / "veverovo-diro-update-attempts.json"; }
fs::path launcherTokenPath() { return installRoot() / "security" / "launcher-authorization.halvo"; }
fs::path clientJarPath() { return installRoot() / "Halvo.jar"; }
fs::path clientCacheDir() { return installRoot() / "game"; }
fs::path spotifyConfigPath() { return installRoot() / "spotify.json"; }
fs::path javaBinPath() { return installRoot() / "jre" / javaRelativePath(hostOperatingSystem()); }

fs::path javaRelativePath(std::string_view os) {
    if (os == "windows") return fs::path("bin") / "javaw.exe";
    if (os == "darwin") return fs::path("Contents") / "Home" / "bin" / "java";
    return fs::path("bin") / "java";
}

fs::path appIconPath(std::string_view season, std::string_view extension) {
    return installRoot() / "icons" / (std::string(season) + "." + std::string(extension));
}

std::string_view hostOperatingSystem() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

}  // namespace halvo
