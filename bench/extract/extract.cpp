// Extracts one archive with unzipTo and prints the wall time in
// microseconds; the destination must not exist yet.
//
//   halvo-bench-extract ARCHIVE DESTINATION
#include <chrono>
#include <cstdio>

#include "release/download.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION\n", argv[0]);
        return 2;
    }
    int reports = 0;
    halvo::ProgressSink sink = [&](std::string_view, std::string_view, int) { ++reports; };
    auto started = std::chrono::steady_clock::now();
    auto done = halvo::unzipTo(argv[1], argv[2], sink);
    auto took = std::chrono::steady_clock::now() - started;
    if (!done) {
        std::fprintf(stderr, "unzipTo: %s\n", done.error().message.c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return 0;
}
