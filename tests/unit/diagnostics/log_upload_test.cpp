// The chunked upload of the client log: chunk boundaries, the form each
// chunk travels in, retries with their waits, and every way the service or
// the file can end an upload.
#include "diagnostics/log_upload.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "log_fixture.hpp"

namespace halvo::test {
namespace {

// Drives the chunked upload against a scripted service that parses each request back into a form
// and records it. An answer function then decides the reply, so a test can accept, refuse or
// complete any chunk. Pauses between attempts are recorded instead of slept. Forms and pauses pile
// up over a test, so tests that loop over cases clear what they count before each upload. The last
// test goes through the viewer instead, which adds the sign-in check, the choice of the log and
// the upload's name.
const std::string kChunkURL = "https://service.test/api/launcher/log-upload/chunk";

// The reply to a chunk that is not the last. The index has to be that of the chunk just sent, as
// the uploader compares the two.
Json accepted(std::int64_t index) {
    return {{"success", true}, {"complete", false}, {"chunkIndex", index}};
}
// The reply that ends an upload and carries its link. An empty url gives a completion without a
// usable link.
Json completed(std::int64_t index, std::string url = "https://logs.test/abc") {
    return {{"success", true}, {"complete", true}, {"chunkIndex", index}, {"url", std::move(url)}};
}

class LogUploadTest : public LogFixture {
protected:
    // Answers each chunk with `answer(form, request number from 0)`.
    using Answer = std::function<Result<HttpResponse>(const SentForm&, int)>;
    // A request that does not parse gets a 400, which is not retried, and is not recorded. A
    // parsed form is stored before the answer is chosen, so refused attempts count too, and
    // clearing forms starts the numbering again at 0. The lock is held while the answer runs, so
    // an answer must not take formsMu itself.
    void answerWith(Answer answer) {
        wire.answer([this, answer = std::move(answer)](const HttpRequest& request) -> Result<HttpResponse> {
            auto form = parseForm(request);
            if (!form) return reply(400, R"({"error":"malformed form"})");
            std::lock_guard lock(formsMu);
            forms.push_back(*form);
            return answer(*form, static_cast<int>(forms.size()) - 1);
        });
    }
    // Accepts every chunk and completes the last one.
    void answerNormally() {
        // Indexes start at 0, so with three chunks the one with index 2 is completed.
        answerWith([](const SentForm& form, int) -> Result<HttpResponse> {
            const auto index = std::stoll(form.fields.at("chunkIndex"));
            const auto total = std::stoll(form.fields.at("totalChunks"));
            return reply(200, (index + 1 == total ? completed(index) : accepted(index)).dump());
        });
    }
    // Passes the name and token directly, so these tests need no sign-in.
    Result<std::string> upload(const fs::path& path) {
        return uploader.uploadClientLogChunks(kChunkURL, path, "client-log-test.txt", tokenOf('t'));
    }

    std::mutex formsMu;
    std::vector<SentForm> forms;
    // The pause function only notes the requested wait, which keeps retry tests fast and lets them
    // check the exact times.
    ClientLogUploader uploader{client, config, [this](std::chrono::milliseconds pause) { waits.push_back(pause); }};
};

TEST_F(LogUploadTest, SplitsTheLogIntoChunksOf2MiB) {
    struct Case {
        std::int64_t size;
        std::vector<std::int64_t> chunkSizes;
    };
    // The chunk count is rounded up: 2097152 bytes fill one chunk exactly, and one byte more needs
    // a second chunk of size 1.
    for (const Case& c : {Case{1, {1}}, Case{2097152, {2097152}}, Case{2097153, {2097152, 1}},
                          Case{3 * 2097152 + 10, {2097152, 2097152, 2097152, 10}}}) {
        SCOPED_TRACE(c.size);
        forms.clear();
        std::string bytes(static_cast<std::size_t>(c.size), '\0');
        // The alphabet does not divide the chunk size evenly, so the second chunk starts at 's'
        // and not at 'a'. Swapped or shifted chunks would therefore show when the bytes are
        // joined.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        const fs::path path = write(root() / "client.log", bytes);
        answerNormally();

        auto link = upload(path);
        ASSERT_TRUE(link) << link.error().message;
        EXPECT_EQ(*link, "https://logs.test/abc");
        ASSERT_EQ(forms.size(), c.chunkSizes.size());
        std::string joined;
        for (std::size_t i = 0; i < forms.size(); ++i) {
            const SentForm& form = forms[i];
            EXPECT_EQ(form.fileName, "chunk_" + std::to_string(i));
            EXPECT_EQ(form.fileType, "application/octet-stream");
            EXPECT_EQ(static_cast<std::int64_t>(form.fileBytes.size()), c.chunkSizes[i]);
            EXPECT_EQ(form.fields.at("chunkIndex"), std::to_string(i));
            EXPECT_EQ(form.fields.at("totalChunks"), std::to_string(c.chunkSizes.size()));
            EXPECT_EQ(form.fields.at("filename"), "client-log-test.txt");
            EXPECT_EQ(form.fields.at("fileSize"), std::to_string(c.size));
            EXPECT_TRUE(std::regex_match(form.fields.at("uploadId"), std::regex("[0-9a-f]{32}")));
            // All chunks of one upload carry the same id, a random-looking value of which only the
            // form is checked.
            EXPECT_EQ(form.fields.at("uploadId"), forms[0].fields.at("uploadId"));
            // The file part is not counted here, since parseForm keeps it apart from the text
            // fields.
            EXPECT_EQ(form.fields.size(), 5u);
            joined += form.fileBytes;
        }
        EXPECT_EQ(joined, bytes) << "the chunks are the file as it is on disk";
        EXPECT_TRUE(waits.empty());
    }
}

TEST_F(LogUploadTest, SendsTheIdentityAndTheToken) {
    // Both values are set before the upload, because its requests take their identity headers from
    // the config.
    config.update([](LauncherConfig& c) {
        c.DeviceHash = "device-hash";
        c.InstallUUID = "install-uuid";
    });
    answerNormally();
    ASSERT_TRUE(upload(write(root() / "client.log", "x\n")));
    const HttpRequest request = wire.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, kChunkURL);
    EXPECT_EQ(request.timeout, std::chrono::seconds(90));
    EXPECT_EQ(request.headers.get("Accept"), "application/json");
    EXPECT_EQ(request.headers.get("Authorization"), "Bearer " + tokenOf('t'));
    EXPECT_EQ(request.headers.get("X-Device-Hash"), "device-hash");
    EXPECT_EQ(request.headers.get("X-Install-UUID"), "install-uuid");
    EXPECT_EQ(request.headers.get("User-Agent"), launcherUserAgent());
}

TEST_F(LogUploadTest, RetriesAfter250And500Milliseconds) {
    // Requests 0 and 1 are refused and request 2 completes, which makes three forms with one wait
    // before each of the two repeats.
    answerWith([](const SentForm&, int n) -> Result<HttpResponse> {
        if (n < 2) return reply(503, R"({"error":"busy"})");
        return reply(200, completed(0).dump());
    });
    auto link = upload(write(root() / "client.log", "x\n"));
    ASSERT_TRUE(link) << link.error().message;
    EXPECT_EQ(forms.size(), 3u);
    EXPECT_EQ(waits,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250), std::chrono::milliseconds(500)}));
}

// Which failures of one attempt are tried again, and the text of the upload's
// failure when they keep coming.
TEST_F(LogUploadTest, RetriesOnlyWhatMayPassNextTime) {
    // An empty error means that the exact text is left open and only its prefix is checked.
    struct Case {
        const char* name;
        std::function<Result<HttpResponse>()> answer;
        bool retried;
        std::string error;
    };
    const std::vector<Case> cases{
        {"ServerError", [] { return reply(503, R"({"error":"busy"})"); }, true, "client-log chunk 1 of 1: busy"},
        {"TooManyRequests", [] { return reply(429, ""); }, true, "client-log chunk 1 of 1: HTTP 429"},
        {"TransportFailure", []() -> Result<HttpResponse> { return fail("connection refused"); }, true,
         "client-log chunk 1 of 1: connection refused"},
        {"MalformedReply", [] { return reply(200, "<html>"); }, true, ""},
        {"UnreadableReply",
         [] {
             // The status is 200, but reading the body broke off. The read error has to be
             // reported, not the incomplete JSON that was received.
             HttpResponse r = reply(200, "{");
             r.readError = Error{"connection reset"};
             return Result<HttpResponse>(r);
         },
         true, "client-log chunk 1 of 1: connection reset"},
        {"BadRequest", [] { return reply(400, R"({"error":"bad chunk"})"); }, false,
         "client-log chunk 1 of 1: bad chunk"},
        {"Rejected", [] { return reply(200, R"({"success":false})"); }, false,
         "client-log chunk 1 of 1: server rejected the client-log chunk"},
        {"Expired", [] { return reply(401, ""); }, false,
         "client-log chunk 1 of 1: " + std::string(kAuthorizationExpiredText)},
    };
    const fs::path path = write(root() / "client.log", "x\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forms.clear();
        waits.clear();
        // The answer holds c by reference, which is valid because cases outlives the upload.
        answerWith([&c](const SentForm&, int) { return c.answer(); });
        auto link = upload(path);
        ASSERT_FALSE(link);
        if (!c.error.empty()) {
            EXPECT_EQ(link.error().message, c.error);
        }
        // The message counts chunks from 1, while the chunkIndex field counts from 0.
        EXPECT_TRUE(link.error().message.starts_with("client-log chunk 1 of 1: "));
        // A failure worth repeating uses up three attempts with two waits between them; any other
        // ends the upload after one.
        EXPECT_EQ(forms.size(), c.retried ? 3u : 1u);
        EXPECT_EQ(waits.size(), c.retried ? 2u : 0u);
    }
}

TEST_F(LogUploadTest, ServiceRepliesThatEndTheUpload) {
    struct Case {
        const char* name;
        std::function<Json(std::int64_t index)> reply;
        Result<std::string> outcome;
        std::size_t chunksSent;
    };
    // The file takes two chunks, so the number sent shows where the upload stopped. Only
    // "NeverFinalized" gets as far as the second. "CompleteEarly" counts as a success although the
    // second chunk was never sent, because the service already gave a link.
    const std::vector<Case> cases{
        {"WrongChunkAcknowledged", [](std::int64_t) { return accepted(5); },
         std::unexpected(Error{"server acknowledged chunk 5 while uploading chunk 0"}), 1},
        {"CompleteWithoutURL", [](std::int64_t i) { return completed(i, ""); },
         std::unexpected(Error{"client-log upload completed without a URL"}), 1},
        {"NeverFinalized", [](std::int64_t i) { return accepted(i); },
         std::unexpected(Error{"server did not finalize the client-log upload"}), 2},
        {"CompleteEarly", [](std::int64_t i) { return completed(i, "https://logs.test/early"); },
         std::string("https://logs.test/early"), 1},
    };
    const fs::path path = write(root() / "client.log", std::string(2097153, 'x'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forms.clear();
        answerWith([&c](const SentForm& form, int) -> Result<HttpResponse> {
            return reply(200, c.reply(std::stoll(form.fields.at("chunkIndex"))).dump());
        });
        auto link = upload(path);
        // Both sides must agree on success before either is read, since the branches below take
        // the value or the error from both.
        ASSERT_EQ(link.has_value(), c.outcome.has_value());
        if (link) {
            EXPECT_EQ(*link, *c.outcome);
        } else {
            EXPECT_EQ(link.error().message, c.outcome.error().message);
        }
        EXPECT_EQ(forms.size(), c.chunksSent);
    }
}

TEST_F(LogUploadTest, FileThatShrinksDuringTheUploadStopsIt) {
    // The 2097252 bytes make one full chunk and one of 100 bytes. After the file is cut to 50
    // bytes, the second chunk would start far past its end.
    const fs::path path = write(root() / "client.log", std::string(2097152 + 100, 'x'));
    answerWith([&path](const SentForm&, int) -> Result<HttpResponse> {
        // The game starts over while the first chunk is on its way.
        fs::resize_file(path, 50);
        return reply(200, accepted(0).dump());
    });
    auto link = upload(path);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "client-log chunk 2 of 2: client log changed while it was being uploaded");
    // The second chunk fails before it is sent, so only the first form was recorded.
    EXPECT_EQ(forms.size(), 1u) << "a changed file is not tried again";
}

TEST_F(LogUploadTest, LocalFailuresComeFirst) {
    auto missing = upload(root() / "absent.log");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "could not open client log: open " + (root() / "absent.log").string() + ": no such file or directory");
    auto empty = upload(write(root() / "client.log", ""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "no log content — try launching the game first");
    // A folder ends with the same text as an empty file, not with the error for a file that cannot
    // be opened.
    fs::create_directories(root() / "folder.log");
    EXPECT_EQ(upload(root() / "folder.log").error().message, "no log content — try launching the game first");
    // Each of these failures is found on disk, before any request goes out.
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(LogUploadTest, UploadClientLogFindsTheLogAndNamesTheUpload) {
    // No log exists yet either, so this text shows that the sign-in is checked before the log is
    // looked for.
    EXPECT_EQ(viewer.UploadClientLog().error().message, "not signed in — log in first");
    signedInAs(tokenOf('p'));
    EXPECT_EQ(viewer.UploadClientLog().error().message, "no log content — try launching the game first");
    // An empty log gives the same answer as none at all.
    write(logs() / "session-latest.txt", "");
    EXPECT_EQ(viewer.UploadClientLog().error().message, "no log content — try launching the game first");
    EXPECT_EQ(wire.count(), 0u);

    write(logs() / "session-latest.txt", "the log\n");
    answerNormally();
    auto link = viewer.UploadClientLog();
    ASSERT_TRUE(link) << link.error().message;
    EXPECT_EQ(*link, "https://logs.test/abc");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].fileBytes, "the log\n");
    // The name holds eight and six digits that change from run to run, so only its pattern is
    // checked.
    EXPECT_TRUE(std::regex_match(forms[0].fields.at("filename"), std::regex(R"(client-log-\d{8}-\d{6}\.txt)")));
    EXPECT_EQ(wire.last().url, kChunkURL);
    EXPECT_EQ(wire.last().headers.get("Authorization"), "Bearer " + tokenOf('p'));
    // The link is also written to the launcher's own log.
    EXPECT_NE(log().find("client log uploaded: https://logs.test/abc"), std::string::npos);
}

}  // namespace
}  // namespace halvo::test
