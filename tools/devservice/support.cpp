// Support tickets: a diagnostic report opens a ticket; the player lists and
// reads their tickets, replies, attaches screenshots, closes and reopens.
// Every item a launcher may retry (a report, a reply, a screenshot) carries a
// request id, and a repeated id returns the first answer without adding
// anything, as the real service does.
//
// The desk has its own mutex, always taken inside the state lock (the
// bearer token is resolved first), so the order never inverts. It is not
// part of the seed: /_dev/reset leaves tickets alone.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "crypto.hpp"
#include "support_routes.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

// The limit is in code points as utf8Length counts them, not in bytes: 8000 two-byte letters take
// 16000 bytes and still fit.
constexpr std::size_t kMaxReplyChars = 8000;
// This is 10 * 1024 * 1024. The check uses >, so a file of exactly this size still passes.
constexpr std::size_t kMaxScreenshotBytes = 10485760;
constexpr std::size_t kMaxAttachments = 10;

// The author's name is copied in when the message is written, so a later change to the account's
// name leaves old messages as they were.
struct Message {
    std::string author;
    std::string body;
    bool internal = false;
    TimePoint createdAt;
};

// Describes a screenshot without holding it: the upload handler inspects the content, then keeps
// the name, the detected type and the size and lets the bytes go.
struct Attachment {
    std::int64_t id = 0;
    std::string name;
    std::string type;
    std::size_t bytes = 0;
};

struct Ticket {
    std::string reference;
    std::int64_t accountId = 0;
    std::string subject;
    std::string category;
    // The player can set "open" and "closed"; the staff-reply control can set any non-empty
    // string. Both "closed" and "merged" stop replies, and "merged" also stops the player from
    // changing the status.
    std::string status = "open";
    // Raised by the staff-reply control and set back to 0 when the player fetches the ticket. The
    // ticket list shows it without changing it.
    int unread = 0;
    Json report;  // what the launcher sent, as it arrived
    std::vector<Message> messages;
    std::vector<Attachment> attachments;
    std::set<std::string> requestIds;  // replies and screenshots already taken
    TimePoint updatedAt;
};

// One desk is shared by the handlers below, and they hold `mu` for their whole read-modify-write.
// A Ticket pointer stays good while other tickets are added, because std::map does not move its
// nodes.
struct Desk {
    std::mutex mu;
    std::map<std::string, Ticket> tickets;                       // by reference
    std::map<std::pair<std::int64_t, std::string>, std::string> reports;  // (account, request id) -> reference
    // Counts across the whole desk rather than per ticket, so two tickets never hold the same
    // attachment id.
    std::int64_t nextAttachment = 1;

    // Gives null both for an unknown reference and for a ticket of another account, so the player
    // gets the same 404 in either case. The caller must hold `mu` for as long as it uses the
    // pointer.
    Ticket* find(const std::string& reference, std::int64_t accountId) {
        auto it = tickets.find(reference);
        return it != tickets.end() && it->second.accountId == accountId ? &it->second : nullptr;
    }
};

// Ten characters from upper-case letters and digits.
std::string newReference() {
    // There are 32 symbols, without I, O, 0 and 1, which are easy to misread. 256 is a multiple of
    // 32, so the modulo below favours no symbol. The prefix and seven symbols make ten characters,
    // which fits the [A-Z0-9]{8,32} in the routes.
    constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string reference = "HLV";
    for (unsigned char b : randomBytes(7)) reference.push_back(kAlphabet[b % kAlphabet.size()]);
    return reference;
}

// The image type from its first bytes; empty for anything else.
std::string imageType(const std::string& bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
    // A WebP file is a RIFF container: "RIFF", four bytes of length that differ per file, then
    // "WEBP" at offset 8. That is why twelve bytes are needed and the middle four are skipped.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.compare(8, 4, "WEBP") == 0) return "image/webp";
    return {};
}

// The full form, for the single-ticket call and the staff-reply answer. The null fields have no
// counterpart in Ticket; they are sent so that the keys are present. The unread count is left to
// summaryJson.
Json ticketJson(const Ticket& t) {
    Json messages = Json::array();
    for (const auto& m : t.messages) {
        messages.push_back({{"author_name", m.author},
                            {"created_at", rfc3339(m.createdAt)},
                            {"internal", m.internal},
                            {"edited_at", nullptr},
                            {"deleted_at", nullptr},
                            {"body", m.body}});
    }
    Json attachments = Json::array();
    for (const auto& a : t.attachments) {
        attachments.push_back({{"id", a.id}, {"name", a.name}, {"bytes", a.bytes}, {"expired_at", nullptr}});
    }
    return {{"reference", t.reference},
            {"subject", t.subject},
            {"category", t.category},
            {"status", t.status},
            {"discord_url", nullptr},
            {"destination", "staff"},
            {"messages", std::move(messages)},
            {"attachments", std::move(attachments)}};
}

Json summaryJson(const Ticket& t) {
    return {{"reference", t.reference},
            {"subject", t.subject},
            {"status", t.status},
            {"unread", t.unread},
            {"updated_at", rfc3339(t.updatedAt)}};
}

// Counts the bytes that do not continue a character, which in UTF-8 are those not of the form
// 10xxxxxx. For "é" (C3 A9), C3 counts and A9 does not, giving 1.
std::size_t utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

Reply notFound() { return Reply::error(404, "Ticket not found."); }

// A multipart text field, or "".
std::string formField(const Request& req, const char* name) {
    return req.has_file(name) ? req.get_file_value(name).content : std::string{};
}

}  // namespace

void registerSupport(Routes& server, DevState& state) {
    // The handlers capture the shared pointer by value, so the desk lives as long as they do.
    // `state` is captured by reference and must outlive the server.
    auto desk = std::make_shared<Desk>();

    server.Post("/api/launcher/diagnostics", [&state, desk](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        withSignedIn(state, req, res, [&](ServiceData& data, LauncherToken&, Account& account) {
            std::lock_guard lock(desk->mu);
            const std::string requestId = field(*body, "request_id");
            // The request id is optional here, unlike for replies and screenshots. Without one a
            // retry cannot be recognised, and the report opens another ticket. Ids are kept per
            // account, so two players may use the same one.
            if (!requestId.empty()) {
                auto seen = desk->reports.find({account.id, requestId});
                if (seen != desk->reports.end()) return Reply::ok({{"ticket_id", seen->second}});
            }
            Ticket ticket;
            ticket.reference = newReference();
            ticket.accountId = account.id;
            ticket.subject = field(*body, "subject");
            if (ticket.subject.empty()) ticket.subject = "Diagnostic report";
            ticket.category = field(*body, "category");
            if (ticket.category.empty()) ticket.category = "technical";
            ticket.report = *body;
            ticket.updatedAt = data.now();
            std::string note = field(*body, "note");
            // The note becomes the first message, written by the player. It does not raise the
            // unread count, which is for staff answers. Without a note the ticket starts with no
            // messages.
            if (!note.empty()) ticket.messages.push_back({account.name, note, false, data.now()});
            if (!requestId.empty()) desk->reports[{account.id, requestId}] = ticket.reference;
            data.record({{"kind", "support_report"}, {"ticket", ticket.reference}, {"report", *body}});
            // The reference is copied out because the next line moves the ticket away, and the
            // copy is still needed as the map key and in the answer.
            std::string reference = ticket.reference;
            desk->tickets.emplace(reference, std::move(ticket));
            return Reply::ok({{"ticket_id", reference}});
        });
    });

    server.Get("/api/support/tickets", [&state, desk](const Request& req, Response& res) {
        withSignedIn(state, req, res, [&](ServiceData&, LauncherToken&, Account& account) {
            std::lock_guard lock(desk->mu);
            Json list = Json::array();
            // The map is ordered by reference, so the list comes in that order and not by date. A
            // caller that wants the latest first has to sort by updated_at.
            for (const auto& [reference, ticket] : desk->tickets)
                if (ticket.accountId == account.id) list.push_back(summaryJson(ticket));
            return Reply::ok({{"tickets", {{"data", std::move(list)}}}});
        });
    });

    server.Get(R"(/api/support/tickets/([A-Z0-9]{8,32}))", [&state, desk](const Request& req, Response& res) {
        withSignedIn(state, req, res, [&](ServiceData&, LauncherToken&, Account& account) {
            std::lock_guard lock(desk->mu);
            Ticket* ticket = desk->find(req.matches[1], account.id);
            if (!ticket) return notFound();
            // Fetching the ticket counts as reading it. This is a GET that changes state, which is
            // why it needs the mutable pointer from find.
            ticket->unread = 0;
            return Reply::ok(ticketJson(*ticket));
        });
    });

    server.Post(R"(/api/support/tickets/([A-Z0-9]{8,32})/messages)", [&state, desk](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        withSignedIn(state, req, res, [&](ServiceData& data, LauncherToken&, Account& account) {
            std::lock_guard lock(desk->mu);
            Ticket* ticket = desk->find(req.matches[1], account.id);
            if (!ticket) return notFound();
            const std::string text = field(*body, "body");
            const std::string requestId = field(*body, "request_id");
            if (requestId.empty()) return Reply::error(422, "The request ID is missing.");
            // Checked before the text and the status, so a retry of a reply that was taken still
            // gets its ok even if the ticket has been closed since.
            if (ticket->requestIds.contains(requestId)) return Reply::ok({{"ok", true}});
            if (text.empty() || utf8Length(text) > kMaxReplyChars)
                return Reply::error(422, "A reply needs between 1 and 8000 characters.");
            if (ticket->status == "closed" || ticket->status == "merged")
                return Reply::error(409, "This ticket is closed. Reopen it to reply.");
            ticket->messages.push_back({account.name, text, false, data.now()});
            // The id is stored once the reply is accepted. A refused reply leaves no trace, so a
            // corrected one may reuse its id. Replies and screenshots share this set, so an id
            // used for one counts as taken for the other.
            ticket->requestIds.insert(requestId);
            ticket->updatedAt = data.now();
            return Reply::ok({{"ok", true}});
        });
    });

    server.Post(R"(/api/support/tickets/([A-Z0-9]{8,32})/attachments)",
                [&state, desk](const Request& req, Response& res) {
        withSignedIn(state, req, res, [&](ServiceData& data, LauncherToken&, Account& account) {
            std::lock_guard lock(desk->mu);
            Ticket* ticket = desk->find(req.matches[1], account.id);
            if (!ticket) return notFound();
            const std::string requestId = formField(req, "request_id");
            if (!req.is_multipart_form_data() || requestId.empty() || !req.has_file("screenshots[]"))
                return Reply::error(422, "Send the request ID and one file as screenshots[].");
            // Comes before the checks on the file and the count. A retry of the tenth screenshot
            // therefore gets ok rather than the message that the ticket is full.
            if (ticket->requestIds.contains(requestId)) return Reply::ok({{"ok", true}});
            const auto file = req.get_file_value("screenshots[]");
            if (file.content.size() > kMaxScreenshotBytes)
                return Reply::error(413, "The screenshot must be at most 10 MB.");
            // The type is judged by the content; the file name and the type claimed by the upload
            // play no part.
            const std::string type = imageType(file.content);
            if (type.empty()) return Reply::error(422, "The screenshot must be a PNG, JPEG or WebP image.");
            if (ticket->attachments.size() >= kMaxAttachments)
                return Reply::error(422, "This ticket has as many attachments as it can take.");
            ticket->attachments.push_back({desk->nextAttachment++, file.filename, type, file.content.size()});
            ticket->requestIds.insert(requestId);
            ticket->updatedAt = data.now();
            return Reply::ok({{"ok", true}});
        });
    });

    server.Patch(R"(/api/support/tickets/([A-Z0-9]{8,32}))", [&state, desk](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        withSignedIn(state, req, res, [&](ServiceData& data, LauncherToken&, Account& account) {
            std::lock_guard lock(desk->mu);
            Ticket* ticket = desk->find(req.matches[1], account.id);
            if (!ticket) return notFound();
            const std::string status = field(*body, "status");
            if (status != "closed" && status != "open") return Reply::error(422, "The status must be open or closed.");
            // A merged ticket is final for the player. No request id is needed on this route,
            // because setting the same status twice ends in the same status.
            if (ticket->status == "merged") return Reply::error(409, "This ticket was merged into another one.");
            ticket->status = status;
            ticket->updatedAt = data.now();
            return Reply::ok({{"ok", true}, {"status", status}});
        });
    });

    // Test control: a staff answer, counted as unread until the player
    // opens the ticket; "status" may also set "merged" or another state.
    server.Post(R"(/_dev/support/tickets/([A-Z0-9]{8,32})/staff-reply)",
                [&state, desk](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        // The lambda builds the reply under the state lock, and send writes it once both locks are
        // released.
        send(res, state.with([&](ServiceData& data) {
            std::lock_guard lock(desk->mu);
            // Looks in the map directly instead of through find, since a test control acts for
            // staff and has no account to match.
            auto it = desk->tickets.find(req.matches[1]);
            if (it == desk->tickets.end()) return notFound();
            Ticket& ticket = it->second;
            // Text and status are independent. A body with a status alone changes the state
            // without adding a message or raising the unread count.
            if (std::string text = field(*body, "body"); !text.empty()) {
                ticket.messages.push_back({"Halvo Support", text, body->value("internal", false), data.now()});
                ++ticket.unread;
            }
            if (std::string status = field(*body, "status"); !status.empty()) ticket.status = status;
            ticket.updatedAt = data.now();
            return Reply::ok(ticketJson(ticket));
        }));
    });
}

}  // namespace halvo::devservice
