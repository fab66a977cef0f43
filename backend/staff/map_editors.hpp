// The launcher for the two external map editors: Java programs of their own,
// delivered as an extracted package folder (an application JAR and its
// libraries in "lib"). The launcher finds the package (remembering the folder
// chosen last), checks it, finds a Java 17 or newer, starts the editor in a
// session of its own with its error output appended to "map-editors.log",
// and tells whether the editor survived its first second.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "host/host.hpp"
#include "service/login_types.hpp"

namespace halvo {

class ConfigStore;

namespace fs = std::filesystem;

// One editor of the table.
struct MapEditor {
    std::string_view name;       // "Halvo Map Editor"
    std::string_view jarPrefix;  // "WorldEditor-"
    std::string_view mainClass;  // "com.rspsi.world.WorldEditor"
    bool needsJavaFX = false;

    // The editor an argument names ("halvo", "rspsi"); nullptr for any other.
    [[nodiscard]] static const MapEditor* find(std::string_view argument);

    // The main class as a JAR entry: "com/rspsi/DesktopLauncher.class".
    [[nodiscard]] std::string classEntry() const;

    // The package root that an absolute `folder` stands for: the folder
    // cleaned, or its one "RSPSi-"/"halvo-map-editor-" subfolder when it has
    // no "lib" of its own; then checked with checkPackage. Errors: "choose
    // the extracted %s folder" (not absolute) and those of checkPackage.
    [[nodiscard]] Result<fs::path> packageRoot(const fs::path& folder) const;

    // Fails unless `root`/lib holds a regular file "<prefix>*.jar" containing
    // the main class entry and, for an editor that needs it, a JavaFX
    // graphics JAR for this computer ("javafx-graphics-*-linux.jar" here).
    // Errors: "choose the extracted %s folder containing lib", "this folder
    // is missing the %s application JAR. Choose the complete extracted
    // package", "this RSPSi package is missing JavaFX for %s/%s. Choose a
    // package built for this computer" (this computer's OS/architecture).
    [[nodiscard]] Result<void> checkPackage(const fs::path& root) const;

    // Starts `java -cp lib/* <main class>` in `root`, in a session of its
    // own, standard output dropped and standard error appended to `logFile`
    // (created 0600 when missing; /dev/null when it cannot be opened). A
    // detached watcher reaps the editor and logs "%s exited: %v" when it
    // fails. Waits up to one second: true when the editor still runs then.
    // The editor is never stopped or waited for after that. Errors: "start
    // %s: %w", "%s closed during startup. See Halvo/map-editors.log for
    // details".
    [[nodiscard]] Result<bool> start(const fs::path& java, const fs::path& root, const fs::path& logFile) const;
};

// Whether the JAR at `jar` holds a file entry named exactly `entry`. A JAR
// that cannot be opened holds nothing.
[[nodiscard]] bool jarContainsMapEditorClass(const fs::path& jar, std::string_view entry);

// Remembers `folder` in `file` (plain text, no line end) through a
// ".map-editor-folder-*" temporary file renamed over it; the containing
// folder is created first, for the owner only. Errors are the system's
// ("createtemp <folder>/.map-editor-folder-*: permission denied").
[[nodiscard]] Result<void> saveMapEditorFolder(const fs::path& file, const fs::path& folder);

// Where the map editors' files are.
struct MapEditorPaths {
    fs::path installRoot;   // "map-editor-folder" and "map-editors.log" live here
    fs::path launcherJava;  // the launcher's own Java executable

    // The install root and runtime of this user.
    [[nodiscard]] static MapEditorPaths standard();
    [[nodiscard]] fs::path folderFile() const { return installRoot / "map-editor-folder"; }
    [[nodiscard]] fs::path logFile() const { return installRoot / "map-editors.log"; }
};

class MapEditors {
public:
    using CurrentUser = std::function<User()>;

    // `config` and `host` must outlive this object; `host` is empty until
    // the window shell has started. `currentUser` gives the account as last
    // fetched (never asks the service); empty means nobody is signed in.
    // `paths` empty: MapEditorPaths::standard() on every call (so a test's
    // HOME is honoured).
    MapEditors(const ConfigStore& config, const HostSlot& host, CurrentUser currentUser,
               std::optional<MapEditorPaths> paths = std::nullopt);

    // Opens the editor `editor` names ("halvo" or "rspsi"): access check,
    // the remembered folder or the folder dialog, the package check, Java,
    // the start. True when the editor runs after one second; false when the
    // user cancelled the dialog. Only one opening runs at a time: a second
    // fails at once with "a map editor is already opening". Runs on a worker
    // thread (it blocks for the dialog and up to one second of the editor,
    // plus up to 3 s per Java candidate); never on the UI thread.
    Result<bool> LaunchMapEditor(std::string editor);

private:
    [[nodiscard]] std::optional<fs::path> rememberedFolder(const MapEditorPaths& paths) const;

    const ConfigStore& config_;
    const HostSlot& host_;
    CurrentUser currentUser_;
    std::optional<MapEditorPaths> paths_;
    std::mutex mapEditorMu_;  // held by the opening under way; only ever tried
};

}  // namespace halvo
