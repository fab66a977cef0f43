// JSON at module borders is nlohmann::json; ordered_json where the key order
// of a written record is fixed.
#pragma once

#include <nlohmann/json.hpp>

namespace halvo {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace halvo
