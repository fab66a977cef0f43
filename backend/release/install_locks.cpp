#include "release/install_locks.hpp"

#include <atomic>

namespace halvo {
namespace {

// Odd while ensureJRE's download-and-extract section runs; every start and
// every end of that section adds one.
std::atomic<std::uint64_t>& installGeneration() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

}  // namespace

std::mutex& clientInstallLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& runtimeInstallLock() {
    static std::mutex lock;
    return lock;
}

RuntimeInstallMark runtimeInstallMark() { return {installGeneration().load(std::memory_order_acquire)}; }

bool runtimeInstallQuietSince(RuntimeInstallMark mark) {
    return mark.generation % 2 == 0 && installGeneration().load(std::memory_order_acquire) == mark.generation;
}

RuntimeInstallSection::RuntimeInstallSection() { installGeneration().fetch_add(1, std::memory_order_acq_rel); }
RuntimeInstallSection::~RuntimeInstallSection() { installGeneration().fetch_add(1, std::memory_order_acq_rel); }

}  // namespace halvo
