// Lines of the game client's IPC stream: the message decoder and the log
// ingest body built from what it keeps. A decoded message is an object
// holding only known members of the right types, and prints as JSON.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "fuzz_support.hpp"
#include "session/ipc_bridge.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::silenceLauncherLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    halvo::fuzz::onWorkerStack([line] {
        auto message = halvo::parseIpcMessage(line);
        if (!message) return;
        if (!message->is_object()) __builtin_trap();
        for (const auto& [key, value] : message->items())
            if (!value.is_string() && !(key == "user_id" && value.is_number_integer())) __builtin_trap();
        halvo::Json copy = *message;
        (void)copy.dump(-1, ' ', false, halvo::Json::error_handler_t::replace);
        auto text = [&](const char* key) {
            auto it = message->find(key);
            return it != message->end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::deque<halvo::IPCLogRecord> records{
            {text("level"), text("logger"), text("msg"), text("ts"), text("throwable")}};
        (void)halvo::logIngestBody(std::move(records), "session", {}).dump(
            -1, ' ', false, halvo::Json::error_handler_t::replace);
    });
    return 0;
}
