// Service replies to the staff tools: every row's reply rule (record shapes
// with their lenient fields, raw text, Base64, data URLs, the NPC save's
// conversion) and the avatar record, over the same bytes. A reply that
// decodes must decode again to itself and print as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "service/json_decode.hpp"
#include "staff/staff_rows.hpp"

namespace {

std::vector<halvo::staff::StaffRequest> allRows() {
    using namespace halvo::staff;
    std::vector<StaffRequest> rows;
    for (auto&& area : {cacheEditorRequests(), npcRequests(), textureRequests(), definitionRequests(), deployRequests()})
        rows.insert(rows.end(), area.begin(), area.end());
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::silenceLauncherLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<halvo::staff::StaffRequest> rows = allRows();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    halvo::fuzz::onWorkerStack([bytes] {
        (void)halvo::staff::decodeShapedReply(bytes, halvo::staff::npcDefinitionShape());
        // Parsed once; every row shapes its own copy, as decodeShapedReply would.
        auto parsed = halvo::parseReply(bytes);
        if (!parsed) return;
        for (const auto& row : rows) {
            if (row.reply.kind != halvo::staff::Reply::Kind::Shaped) continue;
            halvo::Json value = *parsed;
            if (!row.reply.shape.apply(value)) continue;
            halvo::Json again = value;
            if (!row.reply.shape.apply(again) || again != value) __builtin_trap();
            (void)value.dump(-1, ' ', false, halvo::Json::error_handler_t::replace);
            if (row.reply.then) (void)row.reply.then(std::move(value));
        }
    });
    return 0;
}
