// Canonical JSON: any input either fails cleanly or yields a document whose
// canonical form is itself (printing is a fixed point).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/canonical_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto once = halvo::canonicalJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!once) return 0;
    auto twice = halvo::canonicalJSON(*once);
    if (!twice || *twice != *once) __builtin_trap();
    return 0;
}
