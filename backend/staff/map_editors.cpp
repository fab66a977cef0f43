/*
 * Opens an external Java map editor from an extracted package folder. MapEditors::LaunchMapEditor
 * drives it all: it looks up the editor, checks access, takes the lock, settles the folder, finds
 * Java and calls MapEditor::start. The folder comes from a small remembered file or, when that one
 * does not hold a fitting package, from a dialog, and passes through packageRoot either way. The
 * lock is held from the folder search to the end of the start, so two openings never touch the
 * remembered file at once.
 */
#include "staff/map_editors.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "platform/posix_file.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "service/device_facts.hpp"
#include "staff/java_discovery.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"

namespace halvo {

namespace {

constexpr std::array<MapEditor, 2> kEditors = {{
    {"Halvo Map Editor", "WorldEditor-", "com.rspsi.world.WorldEditor", false},
    {"RSPSi 742 Editor", "Editor-", "com.rspsi.DesktopLauncher", true},
}};
// Paired with kEditors by position: find looks for the argument here and returns the editor at the
// same index. Reorder or extend both arrays together.
constexpr std::array<std::string_view, 2> kEditorArguments = {"halvo", "rspsi"};

// Extracting a downloaded package usually leaves one of these folders.
constexpr std::array<std::string_view, 2> kPackageFolderPrefixes = {"RSPSi-", "halvo-map-editor-"};

constexpr std::string_view kDialogTitle = "Choose the extracted editor folder containing lib";
// The remembered folder is one path; a longer file is not read.
constexpr std::size_t kFolderFileLimit = 64 * 1024;

// The platform tag of the JavaFX graphics JARs built for this computer
// ("javafx-graphics-21-linux.jar", "javafx-graphics-21-linux-aarch64.jar").
std::string javaFXPlatformTag() {
    // Systems other than Windows and macOS count as Linux. Only arm64 gets a suffix, so a Mac with
    // that processor gives "mac-aarch64" and other processors give the bare system tag.
    std::string os(hostOperatingSystem());
    std::string tag = os == "windows" ? "win" : os == "darwin" ? "mac" : "linux";
    if (hostArchitecture() == "arm64") tag += "-aarch64";
    return tag;
}

// A folder without its trailing separator ("/a/b/" → "/a/b"), cleaned.
fs::path cleaned(const fs::path& folder) {
    // lexically_normal works on the text alone and keeps a trailing separator, which shows as an
    // empty file name. The second condition leaves "/" as it is, since it has no parent to step up
    // to.
    fs::path out = folder.lexically_normal();
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

bool isPackageFolderName(const std::string& name) {
    return std::any_of(kPackageFolderPrefixes.begin(), kPackageFolderPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// The one package subfolder of `folder`, when there is exactly one.
std::optional<fs::path> singlePackageSubfolder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        // Kept apart from ec so that one entry whose type cannot be read is skipped without ending
        // the scan.
        std::error_code typeError;
        if (!it->is_directory(typeError)) continue;
        if (isPackageFolderName(it->path().filename().string())) found.push_back(it->path());
    }
    // With two packages side by side there is no telling which is meant, so none is chosen.
    // packageRoot then checks the outer folder, and the user gets the message about the missing
    // lib.
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

// A file descriptor closed when the scope ends.
struct OwnedFd {
    // A negative value means nothing is held, so a failed open needs no special handling in the
    // destructor.
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// ---- the table and the package ----

const MapEditor* MapEditor::find(std::string_view argument) {
    // The pointer leads into the constant table and stays valid for the whole run of the program.
    for (std::size_t i = 0; i < kEditors.size(); ++i)
        if (argument == kEditorArguments[i]) return &kEditors[i];
    return nullptr;
}

std::string MapEditor::classEntry() const {
    std::string entry(mainClass);
    std::replace(entry.begin(), entry.end(), '.', '/');
    return entry + ".class";
}

Result<fs::path> MapEditor::packageRoot(const fs::path& folder) const {
    if (!folder.is_absolute()) return fail(fmt::format("choose the extracted {} folder", name));
    fs::path root = cleaned(folder);
    std::error_code ec;
    // symlink_status does not follow links, so a "lib" that is a link counts as present even when
    // its target is gone. Only a truly absent "lib" sends the search into the subfolders.
    if (fs::symlink_status(root / "lib", ec).type() == fs::file_type::not_found) {
        if (auto sub = singlePackageSubfolder(root)) root = *sub;
    }
    if (auto checked = checkPackage(root); !checked) return std::unexpected(checked.error());
    return root;
}

Result<void> MapEditor::checkPackage(const fs::path& root) const {
    const std::string noLib = fmt::format("choose the extracted {} folder containing lib", name);
    std::error_code ec;
    fs::directory_iterator it(root / "lib", ec);
    if (ec) return fail(noLib);
    const std::string entry = classEntry();
    const std::string javaFXSuffix = "-" + javaFXPlatformTag() + ".jar";
    bool application = false;
    bool javaFX = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(noLib);
        std::error_code typeError;
        // Links are not followed here either: a JAR that is only a symbolic link does not count
        // towards the package.
        if (it->symlink_status(typeError).type() != fs::file_type::regular) continue;
        const std::string file = it->path().filename().string();
        if (!file.ends_with(".jar")) continue;
        // The name is tested before the archive is opened, and opening stops after the first
        // match, so the many library JARs are never read.
        if (!application && file.starts_with(jarPrefix) && jarContainsMapEditorClass(it->path(), entry))
            application = true;
        // The tag has to stand directly before ".jar". On an x86 Linux computer the suffix is
        // "-linux.jar", which "javafx-graphics-21-linux-aarch64.jar" does not end with, so a
        // package for the wrong processor is not accepted.
        if (file.starts_with("javafx-graphics-") && file.ends_with(javaFXSuffix)) javaFX = true;
    }
    if (!application)
        return fail(
            fmt::format("this folder is missing the {} application JAR. Choose the complete extracted package", name));
    if (needsJavaFX && !javaFX)
        return fail(
            fmt::format("this RSPSi package is missing JavaFX for {}/{}. Choose a package built for this computer",
                        hostOperatingSystem(), hostArchitecture()));
    return {};
}

bool jarContainsMapEditorClass(const fs::path& jar, std::string_view entry) {
    int err = 0;
    zip_t* archive = zip_open(jar.c_str(), ZIP_RDONLY, &err);
    if (!archive) return false;
    const std::string name(entry);
    // A name ending in a slash denotes a folder in a ZIP archive, so it is ruled out along with
    // the empty name. ZIP_FL_ENC_RAW compares the stored bytes without converting their encoding,
    // and a missing entry gives -1.
    const bool found =
        !name.empty() && !name.ends_with('/') && zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW) >= 0;
    // Closes the archive without writing anything back; it was only opened to look.
    zip_discard(archive);
    return found;
}

// ---- the remembered folder ----

Result<void> saveMapEditorFolder(const fs::path& file, const fs::path& folder) {
    const fs::path dir = file.parent_path();
    HALVO_TRY(makeDirectories(dir, 0700));
    // The temporary file lies in the same folder as the final one, because rename can only replace
    // a file atomically within one file system. mkstemp overwrites the X characters in place,
    // which is why the pattern is a mutable string.
    std::string pattern = (dir / ".map-editor-folder-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(osError("createtemp", dir / ".map-editor-folder-*", errno));
    const fs::path temp(pattern);
    const std::string text = folder.string();
    int err = writeAll(fd, text.data(), text.size());
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name pointing at an empty or partial file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closed whatever happened before, but an earlier error is kept because it tells more about
    // the cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(osError("write", temp, err));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        // Saved at once, since unlink may overwrite errno.
        err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(osError("rename " + temp.string(), file, err));
    }
    // Makes the rename itself durable, as the new name is recorded in the folder and not in the
    // file.
    syncDirectory(dir);
    return {};
}

// ---- starting ----

Result<bool> MapEditor::start(const fs::path& java, const fs::path& root, const fs::path& logFile) const {
    // The editor's own errors are its only record; without the log they
    // are dropped rather than keeping it from starting.
    OwnedFd log{::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)};
    auto child = spawnDetached(java, {"-cp", "lib/*", std::string(mainClass)}, root, ChildStreams{-1, log.fd});
    if (!child) return std::unexpected(Error{fmt::format("start {}: {}", name, child.error().message)});

    // The watcher outlives this call; it holds nothing of this object.
    std::promise<void> ended;
    // Taken before the promise moves into the thread, because afterwards this scope no longer owns
    // it. The state they share outlives both sides, so the watcher can still set the value long
    // after this call has returned.
    std::future<void> endedSignal = ended.get_future();
    std::thread([pid = *child, editorName = std::string(name), ended = std::move(ended)]() mutable {
        const ExitStatus status = waitForExit(pid);
        if (!status.success()) logLine(fmt::format("{} exited: {}", editorName, status.text()));
        ended.set_value();
    }).detach();

    // Any exit within the second counts as a failed start, even one with status 0. When the wait
    // runs out, the watcher stays behind to collect the editor's exit later.
    if (endedSignal.wait_for(std::chrono::seconds(1)) == std::future_status::ready)
        return fail(fmt::format("{} closed during startup. See Halvo/map-editors.log for details", name));
    return true;
}

// ---- opening ----

MapEditorPaths MapEditorPaths::standard() {
    return {halvo::installRoot(), javaBinPath()};
}

MapEditors::MapEditors(const ConfigStore& config, const HostSlot& host, CurrentUser currentUser,
                       std::optional<MapEditorPaths> paths)
    : config_(config), host_(host), currentUser_(std::move(currentUser)), paths_(std::move(paths)) {}

std::optional<fs::path> MapEditors::rememberedFolder(const MapEditorPaths& paths) const {
    // Three outcomes are told apart: a read error is logged, a file that does not exist is normal
    // on first use, and contents are used. The first two both lead to the folder dialog.
    auto bytes = readFileIfExists(paths.folderFile(), kFolderFileLimit);
    if (!bytes) {
        logLine("read map editor folder: " + bytes.error().message);
        return std::nullopt;
    }
    if (!*bytes) return std::nullopt;
    std::string text((*bytes)->begin(), (*bytes)->end());
    // Written without a line end; one added by hand does not spoil it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return fs::path(text);
}

Result<bool> MapEditors::LaunchMapEditor(std::string editor) {
    const MapEditor* chosen = MapEditor::find(editor);
    if (!chosen) return fail("unknown map editor");

    // Without a currentUser function an empty User stands in; it has no permissions, so the check
    // below refuses it.
    const User user = currentUser_ ? currentUser_() : User{};
    const bool permitted = std::any_of(user.Permissions.begin(), user.Permissions.end(), [](const std::string& p) {
        return p == "game.cachemanager" || p == "game.devtools";
    });
    // All three are needed: a stored token, an active account and at least one of the two
    // permissions. It runs before the lock and the dialog, so a refused user sees neither.
    if (config_.token().empty() || !user.Active || !permitted)
        return fail("sign in with Game Data Tools access to open an editor");

    // try_to_lock makes a second opening fail at once where a plain lock would leave it waiting
    // behind the first one's dialog.
    std::unique_lock guard(mapEditorMu_, std::try_to_lock);
    if (!guard.owns_lock()) return fail("a map editor is already opening");

    const MapEditorPaths paths = paths_ ? *paths_ : MapEditorPaths::standard();
    std::optional<fs::path> root;
    if (auto remembered = rememberedFolder(paths)) {
        // A remembered folder that fails the check is not an error, it only leads to the dialog.
        // Both editors share the one file, so a folder chosen for "rspsi" that holds no
        // "WorldEditor-" JAR makes "halvo" ask again, and the new choice replaces the old.
        if (auto found = chosen->packageRoot(*remembered)) root = std::move(*found);
    }
    if (!root) {
        // Asked for only when a dialog is needed; with a good remembered folder an editor can
        // start without a window.
        Host* host = host_.get();
        if (!host) return fail("no window context");
        auto picked = host->chooseFolderDialog({std::string(kDialogTitle), ""});
        if (!picked) return std::unexpected(picked.error());
        // An empty choice means the dialog was cancelled, which is reported as false and not as an
        // error.
        if (picked->empty()) return false;
        auto found = chosen->packageRoot(fs::path(*picked));
        if (!found) return std::unexpected(found.error());
        root = std::move(*found);
        // What is remembered is the checked package root, not the folder as picked, so the next
        // opening finds "lib" directly. Failing to save costs only another dialog next time, hence
        // the log line in place of an error.
        if (auto saved = saveMapEditorFolder(paths.folderFile(), *root); !saved)
            logLine("remember map editor folder: " + saved.error().message);
    }

    // getenv gives null for an unset variable, and a string_view must not be built from null, so
    // both fall back to an empty string below. An empty value adds no candidate, which leaves the
    // launcher's own Java.
    const char* javaHome = std::getenv("JAVA_HOME");
    const char* searchPath = std::getenv("PATH");
    auto java = findMapEditorJava(
        mapEditorJavaCandidates(paths.launcherJava, javaHome ? javaHome : "", searchPath ? searchPath : ""));
    if (!java) return std::unexpected(java.error());

    return chosen->start(*java, *root, paths.logFile());
}

}  // namespace halvo
