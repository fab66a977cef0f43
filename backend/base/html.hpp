// Text placed into HTML or SVG markup.
#pragma once

#include <string>
#include <string_view>

namespace halvo {

// `text` made safe for element content and quoted attribute values: & < > "
// and ' become entities, every other byte is kept as it is.
[[nodiscard]] std::string htmlEscape(std::string_view text);

}  // namespace halvo
