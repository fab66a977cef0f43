// Device facts on Linux: uname for the kernel version, /proc/cpuinfo for
// the processor's name, sysinfo for memory, DRM connectors under
// /sys/class/drm for the display adapters.
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/device_facts.hpp"
#include "state/paths.hpp"

namespace halvo {

// The choice is made at compile time, so it names the architecture of this build: a 32-bit x86
// build reports "386" even on a 64-bit kernel.
std::string_view hostArchitecture() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#else
    return "unknown";
#endif
}

std::string osExtra() {
    utsname info{};
    if (uname(&info) != 0) return {};
    return osVersionText(info.release);
}

int logicalProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the processors allowed here: pinned to 4 of 16, the answer is
    // 4. The call fails when the kernel's mask is larger than cpu_set_t, and hardware_concurrency
    // may return 0, hence the two fallbacks.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

std::string cpuInfo() {
    std::ifstream in("/proc/cpuinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return cpuText(cpuModelName(text.str()), logicalProcessors());
}

std::uint64_t totalRAM() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the
    // product from wrapping where unsigned long has 32 bits.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::string gpuInfo() { return gpuInfoFrom("/sys/class/drm"); }

SystemFingerprint collectSystemFingerprint() {
    SystemFingerprint facts;
    facts.OS = "linux/" + std::string(hostArchitecture()) + osExtra();
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as "not installed" instead of
    // throwing.
    facts.Java = std::filesystem::exists(javaBinPath(), ec) ? "Temurin 21 (bundled)" : "not installed";
    facts.CPUCores = logicalProcessors();
    facts.CPU = cpuInfo();
    facts.RAMBytes = totalRAM();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) && local.tm_zone) facts.TimeZone = local.tm_zone;
    return facts;
}

}  // namespace halvo
