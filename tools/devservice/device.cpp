// Device observation: the launcher describes the machine once per
// installation and keeps the hash it gets back.
#include "api.hpp"
#include "crypto.hpp"

namespace halvo::devservice {

void registerDevice(Routes& server, DevState& state) {
    server.Post("/api/launcher/observe", [&state](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        std::string installUuid = field(*body, "install_uuid");
        if (installUuid.empty()) installUuid = req.get_header_value("X-Install-UUID");
        if (installUuid.empty()) return send(res, Reply::error(422, "The install UUID is missing."));
        // The same installation always gets the same hash.
        std::string deviceHash = sha256Hex("halvo-dev-device|" + installUuid);
        Json event{{"kind", "observe"}, {"install_uuid", installUuid}, {"device_hash", deviceHash}};
        for (const char* key : {"os", "timezone", "cpu_model", "launcher_version"}) event[key] = field(*body, key);
        for (const char* key : {"cpu_cores", "ram_bytes"}) event[key] = body->value(key, Json());
        state.with([&](ServiceData& data) { data.record(std::move(event)); });
        send(res, Reply::ok({{"device_hash", deviceHash}}));
    });
}

}  // namespace halvo::devservice
