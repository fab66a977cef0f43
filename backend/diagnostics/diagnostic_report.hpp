// The diagnostic report a support ticket carries: facts about this machine,
// whether the service and the web site can be reached, and the ends of the
// launcher and client logs. Collected on the calling thread; the three
// reachability checks may take up to about 6 seconds together.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "service/device_facts.hpp"
#include "service/service_client.hpp"

struct addrinfo;

namespace halvo {

// The report as the page reviews it and the service receives it. Every
// member is left out of the JSON when empty or zero.
struct DiagnosticPayload {
    std::string RequestID;    // "request_id": made by the preview; the service's key for repeats
    std::string SessionUUID;  // "session_uuid": the connected game client's session
    std::string Subject;      // "subject"
    std::string Category;     // "category"
    std::string LauncherVersion;  // "launcher_version"
    std::string OS;           // "os"
    std::string JRE;          // "jre"
    std::string CPU;          // "cpu"
    std::string GPU;          // "gpu"
    std::int64_t RAMBytes = 0;  // "ram_bytes"
    std::string InstallUUID;  // "install_uuid"
    std::vector<std::string> Abilities;  // "abilities": never filled by the launcher
    std::string PingGame;     // "ping_game": service host, port 43500
    std::string PingCacheCDN;  // "ping_cache_cdn": service host, port 443
    std::string PingWeb;      // "ping_web": web site host, port 443
    std::string LauncherLogTail;  // "launcher_log_tail", redacted
    std::string ClientLogTail;    // "client_log_tail", redacted
    std::string Note;         // "note"
};

// The request body, members in the order above.
[[nodiscard]] OrderedJson payloadJson(const DiagnosticPayload& payload);
void to_json(Json& j, const DiagnosticPayload& payload);
// The page's (possibly edited) report. Unknown members are ignored; a
// member of the wrong type fails with a text that names it.
[[nodiscard]] Result<DiagnosticPayload> decodePayload(const Json& value);

inline constexpr int kGamePort = 43500;
inline constexpr int kHttpsPort = 443;
inline constexpr std::chrono::milliseconds kPingTimeout{2000};
inline constexpr std::int64_t kLauncherLogTailBytes = 4096;
inline constexpr std::int64_t kClientLogTailBytes = 16384;

// Resolves a host name and port for a TCP connection: getaddrinfo's code
// and, on success, the list (freed by the caller with freeaddrinfo).
using HostResolver = std::function<int(const std::string& host, const std::string& port, addrinfo** found)>;
[[nodiscard]] int resolveWithSystem(const std::string& host, const std::string& port, addrinfo** found);

// Opens a TCP connection to host:port within `timeout` (the name lookup
// included) and closes it at once: "%dms" with the whole milliseconds it
// took, or "unreachable: " and the reason. Never fails otherwise.
[[nodiscard]] std::string pingHost(const std::string& host, int port, std::chrono::milliseconds timeout,
                                   const HostResolver& resolve = resolveWithSystem);

// Where a report's facts come from. The defaults read this machine; tests
// replace the reachability check so that nothing goes on the network.
struct ReportProbes {
    std::function<SystemFingerprint()> facts = collectSystemFingerprint;
    std::function<std::string()> gpu = gpuInfo;
    std::function<std::string(const std::string& host, int port, std::chrono::milliseconds timeout)> ping =
        [](const std::string& host, int port, std::chrono::milliseconds timeout) { return pingHost(host, port, timeout); };
};

// The last 4096 bytes of the launcher log from its first whole line, and
// the end (16384 bytes) of the current client log; empty when unreadable.
// Not redacted.
[[nodiscard]] std::string launcherLogTail();
[[nodiscard]] std::string clientLogTail();

// Facts, reachability and both log tails (redacted with `token`), with the
// launcher version, the install UUID and the note as given. No request id,
// session or category: those belong to the preview.
[[nodiscard]] DiagnosticPayload collectSupportBundle(const ReportProbes& probes, const ServiceEndpoints& endpoints,
                                                     std::string_view installUUID, std::string_view token,
                                                     std::string note);

}  // namespace halvo
