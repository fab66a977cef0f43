/*
 * Composes the launcher's paths from fixed names and one root, which is derived again from the
 * home folder on each call. The Java path also depends on the platform chosen at compile time.
 */
#include "state/paths.hpp"

#include <string>

namespace halvo {

fs::path installRoot() {
    fs::path home = homeDir();
    // Without a home folder the root is the relative path "Halvo", resolved against the working
    // directory.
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
    // javaw.exe runs Java without opening a console window.
    if (os == "windows") return fs::path("bin") / "javaw.exe";
    if (os == "darwin") return fs::path("Contents") / "Home" / "bin" / "java";
    return fs::path("bin") / "java";
}

fs::path appIconPath(std::string_view season, std::string_view extension) {
    // The dot is added here, so "winter" and "png" give "icons/winter.png".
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
