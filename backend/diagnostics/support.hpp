// Support tickets and diagnostic reports: the player opens a ticket with
// staff (carrying a redacted diagnostic report), reads the ticket list and
// one ticket's conversation, replies, attaches screenshots, and closes or
// reopens a ticket. Tickets live on the service; their records pass through
// to the page unchanged.
//
// Every operation runs on the calling thread and keeps no state: a report's
// identity is its request id, made by the preview, and replies and
// screenshots carry request ids of the page's making, so the service can
// recognise a retried item. Local checks fail before anything is sent, with
// the texts below; service failures come back as the request helpers word
// them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "diagnostics/diagnostic_report.hpp"
#include "service/http_transport.hpp"
#include "service/service_client.hpp"

namespace halvo {

class ConfigStore;

// 8 to 32 characters, each an upper-case ASCII letter or a digit.
[[nodiscard]] bool isTicketReference(std::string_view text);
// The canonical 36-character form, the braced form, the "urn:uuid:" form and
// 32 hexadecimal digits without hyphens; any version, either letter case.
[[nodiscard]] bool parsesAsUUID(std::string_view text);
// Standard base64 with padding; line breaks are skipped. nullopt when the
// text is not valid base64.
[[nodiscard]] std::optional<std::string> decodeStandardBase64(std::string_view text);

inline constexpr std::size_t kMaxScreenshotBase64Chars = 14680064;
inline constexpr std::size_t kMaxScreenshotBytes = 10485760;

class Support {
public:
    // The session UUID of the game client connected over the IPC bridge, read
    // under the bridge's lock; empty when none.
    using SessionSource = std::function<std::string()>;

    // `client`, `config` and the transport behind the client must outlive
    // this object. `session` may be empty (no session is ever reported).
    Support(ServiceClient& client, const ConfigStore& config, ServiceEndpoints endpoints, SessionSource session,
            ReportProbes probes = {});

    // Bound methods.

    // Collects a report for the player to review; nothing is sent. It gets a
    // fresh request id, the connected client's session and the category
    // "technical".
    [[nodiscard]] DiagnosticPayload PreviewSupportReport();
    // Sends a reviewed report and returns the new ticket's id (empty when the
    // service named none). Errors: "preview the report before submitting"
    // (no request id that parses as a UUID), "not signed in — log in first".
    // The log tails and the note are redacted once more before sending.
    [[nodiscard]] Result<std::string> SubmitSupportReport(const DiagnosticPayload& payload);
    // Collects and sends at once, without a preview: no request id, session
    // or category, and the note as given.
    [[nodiscard]] Result<std::string> CollectSupportBundle(const std::string& note);
    // The service's ticket list. Error: "sign in to view tickets".
    [[nodiscard]] Result<Json> GetSupportTickets();
    // The service's ticket. Error: "invalid ticket reference".
    [[nodiscard]] Result<Json> GetSupportTicket(const std::string& reference);
    // Errors: "invalid ticket reference", "invalid request ID". The body is
    // redacted before it is sent.
    [[nodiscard]] Result<void> ReplySupportTicket(const std::string& reference, const std::string& body,
                                                  const std::string& requestID);
    // `image` is the picture as standard base64; its bytes go out as they
    // are, named "screenshot.png" whatever their format. Errors: "invalid
    // ticket or screenshot size", "invalid request ID", "screenshot must be
    // at most 10 MB" (also for text that is not base64).
    [[nodiscard]] Result<void> UploadSupportScreenshot(const std::string& reference, const std::string& image,
                                                       const std::string& requestID);
    // Error: "invalid ticket reference".
    [[nodiscard]] Result<void> SetSupportTicketClosed(const std::string& reference, bool closed);

    // Sends a report as it is. Error: "not signed in — log in first".
    [[nodiscard]] Result<std::string> submitSupportBundle(const DiagnosticPayload& payload);

private:
    [[nodiscard]] std::string token() const;
    [[nodiscard]] DiagnosticPayload collect(std::string note);
    // The screenshot and close requests, built by hand: no device or
    // install headers, and "Authorization" even with an empty token.
    [[nodiscard]] Result<void> sendByHand(std::string method, const std::string& path, std::string contentType,
                                          std::string body, std::chrono::milliseconds timeout);

    ServiceClient& client_;
    const ConfigStore& config_;
    ServiceEndpoints endpoints_;
    SessionSource session_;
    ReportProbes probes_;
};

}  // namespace halvo
