// The frontend files built into the executable, by path relative to the
// frontend folder ("index.html", "js/app.js").
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace halvo {

struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> bytes;
};

[[nodiscard]] std::optional<EmbeddedFile> findEmbeddedFile(std::string_view path);
[[nodiscard]] std::vector<std::string_view> embeddedFilePaths();

// Content type for a frontend file, from its extension.
[[nodiscard]] std::string_view embeddedContentType(std::string_view path);

}  // namespace halvo
