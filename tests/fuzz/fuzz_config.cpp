// libFuzzer target for "config.json" (whatever is on disk may be damaged or
// hand-edited) and for theme files (the page hands us imported text). Pure
// decoding and encoding only: no disk, no token store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_parse.hpp"
#include "fuzz_support.hpp"
#include "state/appearance.hpp"
#include "state/config_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    halvo::fuzz::onWorkerStack([bytes] {
        // Whatever the input, our own output must read back to a fixed point:
        // one more decode/encode round changes nothing. (The first round may:
        // an empty text, omitted from the file, reads back as its default.)
        halvo::LauncherConfig config = halvo::decodeLauncherConfig(bytes);
        std::string once = halvo::encodeLauncherConfig(config);
        std::string twice = halvo::encodeLauncherConfig(halvo::decodeLauncherConfig(once));
        std::string thrice = halvo::encodeLauncherConfig(halvo::decodeLauncherConfig(twice));
        if (twice != thrice) __builtin_trap();
        if (config.Appearance && !config.Appearance->valid()) __builtin_trap();

        // The same bytes as a settings update and as a theme file.
        auto update = halvo::parseBoundedJson(bytes);
        if (!update.is_discarded()) {
            halvo::applyLauncherSettings(config, update);
            if (config.HeapMax() < config.HeapMin()) __builtin_trap();
            (void)halvo::publicLauncherSettings(config).dump(-1, ' ', false, halvo::Json::error_handler_t::replace);
        }
        if (auto theme = halvo::encodeAppearanceTheme(bytes)) {
            // A canonical theme is accepted again unchanged.
            auto again = halvo::encodeAppearanceTheme(*theme);
            if (!again || *again != *theme) __builtin_trap();
        }
    });
    return 0;
}
