#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/support.hpp"
#include "support_fixture.hpp"

namespace halvo {
namespace {

using test::reply;
using test::tokenOf;

constexpr const char* kRequestID = "0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7a";

class SupportTickets : public test::SupportFixture {};

Result<void> done(const auto& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

TEST(TicketForms, ReferencesAndRequestIDs) {
    struct Case {
        const char* text;
        bool reference;
        bool uuid;
    };
    const Case cases[] = {
        {"ABCD1234", true, false},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", true, false},
        {"ABCD123", false, false},                            // 7 characters
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", false, false},  // 33
        {"abcd1234", false, false},
        {"ABCD-1234", false, false},
        {"ABCDÉ123", false, false},
        {"0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7a", false, true},
        {"0B6C7A52-3F7E-4C1D-9A55-2F1E0D9C8B7A", false, true},
        {"{0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7a}", false, true},
        {"urn:uuid:0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7a", false, true},
        {"URN:UUID:0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7a", false, true},
        {"0b6c7a523f7e4c1d9a552f1e0d9c8b7a", false, true},
        {"0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7", false, false},
        {"0b6c7a52-3f7e4-c1d-9a55-2f1e0d9c8b7a", false, false},
        {"0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7g", false, false},
        {"(0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7a)", false, false},
        {"uri:uuid:0b6c7a52-3f7e-4c1d-9a55-2f1e0d9c8b7a", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTicketReference(c.text), c.reference) << c.text;
        EXPECT_EQ(parsesAsUUID(c.text), c.uuid) << c.text;
    }
}

TEST(TicketForms, StandardBase64WithPadding) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9v\r\nYmFy", "foobar"},
        {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
        {"Zg", std::nullopt},         // padding is required
        {"Zg=", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt},   // padding only at the end
        {"Zm9-", std::nullopt},       // the URL alphabet is not standard base64
        {"Zm 9v", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeStandardBase64(c.text), c.bytes) << c.text;
}

TEST_F(SupportTickets, LocalChecksFailBeforeAnythingIsSent) {
    signedInAs(tokenOf('t'));
    const std::string tooLong(kMaxScreenshotBase64Chars + 1, 'A');
    // 10485761 bytes once decoded, in few enough characters.
    const std::string elevenMB(((kMaxScreenshotBytes + 1 + 2) / 3) * 4, 'A');
    const std::pair<const char*, std::function<Result<void>()>> calls[] = {
        {"invalid ticket reference", [&] { return done(support.GetSupportTicket("abcd1234")); }},
        {"invalid ticket reference", [&] { return done(support.GetSupportTicket("ABCD123")); }},
        {"invalid ticket reference", [&] { return done(support.GetSupportTicket(std::string(33, 'A'))); }},
        {"invalid ticket reference", [&] { return support.ReplySupportTicket("abcd1234", "hi", kRequestID); }},
        {"invalid request ID", [&] { return support.ReplySupportTicket("ABCD1234", "hi", ""); }},
        {"invalid request ID", [&] { return support.ReplySupportTicket("ABCD1234", "hi", "not-a-uuid"); }},
        {"invalid ticket reference", [&] { return support.SetSupportTicketClosed("ABCD12/4", true); }},
        {"invalid ticket or screenshot size",
         [&] { return support.UploadSupportScreenshot("abcd1234", "Zm9v", kRequestID); }},
        {"invalid ticket or screenshot size",
         [&] { return support.UploadSupportScreenshot("ABCD1234", tooLong, kRequestID); }},
        {"invalid request ID", [&] { return support.UploadSupportScreenshot("ABCD1234", "Zm9v", "1234"); }},
        {"screenshot must be at most 10 MB",
         [&] { return support.UploadSupportScreenshot("ABCD1234", "not base64!", kRequestID); }},
        {"screenshot must be at most 10 MB",
         [&] { return support.UploadSupportScreenshot("ABCD1234", elevenMB, kRequestID); }},
    };
    for (const auto& [message, call] : calls) {
        auto r = call();
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error().message, message);
    }
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(SupportTickets, TheTicketListNeedsATokenAndPassesThroughUnchanged) {
    auto signedOut = support.GetSupportTickets();
    ASSERT_FALSE(signedOut);
    EXPECT_EQ(signedOut.error().message, "sign in to view tickets");
    EXPECT_EQ(wire.count(), 0u);

    signedInAs(tokenOf('t'));
    const Json list = {{"tickets", {{"data", {{{"reference", "ABCD1234"}, {"subject", "Crash"}, {"status", "open"},
                                               {"unread", 2}, {"extra", {1, 2}}}}}}}};
    const Json ticket = {{"subject", "Crash"}, {"status", "merged"}, {"messages", Json::array()}, {"x", nullptr}};
    route("/api/support/tickets", 200, list.dump());
    route("/api/support/tickets/ABCD1234", 200, ticket.dump());
    EXPECT_EQ(support.GetSupportTickets().value(), list);
    EXPECT_EQ(support.GetSupportTicket("ABCD1234").value(), ticket);
    for (const auto& r : wire.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.timeout, std::chrono::seconds(10));
        EXPECT_EQ(r.bodyLimit, 1048576);
        EXPECT_EQ(r.headers.get("Authorization"), "Bearer " + tokenOf('t'));
    }
}

TEST_F(SupportTickets, AReplyIsRedactedAndCarriesItsRequestID) {
    signedInAs(tokenOf('t'));
    route("/api/support/tickets/ABCD1234/messages", 201, "{}");
    ASSERT_TRUE(support.ReplySupportTicket("ABCD1234", "my token is " + tokenOf('t') + " and password=x", kRequestID));
    const HttpRequest sent = wire.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(15));
    EXPECT_EQ(sent.body, R"({"body":"my token is [REDACTED] and [REDACTED]","request_id":")" + std::string(kRequestID) +
                             R"("})");
}

TEST_F(SupportTickets, CloseAndReopenAreBuiltByHand) {
    config.update([](LauncherConfig& c) {
        c.DeviceHash = "device-hash";
        c.InstallUUID = "install-uuid";
    });
    route("/api/support/tickets/ABCD1234", 200, "{}");
    // Signed out, the request still goes, with an empty bearer token.
    ASSERT_TRUE(support.SetSupportTicketClosed("ABCD1234", true));
    signedInAs(tokenOf('t'));
    ASSERT_TRUE(support.SetSupportTicketClosed("ABCD1234", false));

    const auto sent = wire.requests();
    ASSERT_EQ(sent.size(), 2u);
    const std::pair<std::string, std::string> expected[] = {{"closed", "Bearer "}, {"open", "Bearer " + tokenOf('t')}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].method, "PATCH");
        EXPECT_EQ(sent[i].url, "https://service.test/api/support/tickets/ABCD1234");
        EXPECT_EQ(sent[i].timeout, std::chrono::seconds(15));
        EXPECT_EQ(Json::parse(sent[i].body), (Json{{"status", expected[i].first}}));
        HttpHeaders headers;
        headers.add("Content-Type", "application/json");
        headers.add("Accept", "application/json");
        headers.add("User-Agent", launcherUserAgent());
        headers.add("Authorization", expected[i].second);
        EXPECT_EQ(sent[i].headers, headers);
    }
}

TEST_F(SupportTickets, AScreenshotIsOneMultipartFormWithTheBytesAsTheyAre) {
    signedInAs(tokenOf('t'));
    route("/api/support/tickets/ABCD1234/attachments", 200, R"({"ok":true})");
    // JPEG bytes with a NUL and a line break: sent unchanged, named .png.
    const std::string image("\xff\xd8\xff\xe0\0\r\n--x", 10);
    ASSERT_TRUE(support.UploadSupportScreenshot("ABCD1234", "/9j/4AANCi0teA==", kRequestID));
    ASSERT_EQ(decodeStandardBase64("/9j/4AANCi0teA=="), image);

    const HttpRequest sent = wire.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(45));
    EXPECT_FALSE(sent.headers.has("X-Install-UUID"));
    const std::string type = sent.headers.get("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(sent.body, "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"request_id\"\r\n\r\n" + kRequestID +
                             "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"screenshots[]\"; "
                             "filename=\"screenshot.png\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                             image + "\r\n--" + boundary + "--\r\n");
}

TEST_F(SupportTickets, AScreenshotOfExactly10MiBGoesOut) {
    signedInAs(tokenOf('t'));
    route("/api/support/tickets/ABCD1234/attachments", 200, "{}");
    // 10485760 bytes: 3495253 full groups and one of a single byte.
    std::string text(3495253 * 4, 'A');
    text += "AA==";
    ASSERT_TRUE(support.UploadSupportScreenshot("ABCD1234", text, kRequestID));
    EXPECT_GT(wire.last().body.size(), kMaxScreenshotBytes);
}

TEST_F(SupportTickets, ServiceFailuresComeBackAsTheServiceWordsThem) {
    signedInAs(tokenOf('t'));
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {404, R"({"error":"Ticket not found."})", "Ticket not found."},
        {422, R"({"message":"The ticket is merged."})", "The ticket is merged."},
        {500, "", "HTTP 500"},
        {401, "{}", std::string(kAuthorizationExpiredText)},
    };
    for (const auto& c : cases) {
        wire.answer(c.status, c.body);
        const std::pair<const char*, std::function<Result<void>()>> calls[] = {
            {"one", [&] { return done(support.GetSupportTicket("ABCD1234")); }},
            {"list", [&] { return done(support.GetSupportTickets()); }},
            {"reply", [&] { return support.ReplySupportTicket("ABCD1234", "hi", kRequestID); }},
            {"close", [&] { return support.SetSupportTicketClosed("ABCD1234", true); }},
            {"screenshot", [&] { return support.UploadSupportScreenshot("ABCD1234", "Zm9v", kRequestID); }},
        };
        for (const auto& [name, call] : calls) {
            auto r = call();
            ASSERT_FALSE(r) << name << c.status;
            EXPECT_EQ(r.error().message, c.message) << name;
        }
    }
    // Each 401 told the shell that the token expired.
    EXPECT_EQ(notices.size(), 5u);
}

TEST_F(SupportTickets, AHandBuiltRequestFailsOnlyWhenItsReplyCannotBeRead) {
    signedInAs(tokenOf('t'));
    wire.answer(200, "not json at all");
    EXPECT_TRUE(support.SetSupportTicketClosed("ABCD1234", true));

    wire.answer(200, std::string(1048577, ' '));
    auto tooLong = support.SetSupportTicketClosed("ABCD1234", true);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message, "response body exceeds 1048576 bytes");

    wire.answer([](const HttpRequest&) -> Result<HttpResponse> { return fail("connection refused", true); });
    auto down = support.UploadSupportScreenshot("ABCD1234", "Zm9v", kRequestID);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message, "connection refused");
}

}  // namespace
}  // namespace halvo
