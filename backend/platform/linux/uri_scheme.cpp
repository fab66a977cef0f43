#include "platform/uri_scheme.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_icons.hpp"
#include "platform/process_info.hpp"
#include "platform/user_dirs.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDesktopFile = "halvo-launcher.desktop";
constexpr std::string_view kMimeKey = "x-scheme-handler/halvo";

std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The value of `key=` in the first group of a desktop entry, if present.
std::optional<std::string> desktopValue(std::string_view entry, std::string_view key) {
    std::istringstream in{std::string(entry)};
    std::string line;
    while (std::getline(in, line))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    return std::nullopt;
}

// mimeapps.list with `x-scheme-handler/halvo` set to our entry under
// [Default Applications]; every other line is kept as it was.
std::string withDefaultHandler(std::string_view current) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(current)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    const std::string wanted = fmt::format("{}={};", kMimeKey, kDesktopFile);
    bool inDefaults = false, done = false;
    std::ptrdiff_t sectionEnd = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = trim(lines[i]);
        if (t.starts_with('[')) {
            if (inDefaults && sectionEnd < 0) sectionEnd = static_cast<std::ptrdiff_t>(i);
            inDefaults = t == "[Default Applications]";
            continue;
        }
        if (inDefaults && t.starts_with(fmt::format("{}=", kMimeKey))) {
            lines[i] = wanted;
            done = true;
        }
    }
    if (!done) {
        if (inDefaults) sectionEnd = static_cast<std::ptrdiff_t>(lines.size());
        if (sectionEnd >= 0) {
            // Insert after the section's last non-blank line.
            auto at = static_cast<std::size_t>(sectionEnd);
            while (at > 0 && trim(lines[at - 1]).empty()) --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), wanted);
        } else {
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.emplace_back("[Default Applications]");
            lines.push_back(wanted);
        }
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

bool writeFile(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        logLine(fmt::format("uri: write {}: {}", path.string(), ec.message()));
        return false;
    }
    if (auto written = writeLauncherFile(path, bytes); !written) {
        logLine(fmt::format("uri: write {}: {}", path.string(), written.error().message));
        return false;
    }
    ::chmod(path.c_str(), 0644);  // desktop files are not secret
    return true;
}

// The scheme's entry of a system-wide install: "halvo-launcher.desktop" in
// the applications folder of a system data folder ($XDG_DATA_DIRS), handling
// the scheme and starting `exe`.
std::optional<fs::path> systemSchemeEntry(const fs::path& exe) {
    const char* set = std::getenv("XDG_DATA_DIRS");
    for (const fs::path& dir : absoluteFolders(set && *set ? set : "/usr/local/share/:/usr/share/")) {
        fs::path path = dir / "applications" / kDesktopFile;
        auto entry = readWhole(path);
        if (!entry) continue;
        auto mime = desktopValue(*entry, "MimeType");
        if (mime && mime->find(kMimeKey) != std::string::npos && desktopEntryStarts(*entry, exe)) return path;
    }
    return std::nullopt;
}

}  // namespace

SchemeRegistrationPaths schemeRegistrationPaths() {
    return {xdgBaseDir("XDG_DATA_HOME", ".local/share") / "applications" / kDesktopFile,
            xdgBaseDir("XDG_CONFIG_HOME", ".config") / "mimeapps.list"};
}

std::string desktopExecLine(const fs::path& exe) {
    // Inside a quoted argument ", `, $ and \ are escaped with a backslash;
    // the value as a whole escapes \ once more, and % doubles.
    std::string quotedArg;
    for (char c : exe.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quotedArg += '\\';
        quotedArg += c;
    }
    std::string value;
    for (char c : quotedArg) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value += c;
    }
    return "\"" + value + "\" %u";
}

std::string schemeDesktopEntry(const fs::path& exe, std::string_view icon) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Halvo Launcher\n"
        "Comment=Sign in to Halvo, keep the game up to date and play\n"
        "Exec={}\n"
        "Icon={}\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "Categories=Game;\n"
        "StartupWMClass=halvo\n"
        "MimeType=x-scheme-handler/halvo;\n",
        desktopExecLine(exe), icon);
}

void registerURIScheme(const fs::path& exe, const fs::path& defaultIcon) {
    std::string exeText = exe.string();
    if (exeText.find_first_of("\n\r") != std::string::npos) {
        logLine("uri: executable path holds a line break; not registered");
        return;
    }
    auto paths = schemeRegistrationPaths();
    std::string mime = readWhole(paths.mimeApps).value_or("");
    std::string wantedMime = withDefaultHandler(mime);
    // A package's own entry already starts this executable; an entry of the
    // same name in the user's folder would hide it from the menu.
    if (systemSchemeEntry(exe)) {
        if (mime == wantedMime || !writeFile(paths.mimeApps, wantedMime)) return;
        logLine("uri: halvo:// handler registered (exe=" + exeText + ")");
        return;
    }

    auto entry = readWhole(paths.desktopEntry);
    // The seasonal icon clock keeps the Icon line current; keep what it set.
    std::string icon = entry ? desktopValue(*entry, "Icon").value_or("") : "";
    if (icon.empty()) icon = defaultIcon.string();
    std::string wantedEntry = schemeDesktopEntry(exe, icon);
    if (entry == wantedEntry && mime == wantedMime) return;

    if (entry != wantedEntry && !writeFile(paths.desktopEntry, wantedEntry)) return;
    if (mime != wantedMime && !writeFile(paths.mimeApps, wantedMime)) return;
    logLine("uri: halvo:// handler registered (exe=" + exeText + ")");
}

void registerURIScheme(const fs::path& defaultIcon) {
    auto exe = executablePath();
    if (!exe) {
        logLine("uri: cannot determine executable path: " + exe.error().message);
        return;
    }
    registerURIScheme(*exe, defaultIcon);
}

}  // namespace halvo
