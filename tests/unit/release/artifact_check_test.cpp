/*
 * Checks the hashing of files and the verification of a downloaded release artifact, using files
 * written into a temporary home. Expected digests come from a single SHA-256 call over the same
 * bytes in memory, with one constant digest as an independent anchor. The verification table pairs
 * each bad record or file with its exact error text, so the text also shows which check answered
 * first.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <string>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "release/download.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

// Hashes the whole string in one call, so a mistake in how a file is split into reads cannot show
// up on both sides of a comparison.
std::string sha256Of(const std::string& bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return hexEncode(digest);
}

std::string upper(std::string text) {
    // Only a to f need changing, since a hex digest has no other letters.
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(FileSHA256Test, HashesTheWholeFile) {
    test::TempHome home;
    // Sizes around the read size, so every byte of every read counts.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"one read", std::string(1 << 20, 'x')},
        {"three reads and a byte", std::string(3 * (1 << 20) + 1, 'y') + "z"},
    };
    // The 'one read' case is 1 << 20, or 1048576, bytes. The last case ends in z after a long run
    // of y, so a lost or stale tail gives another digest.
    for (const auto& [name, bytes] : cases) {
        auto path = home.path() / name;
        test::writeFile(path, bytes);
        auto digest = fileSHA256(path);
        // The result is dereferenced below, so a failure has to stop the test here. The message,
        // with its call to error(), is built only when the assertion fails.
        ASSERT_TRUE(digest) << name << ": " << digest.error().message;
        EXPECT_EQ(*digest, sha256Of(bytes)) << name;
    }
    // A constant that does not pass through sha256Of or hexEncode; it also fixes the output as
    // lower-case hex.
    EXPECT_EQ(fileSHA256(home.path() / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    auto missing = fileSHA256(home.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "open " + (home.path() / "missing").string() + ": no such file or directory");
}

// The path that does not exist serves as a probe: a bad size or hash paired with it must still
// report the metadata, and only a whole record gets as far as the stat error.
TEST(VerifyDownloadedArtifactTest, ChecksMetadataThenSizeThenHash) {
    test::TempHome home;
    const std::string bytes = "release bytes";
    const auto file = home.path() / "Halvo.jar";
    const auto missing = home.path() / "missing.jar";
    test::writeFile(file, bytes);
    const std::string good = sha256Of(bytes);
    // 13 for this text, so the 'one byte short' case asks for 14 and expects 'got 13 bytes, want
    // 14'. Its hash is the right one, which leaves the size as the only reason to refuse.
    const auto size = static_cast<std::int64_t>(bytes.size());

    struct Case {
        const char* name;
        fs::path path;
        std::int64_t size;
        std::string hash;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"matching", file, size, good, ""},
        {"upper case, blanks around", file, size, " \t" + upper(good) + "\n", ""},
        {"no size", missing, 0, good, "release metadata is missing a valid size"},
        {"negative size", missing, -5, good, "release metadata is missing a valid size"},
        // The file is not looked at before the record is known to be whole.
        {"63 characters", missing, size, good.substr(1), "release metadata is missing a valid SHA-256"},
        {"65 characters", missing, size, good + "0", "release metadata is missing a valid SHA-256"},
        {"blank hash", missing, size, "   ", "release metadata is missing a valid SHA-256"},
        {"missing file", missing, size, good,
         "stat downloaded artifact: stat " + missing.string() + ": no such file or directory"},
        {"one byte short", file, size + 1, good,
         fmt::format("downloaded artifact size mismatch: got {} bytes, want {}", size, size + 1)},
        {"other hash", file, size, sha256Of("other"), "downloaded artifact SHA-256 mismatch"},
    };
    for (const auto& c : cases) {
        auto verified = verifyDownloadedArtifact(c.path, c.size, c.hash);
        if (c.error.empty()) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error().message;
        } else {
            // Reading error() below needs a result that failed, so an unexpected success must stop
            // the test first.
            ASSERT_FALSE(verified) << c.name;
            EXPECT_EQ(verified.error().message, c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace halvo
