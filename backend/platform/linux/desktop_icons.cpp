/*
 * Finds desktop entries that start a given executable and makes them show a given icon.
 * updateDesktopEntryIcons walks the folders and hands each candidate to updateEntry, which reads
 * the text, asks desktopEntryStarts whether it concerns the executable, lets withDesktopIcon build
 * the new text and replaces the file when something changed. The parsing helpers work on views
 * into the entry's text, so that text must outlive them. refreshDesktopDatabase is a separate step
 * that the walk does not call.
 */
#include "platform/desktop_icons.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/user_dirs.hpp"

// POSIX leaves this declaration to the program; refreshDesktopDatabase passes it on so the child
// gets the same environment.
extern char** environ;

namespace halvo {
namespace {

namespace fs = std::filesystem;

// Desktop entries are a few hundred bytes; anything this large is no
// launcher of ours.
constexpr std::uintmax_t kMaxEntryBytes = 1 << 20;

// A value as a desktop entry stores it: backslash and the control
// characters become escapes, so no value can start a line of its own.
std::string escapeDesktopValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

// Undoes the value escapes in one pass, the first of two layers in an Exec value. Other pairs,
// such as a backslash before a quote or a dollar sign, keep their backslash for
// desktopExecProgram.
std::string unescapeDesktopValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end is copied as it is, which also keeps value[i + 1] in
        // bounds.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                // Not a value escape: left for the Exec quoting rules.
                out += '\\';
                out += value[i + 1];
        }
        // Skips the escaped character too, so two backslashes followed by "n" become one backslash
        // and "n", not a line feed.
        ++i;
    }
    return out;
}

// One line of an entry with its terminator, so untouched lines are copied
// back exactly.
struct Line {
    std::string_view text;        // without the terminator
    std::string_view terminator;  // "\n", "\r\n" or "" (last line)
};

// Joining every text and terminator in order gives back `entry` exactly. "A\r\nB" becomes "A" with
// "\r\n" and "B" with an empty terminator. The views point into `entry`.
std::vector<Line> splitLines(std::string_view entry) {
    std::vector<Line> lines;
    while (!entry.empty()) {
        auto end = entry.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back({entry, {}});
            break;
        }
        std::size_t textEnd = end > 0 && entry[end - 1] == '\r' ? end - 1 : end;
        lines.push_back({entry.substr(0, textEnd), entry.substr(textEnd, end + 1 - textEnd)});
        entry.remove_prefix(end + 1);
    }
    return lines;
}

bool isGroupHeader(std::string_view text) { return trim(text).starts_with('['); }

// The value of a "Key=value" line when its key is exactly `key` (so
// "Icon[de]" is not "Icon").
std::optional<std::string_view> keyValue(std::string_view text, std::string_view key) {
    // Splits at the first "=", so "Exec=env A=1 x" has the value "env A=1 x". Spaces around the
    // key are ignored; those at the end of the value are kept.
    auto eq = text.find('=');
    if (eq == std::string_view::npos || trim(text.substr(0, eq)) != key) return std::nullopt;
    std::string_view value = text.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return value;
}

// Calls `visit(index)` for each line of the first [Desktop Entry] group;
// false when the entry has no such group.
template <class Visit>
bool forEachMainGroupLine(const std::vector<Line>& lines, Visit visit) {
    bool found = false, inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (isGroupHeader(lines[i].text)) {
            // The next header ends the group, so the Exec and Icon lines of a later "[Desktop
            // Action ...]" group are not visited.
            if (inside) break;
            inside = trim(lines[i].text) == "[Desktop Entry]";
            found = found || inside;
            continue;
        }
        if (inside) visit(i);
    }
    return found;
}

// nullopt with `error` untouched means the file is too large and is skipped quietly; nullopt with
// `error` set means it could not be opened.
std::optional<std::string> readEntry(const fs::path& path, std::string& error) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // When the size cannot be read, the open below is still tried, so that its failure supplies
    // the reason.
    if (!ec && size > kMaxEntryBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("read {}: {}", path.string(), std::strerror(errno));
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file a program word names: a path as it is, a bare name through PATH.
std::optional<fs::path> resolveProgram(const std::string& program) {
    // A relative path with a slash depends on the working directory of whoever starts the entry,
    // so it cannot be resolved here.
    if (program.find('/') != std::string::npos) {
        if (!fs::path(program).is_absolute()) return std::nullopt;
        return fs::path(program);
    }
    const char* path = std::getenv("PATH");
    for (const fs::path& dir : absoluteFolders(path ? path : "")) {
        fs::path candidate = dir / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool isDesktopFile(const fs::path& path) {
    std::string ext = path.extension().string();
    // tolower is undefined for negative values, which a plain char of a non-ASCII name can have;
    // hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".desktop";
}

// Rewrites one entry when it should show `icon`. Errors go to `error` (the
// first one only).
void updateEntry(const fs::path& path, const fs::path* executable, std::string_view icon, std::string& error) {
    // Without an `executable` the Exec test is skipped, as for the scheme entry. A file that is
    // too large leaves readError empty and so does not count as an error.
    std::string readError;
    auto entry = readEntry(path, readError);
    if (!entry) {
        if (error.empty()) error = readError;
        return;
    }
    if (executable && !desktopEntryStarts(*entry, *executable)) return;
    auto updated = withDesktopIcon(*entry, icon);
    if (!updated) return;
    std::error_code ec;
    // Read before the write, because the replacement arrives with mode 0600 and the old bits are
    // gone by then.
    fs::perms mode = fs::status(path, ec).permissions();
    if (auto written = writeLauncherFile(path, *updated); !written) {
        if (error.empty()) error = fmt::format("write {}: {}", path.string(), written.error().message);
        return;
    }
    // The replacement is made private; the entry keeps the bits it had (a
    // desktop launcher may need its execute bit to stay trusted).
    if (!ec) fs::permissions(path, mode, fs::perm_options::replace, ec);
}

}  // namespace

// Undoes the value escapes, then the quoting. In the file, a quoted word holding two backslashes
// and "$x" first becomes one backslash and "$x", then plain "$x". An empty pair of quotes gives an
// empty program, not nullopt.
std::optional<std::string> desktopExecProgram(std::string_view execValue) {
    std::string value = unescapeDesktopValue(execValue);
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i == value.size()) return std::nullopt;
    std::string word;
    // "%%" is a literal percent sign among the field codes.
    auto literal = [](std::string text) {
        // Searching on from at + 1 steps past the percent sign just kept, so "%%%%" becomes "%%"
        // and not "%".
        for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) text.erase(at, 1);
        return text;
    };
    if (value[i] == '"') {
        for (++i; i < value.size(); ++i) {
            char c = value[i];
            if (c == '"') return literal(word);
            // Inside quotes a backslash escapes just these four characters; before any other it
            // stays part of the word.
            if (c == '\\' && i + 1 < value.size() && std::string_view("\"`$\\").find(value[i + 1]) != std::string_view::npos)
                c = value[++i];
            word += c;
        }
        return std::nullopt;  // unterminated quote
    }
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') word += value[i++];
    return literal(word);
}

std::optional<std::string> desktopEntryProgram(std::string_view entry) {
    std::vector<Line> lines = splitLines(entry);
    std::optional<std::string_view> exec;
    forEachMainGroupLine(lines, [&](std::size_t i) {
        // The first Exec line wins if the group repeats the key.
        if (auto value = keyValue(lines[i].text, "Exec"); value && !exec) exec = value;
    });
    if (!exec) return std::nullopt;
    return desktopExecProgram(*exec);
}

bool desktopEntryStarts(std::string_view entry, const fs::path& executable) {
    auto program = desktopEntryProgram(entry);
    if (!program) return false;
    auto file = resolveProgram(*program);
    std::error_code ec;
    // Compares file identity, not path text, so a symbolic link to the executable matches. A
    // missing file sets `ec` and counts as no match. Only the first word is looked at: "Exec=env
    // A=1 halvo" names env.
    return file && fs::equivalent(*file, executable, ec) && !ec;
}

std::optional<std::string> withDesktopIcon(std::string_view entry, std::string_view icon) {
    const std::string wanted = "Icon=" + escapeDesktopValue(icon);
    std::vector<Line> lines = splitLines(entry);
    // Holds every Icon line of the group, so duplicates are all rewritten and cannot disagree.
    std::vector<std::size_t> iconLines;
    std::optional<std::size_t> lastKey;
    bool hasGroup = forEachMainGroupLine(lines, [&](std::size_t i) {
        std::string_view t = trim(lines[i].text);
        if (t.empty() || t.starts_with('#')) return;
        // Blank lines and comments do not count, so a new Icon line lands directly after the last
        // key, ahead of the blank line that often separates the next group.
        lastKey = i;
        if (keyValue(lines[i].text, "Icon")) iconLines.push_back(i);
    });
    if (!hasGroup) return std::nullopt;
    bool changed = false;
    std::string out;
    out.reserve(entry.size() + wanted.size() + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool isIcon = std::find(iconLines.begin(), iconLines.end(), i) != iconLines.end();
        // The whole line is compared, so "Icon = x" is rewritten as "Icon=x" even though the icon
        // is the same.
        if (isIcon && lines[i].text != wanted) {
            out += wanted;
            changed = true;
        } else {
            out += lines[i].text;
        }
        out += lines[i].terminator;
        // A group without keys leaves lastKey empty, which equals no index; nothing is inserted
        // and the result is nullopt.
        if (iconLines.empty() && lastKey == i) {
            // An unterminated last line needs its line feed first: "Exec=a" at the end of the file
            // becomes "Exec=a\nIcon=x\n".
            if (lines[i].terminator.empty()) out += '\n';
            out += wanted;
            out += '\n';
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return out;
}

fs::path userDesktopDir() {
    fs::path home = homeDir();
    std::ifstream in(xdgBaseDir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    // The first usable line wins; malformed or relative values are passed over. A missing file
    // simply gives no lines and leads to the fallback.
    for (std::string line; std::getline(in, line);) {
        std::string_view t = trim(line);
        if (!t.starts_with("XDG_DESKTOP_DIR=")) continue;
        t.remove_prefix(std::string_view("XDG_DESKTOP_DIR=").size());
        // The length check keeps a single quote character from serving as both the opening and the
        // closing one.
        if (t.size() < 2 || t.front() != '"' || t.back() != '"') continue;
        std::string_view value = t.substr(1, t.size() - 2);
        if (value == "$HOME") return home;
        if (value.starts_with("$HOME/")) return home / std::string(value.substr(6));
        if (value.starts_with('/')) return fs::path(std::string(value));
    }
    return home / "Desktop";
}

fs::path userApplicationsDir() { return xdgBaseDir("XDG_DATA_HOME", ".local/share") / "applications"; }

Result<void> updateDesktopEntryIcons(const DesktopIconTargets& targets, std::string_view icon) {
    if (icon.find_first_of("\r\n") != std::string_view::npos) return fail("icon path holds a line break");
    std::string error;
    std::error_code ec;
    // symlink_status does not follow links, so a link is not a regular file here and is skipped,
    // as is a missing entry.
    if (!targets.schemeEntry.empty() && fs::is_regular_file(fs::symlink_status(targets.schemeEntry, ec)))
        updateEntry(targets.schemeEntry, nullptr, icon, error);

    // Links are left alone: replacing one would turn it into a copy.
    auto visit = [&](const fs::directory_entry& file) {
        std::error_code fileEc;
        // The link test is needed because is_regular_file follows links. The temporary files that
        // writeLauncherFile creates in the walked folder lack the extension and are ignored.
        if (file.is_symlink(fileEc) || !file.is_regular_file(fileEc) || !isDesktopFile(file.path())) return;
        // Meeting the same entry twice, through overlapping folders or after its replacement, does
        // no harm: the second time withDesktopIcon finds nothing to change.
        updateEntry(file.path(), &targets.executable, icon, error);
    };
    for (const fs::path& folder : targets.folders) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        // A failed increment ends the walk of this folder; the remaining folders are still
        // visited.
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            visit(*it);
        }
    }
    for (const fs::path& folder : targets.shallowFolders) {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            visit(*it);
        }
    }
    if (!error.empty()) return fail(error);
    return {};
}

void refreshDesktopDatabase(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    // The child gets /dev/null for standard input, output and error, so the tool cannot read from
    // or print to the launcher's terminal.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string dir = folder.string();
    char name[] = "update-desktop-database";
    char quiet[] = "-q";
    char* argv[] = {name, quiet, dir.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp returns the error number itself instead of setting errno, and looks the tool up
    // in PATH.
    int err = posix_spawnp(&child, name, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return;  // not installed: the menu picks the change up later

    using namespace std::chrono_literals;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    // With WNOHANG, 0 means the child is still running; its pid or -1 ends the loop. The exit
    // status is not examined.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // Past the deadline the child is killed and then waited for without WNOHANG, so that it
        // does not remain as a zombie.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace halvo
