/*
 * Collects diagnostic reports, submits them, and reads and changes support tickets over the
 * service's HTTP interface. A report can go out in two steps, where PreviewSupportReport hands the
 * payload to the player and SubmitSupportReport takes it back, or in one through
 * CollectSupportBundle; both ways end in submitSupportBundle. Methods for a single ticket check
 * its reference before building a URL from it. Most exchanges use the client's JSON helpers, while
 * the screenshot upload and the status change go through sendByHand. The token is fetched from the
 * config when needed and not kept in the object.
 */
#include "diagnostics/support.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "diagnostics/redaction.hpp"
#include "service/random_codes.hpp"
#include "state/config.hpp"

namespace halvo {

namespace {

constexpr std::string_view kTicketsPath = "/api/support/tickets";
constexpr std::chrono::milliseconds kScreenshotTimeout{45'000};

struct SubmitReply {
    std::string TicketID;
};

void decodeMembers(JsonDecoder& d, SubmitReply& r) { d("ticket_id", r.TicketID); }

// True for empty text, so the caller has to check the length. The cast matters because isxdigit is
// undefined for negative char values, which bytes above 127 can be.
bool isHex(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Gives -1 for characters outside the standard alphabet, including the "-" and "_" of the URL
// variant. "=" also gives -1, so the decoder has to deal with padding before it calls this.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The reference enters the path unescaped. Callers must have passed it through isTicketReference
// first, which rules out slashes, dots and percent signs.
std::string ticketPath(const std::string& reference) { return fmt::format("{}/{}", kTicketsPath, reference); }

}  // namespace

// Accepts 8 to 32 ASCII capitals and digits. Lower-case letters are refused, not converted.
bool isTicketReference(std::string_view text) {
    if (text.size() < 8 || text.size() > 32) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Accepts four spellings, told apart by length: 32 bare hex digits, 36 characters with hyphens, 38
// with braces around those, and 45 with "urn:uuid:" in front. Only the form is checked, not the
// version or variant digits, and the caller's text is left as it was.
bool parsesAsUUID(std::string_view text) {
    if (text.size() == 32) return isHex(text);
    if (text.size() == 45) {
        if (!istartsWith(text, "urn:uuid:")) return false;
        // Nine characters of prefix leave 45 - 9 = 36, so this spelling and the braced one both
        // end in the hyphen check below.
        text.remove_prefix(9);
    } else if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return false;
        text = text.substr(1, 36);
    } else if (text.size() != 36) {
        return false;
    }
    // The groups are 8-4-4-4-12 digits long, which puts the hyphens at 8, 13, 18 and 23.
    static constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen = std::find(kHyphens.begin(), kHyphens.end(), i) != kHyphens.end();
        // Works in both directions: a missing hyphen fails, and so does a hyphen in a digit's
        // place.
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// A strict decoder: line breaks are dropped, but spaces, missing padding and foreign characters
// give nullopt. Empty input is valid and gives an empty string, so callers must not take an empty
// result for a failure.
std::optional<std::string> decodeStandardBase64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean.push_back(c);
    if (clean.size() % 4 != 0) return std::nullopt;

    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int padding = 0;
        // Collects four 6-bit values into 24 bits, then cuts them into three bytes. "TWE=" has the
        // values 19, 22, 4 and 0 for the padding, which makes 0x4D6100; with one "=" only 0x4D and
        // 0x61 are written, giving "Ma".
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = clean[i + k];
            int value = 0;
            if (c == '=') {
                // Padding only closes the last group, in its last one or two places.
                if (!last || k < 2) return std::nullopt;
                ++padding;
            } else {
                // Once padding has begun nothing else may follow, so "TQ=A" is refused.
                if (padding > 0) return std::nullopt;
                value = base64Value(c);
                if (value < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

Support::Support(ServiceClient& client, const ConfigStore& config, ServiceEndpoints endpoints, SessionSource session,
                 ReportProbes probes)
    : client_(client),
      config_(config),
      endpoints_(std::move(endpoints)),
      session_(std::move(session)),
      probes_(std::move(probes)) {}

std::string Support::token() const { return config_.token(); }

DiagnosticPayload Support::collect(std::string note) {
    std::string installUUID = config_.read([](const LauncherConfig& c) { return c.InstallUUID; });
    return collectSupportBundle(probes_, endpoints_, installUUID, token(), std::move(note));
}

DiagnosticPayload Support::PreviewSupportReport() {
    DiagnosticPayload payload = collect({});
    // The ID travels with the payload through the player's preview and is checked again in
    // SubmitSupportReport.
    payload.RequestID = newUUID();
    // The session source may be an empty function, and calling that would throw.
    if (session_) payload.SessionUUID = session_();
    // The token may have changed while the checks ran.
    const std::string current = token();
    payload.LauncherLogTail = redactSupport(payload.LauncherLogTail, current);
    payload.ClientLogTail = redactSupport(payload.ClientLogTail, current);
    payload.Category = "technical";
    return payload;
}

Result<std::string> Support::SubmitSupportReport(const DiagnosticPayload& payload) {
    // Checks the form of the ID alone; an empty one fails here.
    if (!parsesAsUUID(payload.RequestID)) return fail("preview the report before submitting");
    // Whatever the player edited in the preview passes through once more.
    DiagnosticPayload redacted = payload;
    const std::string current = token();
    redacted.LauncherLogTail = redactSupport(redacted.LauncherLogTail, current);
    redacted.ClientLogTail = redactSupport(redacted.ClientLogTail, current);
    redacted.Note = redactSupport(redacted.Note, current);
    return submitSupportBundle(redacted);
}

Result<std::string> Support::CollectSupportBundle(const std::string& note) {
    return submitSupportBundle(collect(note));
}

// The sign-in check sits in this shared last step, so it covers both the previewed and the direct
// submission. It comes after collecting, so a signed-out player's CollectSupportBundle still runs
// the collection before it fails.
Result<std::string> Support::submitSupportBundle(const DiagnosticPayload& payload) {
    const std::string current = token();
    if (current.empty()) return fail("not signed in — log in first");
    auto reply = client_.postJSONWithLimit<SubmitReply>(endpoints_.service("/api/launcher/diagnostics"),
                                                        payloadJson(payload), current, kServiceWriteTimeout, kOneMiB);
    if (!reply) return std::unexpected(std::move(reply.error()));
    logLine("support bundle submitted: " + reply->TicketID);
    return reply->TicketID;
}

Result<Json> Support::GetSupportTickets() {
    const std::string current = token();
    if (current.empty()) return fail("sign in to view tickets");
    // The reply is handed on as generic JSON, so the ticket fields are not tied to a type here.
    return client_.getJSONWithLimit<Json>(endpoints_.service(kTicketsPath), current, kServiceReadTimeout, kOneMiB);
}

Result<Json> Support::GetSupportTicket(const std::string& reference) {
    if (!isTicketReference(reference)) return fail("invalid ticket reference");
    return client_.getJSONWithLimit<Json>(endpoints_.service(ticketPath(reference)), token(), kServiceReadTimeout,
                                          kOneMiB);
}

Result<void> Support::ReplySupportTicket(const std::string& reference, const std::string& body,
                                         const std::string& requestID) {
    if (!isTicketReference(reference)) return fail("invalid ticket reference");
    if (!parsesAsUUID(requestID)) return fail("invalid request ID");
    const std::string current = token();
    // The text is redacted with the same token that signs the request. The request ID is the
    // caller's, who can therefore use the same one again when repeating a reply.
    OrderedJson message{{"body", redactSupport(body, current)}, {"request_id", requestID}};
    return client_.postJSONWithLimit<void>(endpoints_.service(ticketPath(reference) + "/messages"), message, current,
                                           kServiceWriteTimeout, kOneMiB);
}

Result<void> Support::UploadSupportScreenshot(const std::string& reference, const std::string& image,
                                              const std::string& requestID) {
    // Checking the encoded length first avoids decoding an oversized image just to refuse it.
    if (!isTicketReference(reference) || image.size() > kMaxScreenshotBase64Chars)
        return fail("invalid ticket or screenshot size");
    if (!parsesAsUUID(requestID)) return fail("invalid request ID");
    auto bytes = decodeStandardBase64(image);
    // The exact limit applies to the decoded bytes, as the encoded length also counts padding and
    // line breaks. Malformed base64 ends in this same message.
    if (!bytes || bytes->size() > kMaxScreenshotBytes) return fail("screenshot must be at most 10 MB");

    // randHex reports failure by an empty string, unlike the randomHex used for the log upload,
    // which returns a Result.
    const std::string boundary = randHex(30);
    if (boundary.empty()) return fail("could not prepare the screenshot upload");
    std::string form;
    form.reserve(bytes->size() + 512);
    form += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"request_id\"\r\n\r\n{}\r\n", boundary,
                        requestID);
    form += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"screenshots[]\"; filename=\"screenshot.png\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n",
        boundary);
    // Appending a std::string goes by its stored length, so zero bytes within the image are kept.
    form += *bytes;
    form += fmt::format("\r\n--{}--\r\n", boundary);
    return sendByHand("POST", ticketPath(reference) + "/attachments", "multipart/form-data; boundary=" + boundary,
                      std::move(form), kScreenshotTimeout);
}

Result<void> Support::SetSupportTicketClosed(const std::string& reference, bool closed) {
    if (!isTicketReference(reference)) return fail("invalid ticket reference");
    OrderedJson body{{"status", closed ? "closed" : "open"}};
    return sendByHand("PATCH", ticketPath(reference), "application/json", encodeRequestBody(body),
                      kServiceWriteTimeout);
}

// Sends a finished body with a method and content type of the caller's choice, as the multipart
// POST and the PATCH need. On success the reply's content is dropped, so callers learn only that
// the status was below 400.
Result<void> Support::sendByHand(std::string method, const std::string& path, std::string contentType,
                                 std::string body, std::chrono::milliseconds timeout) {
    // One copy serves both the Authorization header and responseError, so the error is built with
    // the token that was actually sent.
    const std::string current = token();
    HttpRequest request;
    request.method = std::move(method);
    request.url = endpoints_.service(path);
    request.timeout = timeout;
    request.bodyLimit = kOneMiB;
    request.redirects = RedirectPolicy::Follow;
    request.body = std::move(body);
    request.headers.add("Content-Type", std::move(contentType));
    request.headers.add("Accept", "application/json");
    request.headers.add("User-Agent", launcherUserAgent());
    request.headers.add("Authorization", "Bearer " + current);

    auto response = client_.transport().roundTrip(request);
    if (!response) return std::unexpected(std::move(response.error()));
    // Read before the status check, so that an error reply can supply its own explanation. If that
    // read fails, the status still decides and the read failure is passed along with an empty
    // body.
    auto reply = readBoundedBody(*response, kOneMiB);
    if (response->status >= 400) {
        std::optional<Error> readFailure;
        if (!reply) readFailure = reply.error();
        return std::unexpected(
            client_.responseError(response->status, reply ? *reply : std::string{}, readFailure, current));
    }
    // A good status with an unreadable body counts as a failure, even though the service may have
    // carried out the request.
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

}  // namespace halvo
