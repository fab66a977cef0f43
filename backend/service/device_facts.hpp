// What the launcher tells the service (and support reports) about this
// machine. The system queries never fail: a fact that cannot be read gives
// an empty version text, a processor text without a name, or 0 bytes.
//
// The texts keep one shape on every platform:
//   operating system  "linux/amd64" + " %d.%d build %d" (kernel major,
//                     minor and patch level; nothing when unreadable)
//   processor         "%s · %d cores" with the model name, else
//                     "%d cores (amd64)"
//   display adapters  one name per connected display, joined by "; "
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvo {

struct SystemFingerprint {
    std::string OS;        // "linux/amd64 6.1 build 0"
    std::string Java;      // "Temurin 21 (bundled)" or "not installed"
    std::string CPU;       // the processor text
    std::int64_t CPUCores = 0;
    std::uint64_t RAMBytes = 0;
    std::string TimeZone;  // the local zone's abbreviation now, e.g. "CET"
};

// The architecture as the service names it ("amd64", "arm64").
[[nodiscard]] std::string_view hostArchitecture();

[[nodiscard]] SystemFingerprint collectSystemFingerprint();
[[nodiscard]] std::string osExtra();
[[nodiscard]] std::string cpuInfo();
[[nodiscard]] std::uint64_t totalRAM();
[[nodiscard]] std::string gpuInfo();
// Logical processors this process may run on (at least 1).
[[nodiscard]] int logicalProcessors();

// The pure pieces behind the queries above.

// " %d.%d build %d" from a kernel release such as "6.1.0-18-amd64"; empty
// when it does not start with a major and a minor number.
[[nodiscard]] std::string osVersionText(std::string_view kernelRelease);
// The first "model name" of a /proc/cpuinfo text, trimmed; empty if none.
[[nodiscard]] std::string cpuModelName(std::string_view cpuinfo);
[[nodiscard]] std::string cpuText(std::string_view modelName, int cores);
// Display adapters from a DRM class folder (/sys/class/drm): each connector
// whose "status" is "connected" names its card's adapter (vendor and
// driver), in connector order.
[[nodiscard]] std::string gpuInfoFrom(const std::filesystem::path& drmRoot);

}  // namespace halvo
