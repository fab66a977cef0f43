// The game client's crash reports and uploaded client logs: POST
// /api/launcher/crash-relay and POST /api/launcher/log-upload/chunk, with
// /_dev/crash-relays and /_dev/log-uploads for tests to read what arrived.
#pragma once

#include <httplib.h>

#include "control.hpp"
#include "state.hpp"

namespace halvo::devservice {

// `service` carries the API routes (faults apply), `controlServer` the
// /_dev/ routes. What arrives lives as long as the servers.
void registerCrashAndLogUpload(Routes& service, httplib::Server& controlServer, DevState& state);

}  // namespace halvo::devservice
