// Bridge messages: decoding, dispatch and argument conversion.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol.hpp"
#include "fuzz_support.hpp"

namespace {

// Differing signatures give dispatch integers, text, bool, double, raw JSON and an optional to
// convert.
struct Target {
    // The remainder stays within -999 to 999 and the addition runs in long long, so it cannot
    // overflow.
    int sum(int a, long long b) { return static_cast<int>(a + b % 1000); }
    std::string join(std::string a, bool b, double c) { return a + (b ? "1" : "0") + std::to_string(c); }
    halvo::Result<halvo::Json> any(halvo::Json v, std::optional<std::string> s) {
        // An absent text succeeds but an empty one fails, so inputs can reach both outcomes.
        if (s && s->empty()) return halvo::fail("empty");
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::silenceLauncherLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    static halvo::MethodTable table = [] {
        halvo::MethodTable t;
        t.bind("Sum", target, &Target::sum);
        t.bind("Join", target, &Target::join);
        t.bind("Any", target, &Target::any);
        return t;
    }();
    // Passed for both key arguments, so only the body varies between inputs.
    static const std::string key(64, 'a');
    std::string_view body(reinterpret_cast<const char*>(data), size);
    halvo::fuzz::onWorkerStack([body] {
        auto reply = halvo::handleBridgeRequest(table, key, key, body);
        // Even malformed input must get a non-empty reply; an empty one ends the run as a crash.
        if (reply.body.empty()) __builtin_trap();
    });
    return 0;
}
