// The peer-uid check and the connection bounds are written once, in the
// launcher's loopback listener. A listening socket opened anywhere else in
// the backend would go around them: this test fails when one appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ListenerInventory, EveryListeningSocketIsTheLoopbackListener) {
    const fs::path backend = fs::path(HALVO_SOURCE_DIR) / "backend";
    // The one listener, and the browser test shell: a test harness that
    // serves the page to a test browser and is never shipped.
    const std::set<std::string> allowed{"platform/linux/loopback_listener.cpp", "shell/webshell/main.cpp"};
    const std::regex listening(R"((::listen\s*\()|(\baccept4?\s*\()|(httplib::Server\b)|(bind_to_(any_)?port))");

    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(backend)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const std::string relative = fs::relative(entry.path(), backend).generic_string();
        if (allowed.contains(relative)) continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        const std::string source = text.str();
        for (auto it = std::sregex_iterator(source.begin(), source.end(), listening); it != std::sregex_iterator();
             ++it) {
            // JSON's accept() checks text, not sockets.
            const auto at = static_cast<std::size_t>(it->position());
            if (at >= 6 && source.compare(at - 6, 6, "Json::") == 0) continue;
            found.insert(relative + ": " + it->str());
        }
    }
    EXPECT_TRUE(found.empty()) << "listening sockets outside platform/linux/loopback_listener.cpp:\n"
                               << [&] {
                                      std::string list;
                                      for (const auto& f : found) list += "  " + f + "\n";
                                      return list;
                                  }();
}

}  // namespace
