// What the fuzz targets share.
#pragma once

#include <cstdlib>
#include <thread>
#include <utility>

namespace halvo::fuzz {

// Fuzz targets run with HOME pointed at a path that cannot be created, so
// the launcher log drops every entry instead of growing without end.
inline void silenceLauncherLog() { setenv("HOME", "/dev/null/halvo-fuzz", 1); }

// Runs `work` on a thread of its own, with the stack a worker of the bridge's
// pool gets (std::thread's default), not the fuzzer's main stack: input that
// recurses deeply must fail where the launcher would run it.
template <class Work>
void onWorkerStack(Work&& work) {
    std::thread(std::forward<Work>(work)).join();
}

}  // namespace halvo::fuzz
