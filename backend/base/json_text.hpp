// JSON text that is already written: answers and request bodies built on
// the hot paths without a tree, and the one string escaper they share.
//
// Thread safety: plain values and a reentrant function.
#pragma once

#include <string>
#include <string_view>

namespace halvo {

// A complete JSON value as compact text, passed on as it is. Whoever makes
// one vouches that it is valid JSON (valid UTF-8 included): the bridge and
// the service client put it into their messages without reading it again.
struct JsonText {
    std::string text;
};

// Appends `text` as a JSON string, escaped as nlohmann's dump() escapes it
// (quote, backslash and the control characters; "\u00xx" in lower case for
// those without a short form; everything else as it is). `text` must be
// valid UTF-8.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace halvo
