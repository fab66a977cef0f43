// The rule that keeps credentials on TLS lives in one place, the transport
// (HttpTransport::roundTrip on CurlTransport). These checks read the
// launcher's sources so that a request path added later cannot go around it
// unnoticed: no other file speaks HTTP by itself, and every file that puts a
// credential header on a request hands that request to the transport.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

struct SourceFile {
    std::string path;  // relative to backend/
    std::string text;
};

std::vector<SourceFile> backendSources() {
    const fs::path root = fs::path(HALVO_SOURCE_DIR) / "backend";
    std::vector<SourceFile> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.push_back({fs::relative(entry.path(), root).generic_string(), text.str()});
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// `word` followed by "(" where it is not the tail of a longer name.
bool callsFunction(const std::string& text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsName = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        std::size_t after = at + word.size();
        while (after < text.size() && text[after] == ' ') ++after;
        if (startsName && after < text.size() && text[after] == '(') return true;
    }
    return false;
}

TEST(CredentialsSourceScan, OnlyTheTransportSpeaksHttp) {
    // HTTP client libraries, and TLS by hand.
    static const std::vector<std::string> clients{"curl_easy_", "curl_multi_", "<curl/curl.h>", "httplib::client",
                                                  "httplib::sslclient", "ssl_connect", "soup_session_"};
    auto sources = backendSources();
    ASSERT_GT(sources.size(), 50u) << "the backend sources were not found under " << HALVO_SOURCE_DIR;
    std::vector<std::string> offenders;
    for (const auto& file : sources) {
        if (file.path == "service/curl_transport.cpp") continue;
        const std::string text = lower(file.text);
        for (const auto& client : clients)
            if (text.find(client) != std::string::npos) offenders.push_back(file.path + " (" + client + ")");
    }
    EXPECT_TRUE(offenders.empty()) << "HTTP sent around the transport in: " << fmt::format("{}", fmt::join(offenders, ", "));
}

TEST(CredentialsSourceScan, EveryCredentialHeaderIsSentThroughTheTransport) {
    std::vector<std::string> setters;
    std::vector<std::string> offenders;
    for (const auto& file : backendSources()) {
        const std::string text = lower(file.text);
        bool sets = false;
        for (const char* name : {"authorization", "x-install-uuid", "x-device-hash"})
            for (const char* verb : {"add(\"", "set(\""})
                sets = sets || text.find(std::string(verb) + name + "\"") != std::string::npos;
        if (!sets) continue;
        setters.push_back(file.path);
        if (!callsFunction(text, "roundtrip") || callsFunction(text, "connect") || callsFunction(text, "sendmsg"))
            offenders.push_back(file.path);
    }
    EXPECT_GE(setters.size(), 5u) << "the scan finds too few credential headers: is its pattern still right? "
                                  << fmt::format("{}", fmt::join(setters, ", "));
    EXPECT_TRUE(offenders.empty()) << "credential headers set without the transport in: "
                                   << fmt::format("{}", fmt::join(offenders, ", "));
}

}  // namespace
}  // namespace halvo::test
