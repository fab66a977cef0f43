// One protected download as the client install makes it: downloadFlow with
// the expected size and SHA-256 (so it ends with verifyDownloadedArtifact),
// through a CurlTransport that trusts the given CA.
//
//   halvo-bench-download URL DESTINATION CA_FILE SIZE SHA256
#include "release/download.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/curl_transport.hpp"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s URL DESTINATION CA_FILE SIZE SHA256\n", argv[0]);
        return 2;
    }
    auto http = halvo::CurlTransport::create({.extraCAFile = argv[3]});
    if (!http) {
        std::fprintf(stderr, "%s\n", http.error().message.c_str());
        return 1;
    }
    int reports = 0;
    halvo::ProgressSink sink = [&](std::string_view, std::string_view, int) { ++reports; };
    auto done = halvo::downloadFlow(**http, argv[1], argv[2], "Downloading protected client",
                                    std::strtoll(argv[4], nullptr, 10), argv[5], sink);
    if (!done) {
        std::fprintf(stderr, "downloadFlow: %s\n", done.error().message.c_str());
        return 1;
    }
    return 0;
}
