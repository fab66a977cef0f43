/*
 * Turns texture data sent by the page into file bytes and writes them where the user chooses. The
 * host, the slot and the data are checked before the dialog opens, so nobody picks a file for an
 * export that is then refused. The file is opened only after a path has been chosen.
 */
#include "staff/texture_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "staff/base64.hpp"
#include "staff/png_header.hpp"

namespace halvo::staff {

namespace {

constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";

// Changes ASCII letters only, whatever the locale; used for the filter label, "png" giving "PNG".
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The number of characters (Unicode code points) of UTF-8 text: every byte
// that does not continue a sequence starts one. The page counts the export's
// limit in characters, so a definition with non-ASCII names is not held to a
// smaller limit than one in ASCII.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes have the top bits 10. "é" is C3 A9: C3 masks to C0 and counts, A9 masks
    // to 80 and does not, so the result is 1.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::unexpected<Error> fileFailure(std::string_view op, const std::string& path, int error) {
    return fail(fmt::format("{} {}: {}", op, path, std::strerror(error)));
}

// Creates or truncates `path` with mode 0644 and writes `bytes` to it.
Result<void> writeDirectly(const std::string& path, std::string_view bytes) {
    // O_TRUNC empties an existing file at once, so the bytes must have passed their checks before
    // this call.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fileFailure("open", path, errno);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int error = errno;
            ::close(fd);
            return fileFailure("write", path, error);
        }
        // A write may take fewer bytes than offered: with 100 left and 60 taken, the next round
        // sends the remaining 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a delayed write error only here.
    if (::close(fd) != 0) return fileFailure("close", path, errno);
    return {};
}

}  // namespace

Result<std::string> textureExportBytes(std::string_view format, std::string_view data) {
    if (characterCount(data) > kMaxTextureExportChars) return fail("texture export is too large");
    if (format == "json") {
        // Only validates; the text is returned as it came, with its spacing and key order.
        if (!Json::accept(data)) return fail("invalid texture definition JSON");
        return std::string(data);
    }
    if (format == "png" && data.starts_with(kPngDataPrefix)) {
        auto bytes = decodeBase64(data.substr(kPngDataPrefix.size()));
        if (!bytes) return std::unexpected(bytes.error());
        auto size = readPngHeader(*bytes);
        // Both sides must match one size: 64x128 is refused.
        if (!size || !((size->width == 64 && size->height == 64) || (size->width == 128 && size->height == 128)))
            return fail("invalid native texture PNG");
        return std::move(*bytes);
    }
    return fail("export must be PNG or JSON");
}

Result<std::string> exportTexture(Host* host, std::int64_t slot, const std::string& format, const std::string& data) {
    if (host == nullptr) return fail("no window context");
    if (slot < 0 || slot > kMaxTextureSlot) return fail("invalid texture slot");
    auto bytes = textureExportBytes(format, data);
    if (!bytes) return std::unexpected(bytes.error());

    SaveDialogOptions options;
    options.title = "Export texture";
    // The format can only be "json" or "png" here, as textureExportBytes refuses others. Slot 12
    // with "png" suggests "texture-12.png".
    options.defaultFilename = fmt::format("texture-{}.{}", slot, format);
    options.filters.push_back({upper(format) + " files", "*." + format});
    auto path = host->saveFileDialog(options);
    if (!path) return std::unexpected(path.error());
    if (path->empty()) return std::string{};
    if (auto written = writeDirectly(*path, *bytes); !written) return std::unexpected(written.error());
    return std::move(*path);
}

}  // namespace halvo::staff
