// Canonical JSON for signed release manifests: one line of minimal JSON with
// keys in ascending byte order, numbers exactly as written, a fixed set of
// string escapes, and one final line feed. A manifest is trusted only when
// its bytes equal their own canonical form, so the signed bytes and the
// parsed meaning can never disagree.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvo {

// The canonical form of one JSON document. Errors: "JSON contains trailing
// data" when anything but white space follows the value; otherwise the
// parser's description of the syntax error.
[[nodiscard]] Result<std::string> canonicalJSON(std::string_view document);

}  // namespace halvo
