// TEST ONLY: compiled when the HALVO_TEST_HOOKS build option is on; release
// builds have none of this.
//
// With HALVO_TEST_PROBE_OUT naming a file, the window appends one JSON line to
// it for each of these:
//   - a POST to halvo-app://app/_halvo/test-report carrying the bridge key:
//     the request body, which must be one JSON value;
//   - {"probe_error": TEXT} when the probe script throws or rejects;
//   - {"native": "first-bridge-reply", "unix_ns": N} once, when the first
//     bridge reply was handed to the page (the start-up benchmark's clock).
// With HALVO_TEST_PROBE naming a JavaScript file as well, that file is run as
// the body of an async function in the page after every finished page load,
// so a probe can await bridge calls and events and report what it saw.
#pragma once

#ifdef HALVO_TEST_HOOKS

#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/router.hpp"

namespace halvo {

inline constexpr std::string_view kTestReportPath = "/_halvo/test-report";

class TestProbe {
public:
    // Null when HALVO_TEST_PROBE_OUT is not set.
    static std::unique_ptr<TestProbe> fromEnvironment();

    // The probe script; empty when HALVO_TEST_PROBE is not set.
    [[nodiscard]] const std::string& script() const { return script_; }

    // Main thread.
    [[nodiscard]] ShellResponse report(const ShellRequest& request);
    void reportProbeError(std::string_view message);
    void noteBridgeReply();

private:
    void append(const Json& line);

    std::string outPath_;
    std::string script_;
    bool sawBridgeReply_ = false;
};

}  // namespace halvo

#endif  // HALVO_TEST_HOOKS
