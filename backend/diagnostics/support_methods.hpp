// The bound methods of support tickets and diagnostic reports, by their
// exact names. A header, so the shell (which owns the method table)
// instantiates them.
#pragma once

#include "bridge/method_table.hpp"
#include "diagnostics/support.hpp"

namespace halvo {

inline void registerSupportMethods(MethodTable& table, Support& support) {
    table.bind("PreviewSupportReport", support, &Support::PreviewSupportReport);
    // The page sends the reviewed report as it edited it; a member of the
    // wrong type rejects with the decoder's text.
    table.bindFn<Result<std::string>(Json)>("SubmitSupportReport", [&support](const Json& report) -> Result<std::string> {
        auto payload = decodePayload(report);
        if (!payload) return std::unexpected(payload.error());
        return support.SubmitSupportReport(*payload);
    });
    table.bind("CollectSupportBundle", support, &Support::CollectSupportBundle);
    table.bind("GetSupportTickets", support, &Support::GetSupportTickets);
    table.bind("GetSupportTicket", support, &Support::GetSupportTicket);
    table.bind("ReplySupportTicket", support, &Support::ReplySupportTicket);
    table.bind("UploadSupportScreenshot", support, &Support::UploadSupportScreenshot);
    table.bind("SetSupportTicketClosed", support, &Support::SetSupportTicketClosed);
}

}  // namespace halvo
