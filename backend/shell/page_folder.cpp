/*
 * Answers page requests from a folder on disk; a nullopt means the caller should try its next
 * source for the page.
 */
#include "shell/page_folder.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "shell/embedded_files.hpp"

namespace halvo {

std::optional<ShellResponse> pageFileFromFolder(const std::filesystem::path& folder, const ShellRequest& request) {
    if (folder.empty() || request.method != "GET" || !request.path.starts_with('/')) return std::nullopt;
    std::string relative = request.path == "/" ? std::string("index.html") : request.path.substr(1);
    if (relative.empty() || relative.find("..") != std::string::npos || relative.starts_with("_halvo/") ||
        relative.find('\\') != std::string::npos)
        return std::nullopt;
    std::filesystem::path file = folder / relative;
    std::error_code ec;
    // With an error_code the check gives false for a missing or unreadable path instead of
    // throwing, and a directory fails it too.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    ShellResponse out;
    out.setHeader("Content-Type", std::string(embeddedContentType(relative)));
    // The browser may keep a copy but must check back before reusing it, so an edited file shows
    // on the next load.
    out.setHeader("Cache-Control", "no-cache");
    out.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    applyIsolationHeaders(out);
    return out;
}

}  // namespace halvo
