// TEST ONLY (HALVO_TEST_HOOKS); see test_probe.hpp.
#include "shell/window/test_probe.hpp"

#ifdef HALVO_TEST_HOOKS

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace halvo {

// The output path is stored before the script is read, because a script that can't be read is
// reported through append(), which needs that path. An empty variable counts the same as an unset
// one.
std::unique_ptr<TestProbe> TestProbe::fromEnvironment() {
    const char* out = std::getenv("HALVO_TEST_PROBE_OUT");
    if (!out || !*out) return nullptr;
    auto probe = std::make_unique<TestProbe>();
    probe->outPath_ = out;
    if (const char* script = std::getenv("HALVO_TEST_PROBE"); script && *script) {
        std::ifstream in(script, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        probe->script_ = text.str();
        // An empty script file is reported like one that could not be opened. The probe is still
        // returned in both cases, with an empty script, so page reports keep working.
        if (!in || probe->script_.empty()) probe->append(Json{{"probe_error", std::string("cannot read ") + script}});
    }
    return probe;
}

ShellResponse TestProbe::report(const ShellRequest& request) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which is answered with
    // 400 and never reaches the file.
    Json line = Json::parse(request.body, nullptr, false);
    ShellResponse response;
    if (line.is_discarded()) {
        response.status = 400;
        response.body = "test report must be JSON";
        return response;
    }
    append(line);
    response.status = 204;
    return response;
}

void TestProbe::reportProbeError(std::string_view message) {
    append(Json{{"probe_error", message}});
}

void TestProbe::noteBridgeReply() {
    if (sawBridgeReply_) return;
    sawBridgeReply_ = true;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    append(Json{{"native", "first-bridge-reply"},
                {"unix_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()}});
}

void TestProbe::append(const Json& line) {
    // Compact output escapes line breaks inside strings, so one record stays on one line; invalid
    // UTF-8 is replaced instead of throwing.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    int fd = ::open(outPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());  // one write per line
    ::close(fd);
}

}  // namespace halvo

#endif  // HALVO_TEST_HOOKS
