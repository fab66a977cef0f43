// The fast JSON paths against the old ones over the same bytes: every reply
// shape of the staff rows (simdjson and the shape writing the answer text
// against nlohmann, shaping and printing) and the game client's line reader
// against parseIpcMessage. Any difference in what is accepted, in the answer
// text or in the error text is a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "session/ipc_message.hpp"
#include "staff/shaped_text.hpp"
#include "staff/staff_rows.hpp"

namespace {

std::vector<halvo::staff::Shape> allShapes() {
    using namespace halvo::staff;
    std::vector<Shape> shapes{anyValue(), npcDefinitionShape()};
    for (auto&& area : {cacheEditorRequests(), npcRequests(), textureRequests(), definitionRequests(),
                        deployRequests(), storeRequests(), dropRequests(), placementRequests(), adminRequests(),
                        spriteRequests()})
        for (const StaffRequest& row : area)
            if (row.reply.kind == Reply::Kind::Shaped) shapes.push_back(row.reply.shape);
    return shapes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::silenceLauncherLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<halvo::staff::Shape> shapes = allShapes();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    halvo::fuzz::onWorkerStack([bytes] {
        using halvo::Json;
        for (const auto& shape : shapes) {
            auto old = halvo::staff::decodeShapedReply(bytes, shape);
            auto fast = halvo::staff::decodeShapedReplyText(bytes, shape);
            if (old.has_value() != fast.has_value()) __builtin_trap();
            if (old && old->dump(-1, ' ', false, Json::error_handler_t::replace) != *fast) __builtin_trap();
            if (!old && old.error().message != fast.error().message) __builtin_trap();
            if (!old && halvo::staff::shapeReplyFast(bytes, shape)) __builtin_trap();
        }

        halvo::IPCLineReader reader;
        auto message = reader.read(bytes);
        auto tree = halvo::parseIpcMessage(bytes);
        if (message.has_value() != tree.has_value()) __builtin_trap();
        if (!tree) return;
        if (message->eventPayload() != tree->dump(-1, ' ', false, Json::error_handler_t::replace)) __builtin_trap();
        auto text = [&](const char* key) {
            auto it = tree->find(key);
            return it != tree->end() ? it->get<std::string>() : std::string();
        };
        std::deque<halvo::IPCLogRecord> records{
            {text("level"), text("logger"), text("msg"), text("ts"), text("throwable")}};
        auto ordered = halvo::logIngestBody(records, "session", {}).dump(-1, ' ', false,
                                                                         Json::error_handler_t::replace);
        if (halvo::logIngestBodyText(std::move(records), "session", {}).text != ordered) __builtin_trap();
    });
    return 0;
}
