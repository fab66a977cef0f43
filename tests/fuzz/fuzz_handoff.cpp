// Handoff lines: the bounded reader over a real socket pair, then the line
// handling (deep link, wake, unknown payload).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "shell/handoff.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::silenceLauncherLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static halvo::PendingPlayToken pending;
    static halvo::HostSlot noWindow;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // Small inputs fit the socket buffer; larger ones are cut, which still
    // exercises the length bound.
    std::size_t n = size < 65536 ? size : 65536;
    [[maybe_unused]] auto written = ::write(fds[1], data, n);
    ::close(fds[1]);
    auto line = halvo::readHandoffLine(fds[0], std::chrono::milliseconds(50), 4096);
    ::close(fds[0]);

    halvo::handleHandoffLine(std::string_view(reinterpret_cast<const char*>(data), size), pending, noWindow);
    if (line) halvo::handleHandoffLine(*line, pending, noWindow);
    (void)pending.take();
    return 0;
}
