// Exporting a texture (its image or its definition) to a file the user
// picks. Only data that passed the checks is ever written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "host/host.hpp"

namespace halvo::staff {

inline constexpr std::int64_t kMaxTextureSlot = 65535;
inline constexpr std::size_t kMaxTextureExportChars = 400000;

// The file bytes for export data, checked in this order:
//  - data over 400000 bytes: "texture export is too large";
//  - "json": the data itself, which must parse ("invalid texture definition
//    JSON");
//  - "png": a "data:image/png;base64," URL whose Base64 decodes (else the
//    decoder's text) to a PNG of 64x64 or 128x128 pixels by its header
//    ("invalid native texture PNG");
//  - anything else, or PNG data without that prefix: "export must be PNG or
//    JSON".
[[nodiscard]] Result<std::string> textureExportBytes(std::string_view format, std::string_view data);

// The export: "no window context" without a host, the slot (0 to 65535,
// "invalid texture slot"), the bytes above, then the host's save dialog
// ("Export texture", "texture-SLOT.FORMAT", one filter "FORMAT files" with
// "*.format"). A cancelled dialog gives an empty path. The bytes are written
// straight to the chosen path (created or truncated, mode 0644), and the
// path is returned; a failed write fails with its reason. Blocks the calling
// worker thread while the dialog is open.
[[nodiscard]] Result<std::string> exportTexture(Host* host, std::int64_t slot, const std::string& format,
                                                const std::string& data);

}  // namespace halvo::staff
