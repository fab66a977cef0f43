// The installed game client: a verified bundle of four files in the install
// root, upgraded only to newer signed releases through a staging folder and
// a rollback folder, with a recovery copy of the last good bundle. Every
// interruption of a swap leaves a state the next call resolves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/install_locks.hpp"
#include "release/manifest.hpp"
#include "release/progress.hpp"

namespace halvo {

namespace fs = std::filesystem;

inline constexpr std::string_view kClientStagedDir = ".client-release-staged";
inline constexpr std::string_view kClientRollbackDir = ".client-release-rollback";
inline constexpr std::string_view kClientInterruptedDir = ".client-release-interrupted";
inline constexpr std::string_view kClientRecoveryDir = "client-recovery";
inline constexpr std::string_view kClientRecoveryStagedDir = ".client-recovery-staged";
inline constexpr std::string_view kClientBundleStagedDir = ".client-bundle-staged";
// The highest client version ever verified here; a release below it is refused.
inline constexpr std::string_view kClientVersionFloorFile = "client-version-floor.txt";

// What ensureClient leaves installed: the verified version, and when a
// newer announced release was not installed (its signature, manifest or
// download refused, or the signed release unreachable), why.
struct InstalledClient {
    std::string version;
    std::string updateRefused;
};

// Brings the installed client to a verified state, upgrading to the
// announced release when it is newer. Takes the client-install lock.
[[nodiscard]] Result<InstalledClient> ensureClient(const ReleaseEnvironment& env, const fs::path& installRoot,
                                                   const fs::path& jarPath, const LauncherPayloadFull* announcement,
                                                   const ProgressSink& sink);

// The loader row's text for an installed client: "Ready · v1.2.3", and when
// an update was refused, " · update to v1.2.4 refused".
[[nodiscard]] std::string clientReadyText(const InstalledClient& client, const LauncherPayloadFull* announcement);

// The pieces, for the seed, the launch step and tests. None takes the lock.
[[nodiscard]] Result<void> downloadAndInstallTrustedClient(const ReleaseEnvironment& env, const fs::path& installRoot,
                                                           const TrustedDesktopRelease& release,
                                                           const ProgressSink& sink);
[[nodiscard]] Result<void> installTrustedClientBundle(const ReleaseEnvironment& env, const fs::path& source,
                                                      const fs::path& installRoot);
[[nodiscard]] Result<void> recoverInterruptedTrustedClientInstall(const ReleaseEnvironment& env,
                                                                  const fs::path& installRoot);
// (restored, error)
[[nodiscard]] Result<bool> restoreRecoveryClient(const ReleaseEnvironment& env, const fs::path& installRoot);
[[nodiscard]] Result<void> copyTrustedClientBundle(const ReleaseEnvironment& env, const fs::path& source,
                                                   const fs::path& target);

// (installed, error) for the client bundle of the payload folder beside the
// executable. `payloadRoot` empty: nothing to seed. Takes no lock.
[[nodiscard]] Result<bool> seedBundledClient(const ReleaseEnvironment& env, const fs::path& payloadRoot,
                                             const fs::path& jarPath);

// Creates `path` exclusively, writes, flushes and closes; removes it on any
// failure.
[[nodiscard]] Result<void> writeSyncedFile(const fs::path& path, std::string_view bytes, fs::perms permissions);

// Client release versions: dot-separated runs of ASCII digits, unbounded,
// not all zero. Parts are returned without leading zeros.
[[nodiscard]] std::optional<std::vector<std::string>> parseClientReleaseVersion(std::string_view text);
// -1, 0 or 1; nullopt when either side is invalid.
[[nodiscard]] std::optional<int> compareClientReleaseVersions(std::string_view a, std::string_view b);

[[nodiscard]] std::string readLocalClientVersion(const fs::path& installRoot);
// Empty when none was recorded (or the file is not a version).
[[nodiscard]] std::string readClientVersionFloor(const fs::path& installRoot);
// Records `version` when it is above the recorded floor, atomically.
void raiseClientVersionFloor(const fs::path& installRoot, const std::string& version);
[[nodiscard]] std::string readJarImplementationVersion(const fs::path& jarPath);
void saveLocalClientVersion(const fs::path& installRoot, std::string_view version);

// Removes stale runtime archives, orphan runtime folders, leftovers and old
// versioned jars; returns how many it found.
int cleanupInstallDir(const fs::path& dir, const ProgressSink& sink);

// A test hook: called with the number of each completed step of a swap
// (after every rename of the preserve and install loops). Never set in the
// launcher.
void setClientSwapStepHookForTesting(std::function<void(int step)> hook);

}  // namespace halvo
