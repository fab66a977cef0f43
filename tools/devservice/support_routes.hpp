// Support tickets and diagnostic reports: a ticket desk per account, kept in
// memory for the life of the process.
#pragma once

#include "api.hpp"

namespace halvo::devservice {

void registerSupport(Routes& server, DevState& state);

}  // namespace halvo::devservice
