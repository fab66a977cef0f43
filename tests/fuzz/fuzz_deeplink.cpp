// Deep links and the URL parser behind them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.hpp"
#include "fuzz_support.hpp"
#include "shell/deeplink.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::silenceLauncherLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Fresh for each input, so no pending state carries over from the one before.
    halvo::PendingPlayToken pending;
    halvo::parseDeepLink(text, pending);
    // The same text is also parsed directly, so the URL code sees it whatever parseDeepLink made
    // of it.
    if (auto url = halvo::parseUrl(text)) {
        (void)url->withoutFragment();
        (void)halvo::parseQuery(url->rawQuery);
    }
    return 0;
}
