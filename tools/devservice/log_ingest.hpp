// The game client's log as the launcher forwards it: POST
// /api/launcher/log-ingest, and GET/DELETE /_dev/log-ingest for tests.
#pragma once

#include <httplib.h>

#include "control.hpp"
#include "state.hpp"

namespace halvo::devservice {

// `service` carries the API route (faults apply), `controlServer` the
// /_dev/ routes. The received records live as long as the servers.
void registerLogIngest(Routes& service, httplib::Server& controlServer, DevState& state);

}  // namespace halvo::devservice
