// The process-wide install locks, shared by the client install, the Java
// runtime install and the clean-up of the install folder.
#pragma once

#include <cstdint>
#include <mutex>

namespace halvo {

// The client-install lock: every check, download, swap or recovery of the
// installed client runs under it.
[[nodiscard]] std::mutex& clientInstallLock();

// ---- the runtime installer and the clean-up of its leftovers ----
//
// The post-login flow starts cleanupInstallDir and ensureJRE together on the
// same folder. The clean-up removes runtime archives ("jre-*.zip") and
// extracted runtime folders ("jdk-*-jre") left by earlier failed installs,
// and must never remove one that the installer made after the clean-up
// began. ensureJRE holds the runtime lock for its whole run and counts each
// run of the section that creates those entries (wiping a broken runtime,
// download, extraction, rename). A clean-up takes a mark before it lists the
// folder, and removes a runtime entry only while holding the runtime lock
// and only when that section neither ran nor was running since the mark:
//
//     const RuntimeInstallMark mark = runtimeInstallMark();   // before listing
//     ...
//     std::unique_lock lock(runtimeInstallLock(), std::try_to_lock);
//     if (lock.owns_lock() && runtimeInstallQuietSince(mark)) remove(entry);
//
// Whatever it skips is removed by the clean-up of a later start.

// The runtime lock.
[[nodiscard]] std::mutex& runtimeInstallLock();

struct RuntimeInstallMark {
    std::uint64_t generation = 0;
};
[[nodiscard]] RuntimeInstallMark runtimeInstallMark();
// True when no runtime download-and-extract section ran or was running at
// any time since `mark`. Call with runtimeInstallLock() held.
[[nodiscard]] bool runtimeInstallQuietSince(RuntimeInstallMark mark);

// Marks ensureJRE's download-and-extract section for the clean-up: the
// generation is odd while one runs. Always used under the runtime lock.
class RuntimeInstallSection {
public:
    RuntimeInstallSection();
    ~RuntimeInstallSection();
    RuntimeInstallSection(const RuntimeInstallSection&) = delete;
    RuntimeInstallSection& operator=(const RuntimeInstallSection&) = delete;
};

}  // namespace halvo
