#include "diagnostics/redaction.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

constexpr std::string_view kToken = "lt_9f8e7d6c5b4a39281706f5e4d3c2b1a0";

TEST(RedactSupport, RemovesEachKindOfSecretAndProfileFolder) {
    struct Case {
        const char* what;
        std::string_view token;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"the current token without a scheme word", kToken, "loaded lt_9f8e7d6c5b4a39281706f5e4d3c2b1a0 from disk",
         "loaded [REDACTED] from disk"},
        {"the current token twice", kToken, "a=lt_9f8e7d6c5b4a39281706f5e4d3c2b1a0,lt_9f8e7d6c5b4a39281706f5e4d3c2b1a0",
         "a=[REDACTED],[REDACTED]"},
        {"a token of 8 characters is not searched literally", "abcd1234", "user abcd1234 joined",
         "user abcd1234 joined"},
        {"a token of 9 characters is", "abcd12345", "user abcd12345 joined", "user [REDACTED] joined"},
        {"bearer in any case", "", "sent bearer Zm9v+YmFy/x=y|z~1.2 to api", "sent [REDACTED] to api"},
        {"bot scheme", "", "Bot MTk4NjIyNDgzNDcxOTI1MjQ4.Cl2FMQ.ZnCjm1XVW7vRze4b7Cq4se7kKWs.", "[REDACTED]"},
        {"an authorisation header loses the scheme word and the token", "",
         "request failed: Authorization: Bearer abc.def-123 (401)", "request failed: [REDACTED] (401)"},
        {"a bearer token shaped like a signed web token goes in one piece", "",
         "Bearer aaaaaaaaaaaaaaaaaaaaaa.bbbbbbb.cccccccccccccccccccccc done", "[REDACTED] done"},
        {"signed web token", "",
         "jwt eyJhbGciOiJIUzI1NiJ9aaaa.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c end",
         "jwt [REDACTED] end"},
        {"dotted names are no signed web tokens", "", "at com.halvo.client.Main.run(Main.java:42)",
         "at com.halvo.client.Main.run(Main.java:42)"},
        {"personal access token", "", "pat 12|abcdefghijklmnopqrstuvwxyz0123456789 used", "pat [REDACTED] used"},
        {"29 characters after the bar are kept", "", "pat 12|abcdefghijklmnopqrstuvwxyz012 kept",
         "pat 12|abcdefghijklmnopqrstuvwxyz012 kept"},
        {"password pair loses key and value", "", "login password=hunter2&user=x", "login [REDACTED]&user=x"},
        {"quoted JSON members", "", R"({"password": "p@ss word", "refresh_token":'r t', "user": "a"})",
         R"({[REDACTED], [REDACTED], "user": "a"})"},
        {"cookie and secret keys", "", "Cookie: sid=42; SECRET = s3 ;", "[REDACTED]; [REDACTED] ;"},
        {"query parameters with their separator", "", "GET https://x/cb?code=abc123&state=xyz&lang=en",
         "GET https://x/cb[REDACTED][REDACTED]&lang=en"},
        {"a token parameter goes with the secret keys", "", "open https://x/play?token=abc&lang=en",
         "open https://x/play?[REDACTED]&lang=en"},
        {"session, key and ticket parameters", "", "u?key=K1&session=S1&ticket=T1",
         "u[REDACTED][REDACTED][REDACTED]"},
        {"Linux home folder", "", "reading /home/alice/Halvo/launcher.log", "reading [REDACTED]/Halvo/launcher.log"},
        {"root's home folder", "", "reading /root/Halvo/config.json", "reading [REDACTED]/Halvo/config.json"},
        {"a folder that only starts like root's home", "", "mounted /rootfs/x", "mounted /rootfs/x"},
        {"Windows profile folder loses Users and the name", "", R"(C:\Users\Alice\AppData\Local)",
         R"([REDACTED]\AppData\Local)"},
        {"macOS profile folder", "", "/Users/bob/Library/Logs", "[REDACTED]/Library/Logs"},
        {"ordinary text stays", "", "connected in 42ms to 10.0.0.1:443; state ok",
         "connected in 42ms to 10.0.0.1:443; state ok"},
        {"empty text", kToken, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redactSupport(c.in, c.token), c.out) << c.what;
}

}  // namespace
}  // namespace halvo
