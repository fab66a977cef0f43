// The pure text rules of the device facts, shared by every platform.
#include "service/device_facts.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

// Reads a leading decimal number; nullopt when there is none.
std::optional<int> leadingNumber(std::string_view& text) {
    // from_chars skips no leading blanks, and a number too large for int counts as no number. On
    // failure the text is left as it was.
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    // Consuming the digits lets the caller look at what follows: "6.1.0-18" gives 6 and leaves
    // ".1.0-18".
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Trimming removes
// the final newline, so callers can compare the whole text.
std::string readSmallFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return std::string(trim(out.str()));
}

std::string vendorName(std::string_view pciVendor) {
    struct Known {
        std::string_view id, name;
    };
    static constexpr Known kKnown[] = {
        {"0x8086", "Intel"},  {"0x1002", "AMD"},    {"0x10de", "NVIDIA"}, {"0x1af4", "Virtio"},
        {"0x15ad", "VMware"}, {"0x1234", "QEMU"},   {"0x1414", "Microsoft"}, {"0x1a03", "ASPEED"},
        {"0x5143", "Qualcomm"}, {"0x102b", "Matrox"},
    };
    // The table's ids are in lower case, so the input is folded before the comparison. An id not
    // listed gives an empty name, and adapterName then falls back to the driver or the card.
    std::string id = toLower(pciVendor);
    for (const auto& k : kKnown)
        if (k.id == id) return std::string(k.name);
    return {};
}

// "Intel (i915)", "i915", "Intel", or the card's own name.
std::string adapterName(const fs::path& drmRoot, const std::string& card) {
    fs::path device = drmRoot / card / "device";
    std::string vendor = vendorName(readSmallFile(device / "vendor"));
    std::error_code ec;
    // The driver entry is a link whose target ends in the driver's name, so ".../drivers/i915"
    // gives "i915". The error code form keeps a missing link from throwing.
    std::string driver = fs::read_symlink(device / "driver", ec).filename().string();
    if (ec) driver.clear();
    if (!vendor.empty() && !driver.empty()) return fmt::format("{} ({})", vendor, driver);
    if (!driver.empty()) return driver;
    if (!vendor.empty()) return vendor;
    return card;
}

}  // namespace

std::string osVersionText(std::string_view kernelRelease) {
    std::string_view rest = kernelRelease;
    auto major = leadingNumber(rest);
    if (!major || !rest.starts_with('.')) return {};
    rest.remove_prefix(1);
    auto minor = leadingNumber(rest);
    if (!minor) return {};
    int build = 0;
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        // The third number is optional: "6.1.0-18-amd64" gives " 6.1 build 0", and so does
        // "6.1-rc2". The leading space of the result lets it be appended straight to
        // "linux/amd64".
        build = leadingNumber(rest).value_or(0);
    }
    return fmt::format(" {}.{} build {}", *major, *minor, build);
}

std::string cpuModelName(std::string_view cpuinfo) {
    std::istringstream lines{std::string(cpuinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The key is padded before its colon, so it is trimmed before the comparison. Only the
        // first colon splits the line, so a colon inside the model name survives.
        if (trim(std::string_view(line).substr(0, colon)) == "model name")
            return std::string(trim(std::string_view(line).substr(colon + 1)));
    }
    return {};
}

std::string cpuText(std::string_view modelName, int cores) {
    if (!modelName.empty()) return fmt::format("{} · {} cores", modelName, cores);
    return fmt::format("{} cores ({})", cores, hostArchitecture());
}

std::string gpuInfoFrom(const fs::path& drmRoot) {
    std::vector<std::string> connectors;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an iterator already at its end,
    // and the result is an empty text.
    for (const auto& entry : fs::directory_iterator(drmRoot, ec)) {
        std::string name = entry.path().filename().string();
        // "card0-HDMI-A-1"; plain "card0" and "renderD128" are not connectors.
        if (name.starts_with("card") && name.find('-') != std::string::npos) connectors.push_back(name);
    }
    // Directory order is unspecified, so sorting keeps the text the same between runs. The order
    // is by characters: "card0-DP-10" comes before "card0-DP-2".
    std::sort(connectors.begin(), connectors.end());
    std::string out;
    for (const auto& connector : connectors) {
        if (readSmallFile(drmRoot / connector / "status") != "connected") continue;
        // Cutting at the first dash turns "card0-HDMI-A-1" into "card0". Two connected displays on
        // one card name its adapter twice.
        std::string card = connector.substr(0, connector.find('-'));
        if (!out.empty()) out += "; ";
        out += adapterName(drmRoot, card);
    }
    return out;
}

}  // namespace halvo
