// The release signer against what the launcher checks: key IDs of the
// trusted form, canonical manifests with every rule satisfied, and raw
// Ed25519 signatures that OpenSSL verifies over tag, zero byte and payload.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "halvo/build_settings.hpp"
#include "release/canonical_json.hpp"
#include "release_manifests.hpp"
#include "signing_key.hpp"
#include "support/temp_home.hpp"

namespace halvo::signer {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;

// Verifies as the launcher does, written here from scratch so a fault in
// the signer's own message layout cannot hide itself.
bool verifies(const PublicKey& publicKey, std::string_view tag, std::string_view payload, std::string_view signature) {
    // Either pointer may be null after a failed creation. The return expression tests both before
    // using them.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Adding the character '\0' appends exactly one zero byte. The string literal "\0" would
    // append nothing, because it is read as an empty C string.
    std::string message = std::string(tag) + '\0' + std::string(payload);
    // Ed25519 does its own hashing, so the digest argument has to be null and the message is
    // passed in one call. Only a result of 1 means a valid signature. Comparing with 1 turns both
    // a mismatch (0) and an error (negative) into false.
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// A document is canonical when putting it through canonicalJSON gives back the same bytes. The
// ASSERT leaves only this helper, so the calling test continues after a failure.
void expectCanonical(const std::string& document) {
    auto canonical = canonicalJSON(document);
    ASSERT_TRUE(canonical) << canonical.error().message;
    EXPECT_EQ(*canonical, document);
}

// Makes a new random key on each call, so two calls give keys that don't match. The ID is computed
// before the key is moved into the result, and its fixed date makes it start with
// halvo-release-20250102-.
ReleaseKey testKey() {
    auto key = SigningKey::generate();
    EXPECT_TRUE(key);
    std::string keyId = keyIdFor(key->publicKey(), sys_days(2025y / 1 / 2));
    return ReleaseKey{std::move(*key), std::move(keyId)};
}

// An input that satisfies every rule, so that a test can spoil one field and know which rule
// answered. The three evidence hashes use different digits to show up any swap between them. The
// raw hash comes from other text than the jar, because equal hashes are refused.
ClientReleaseInput clientInput() {
    return ClientReleaseInput{
        .version = "1.0.0.7",
        .baseURL = "https://127.0.0.1:47801",
        .sourceRevision = std::string(40, 'a'),
        .releasedAt = "2025-05-05T09:00:00Z",
        .minimumLauncherVersion = "3.10",
        .jar = digestOf("the shipped jar"),
        .protection = {.configurationSHA256 = std::string(64, '1'),
                       .reportSHA256 = std::string(64, '2'),
                       .mappingSHA256 = std::string(64, '3'),
                       .rawSHA256 = sha256Hex("the raw build output")},
    };
}

TEST(ReleaseKeyId, HasTheTrustedFormAndNamesTheKey) {
    // RFC 8032 test 1 public key; the SHA-256 of its 32 bytes begins 21fe31dfa154.
    const PublicKey rfcKey = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                              0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                              0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
    const std::string id = keyIdFor(rfcKey, sys_days(2025y / 3 / 9));
    EXPECT_EQ(id, "halvo-release-20250309-21fe31dfa154");
    // The prefix with its hyphen takes 14 characters, the date 8, another hyphen 1 and the hash
    // part 12, which makes 35.
    EXPECT_EQ(id.size(), 35u);
    EXPECT_TRUE(isValidKeyId(id));

    // What follows "halvo-release-" must be 3 to 63 characters of lower-case letters, digits and
    // hyphens, not starting with a hyphen. The shortest accepted here is "0-a", and the two checks
    // after the table test the upper limit at 63 and 64.
    struct Case {
        const char* id;
        bool valid;
    } cases[] = {
        {"halvo-release-abc", true},
        {"halvo-release-0-a", true},
        {"halvo-release-ab", false},      // fewer than three characters after the prefix
        {"halvo-release--abc", false},    // must begin with a letter or digit
        {"halvo-release-ABC123", false},  // lower case only
        {"halvo-release-abc_def", false},
        {"halvo-releases-abc", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidKeyId(c.id), c.valid) << c.id;
    EXPECT_TRUE(isValidKeyId("halvo-release-" + std::string(63, 'a')));
    EXPECT_FALSE(isValidKeyId("halvo-release-" + std::string(64, 'a')));
}

// The tag says what kind of document is signed, so a signature made for one kind can't be
// presented as another. The payload ends in a newline, which is signed like any other byte.
TEST(SigningKey, SignsTagZeroBytePayloadInPlainEd25519) {
    ReleaseKey key = testKey();
    auto signature = key.key.sign(build::kClientManifestTag, "payload\n");
    ASSERT_TRUE(signature) << signature.error().message;
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_TRUE(verifies(key.key.publicKey(), build::kClientManifestTag, "payload\n", *signature));
    // Each context is its own: a signature never verifies under another tag,
    // without the zero byte, or over the bare payload.
    EXPECT_FALSE(verifies(key.key.publicKey(), build::kArtifactTag, "payload\n", *signature));
    EXPECT_FALSE(verifies(key.key.publicKey(), build::kLauncherManifestTag, "payload\n", *signature));
    // The helper inserts its zero byte after the tag argument. With the payload moved into the
    // tag, the message becomes tag, payload, zero byte, which shows that the position of the
    // separator matters.
    EXPECT_FALSE(verifies(key.key.publicKey(), std::string(build::kClientManifestTag) + "payload\n", "", *signature));
    // An empty tag leaves a zero byte followed by the payload, so this one shows that the tag
    // itself is covered.
    EXPECT_FALSE(verifies(key.key.publicKey(), "", "payload\n", *signature));
    // Standard Base64 of the raw key: 44 characters ending in one "=".
    EXPECT_EQ(key.key.publicKeyBase64().size(), 44u);
    // The 32 key bytes make ten groups of three with two left over. That is 40 characters plus a
    // last group of three characters and one "=", 44 in all.
    EXPECT_TRUE(key.key.publicKeyBase64().ends_with("=") && !key.key.publicKeyBase64().ends_with("=="));
}

// A key folder holds the private key, the public key and the key ID in separate files. The test
// writes one, reads it back, and then changes one file at a time to see that loading notices.
TEST(ReleaseKeyFolder, RoundTripsAndRefusesWhatDoesNotBelongTogether) {
    test::TempHome home;
    const fs::path dir = home.path() / "key";
    auto made = createReleaseKey(dir, sys_days(2025y / 1 / 2));
    ASSERT_TRUE(made) << made.error().message;
    struct stat info {};
    ASSERT_EQ(::stat((dir / kSigningKeyFile).c_str(), &info), 0);
    // Only the owner may read or write the private key. The mask drops the file type and special
    // bits before the comparison.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(test::readFile(dir / kPublicKeyFile), made->key.publicKeyBase64() + "\n");

    auto loaded = loadReleaseKey(dir);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->keyId, made->keyId);
    EXPECT_EQ(loaded->key.publicKey(), made->key.publicKey());
    // Ed25519 is deterministic: the loaded key signs exactly as the new one.
    EXPECT_EQ(*loaded->key.sign("t", "p"), *made->key.sign("t", "p"));

    // A second key is never written over the first.
    EXPECT_FALSE(createReleaseKey(dir, sys_days(2025y / 1 / 2)));

    // testKey() makes an unrelated key, so the file is well formed but belongs to a different
    // private key. The load has to compare the two, since checking the format would not notice.
    test::writeFile(dir / kPublicKeyFile, testKey().key.publicKeyBase64() + "\n");
    auto mismatched = loadReleaseKey(dir);
    ASSERT_FALSE(mismatched);
    EXPECT_NE(mismatched.error().message.find("does not hold the public key"), std::string::npos);

    // Puts the right public key back first, so that the malformed key ID is the only fault left
    // when the load is expected to fail.
    test::writeFile(dir / kPublicKeyFile, made->key.publicKeyBase64() + "\n");
    test::writeFile(dir / kKeyIdFile, "Halvo-Release-1\n");
    EXPECT_FALSE(loadReleaseKey(dir));
}

// The folder comes from a shell script instead of createReleaseKey, so the two ways of making a
// key have to agree on the file format and on how an ID is formed.
TEST(ReleaseKeyFolder, TheDevBuildsOpensslKeyReadsAsTheSameKeyAndId) {
    test::TempHome home;
    const fs::path dir = home.path() / "dev-key";
    const std::string command = std::string("sh ") + HALVO_DEV_KEY_SCRIPT + " " + dir.string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto key = loadReleaseKey(dir);
    ASSERT_TRUE(key) << key.error().message;
    // The script dates the key by its file; the ID must be the one this
    // library computes from the raw public key.
    const std::string id = key->keyId;
    // Checked first because the fixed offsets below count on this length.
    ASSERT_EQ(id.size(), 35u);
    // The date starts at offset 14, after the prefix: in halvo-release-20250102-..., characters 14
    // to 17 are the year, 18 and 19 the month, and 20 and 21 the day. stoi and stoul read base 10
    // by default, so "08" is eight and not a bad octal number.
    int y = std::stoi(id.substr(14, 4));
    unsigned m = std::stoul(id.substr(18, 2)), d = std::stoul(id.substr(20, 2));
    // Taking the date from the ID leaves the hash part as the real comparison, whatever day the
    // script used.
    EXPECT_EQ(id, keyIdFor(key->key.publicKey(), sys_days(year(y) / month(m) / day(d))));
    // Running it again keeps the key.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(loadReleaseKey(dir)->key.publicKey(), key->key.publicKey());
}

// Compares every manifest field with the input it came from. The signature is checked over the
// manifest text exactly as returned, so changing even its white space afterwards would invalidate
// it.
TEST(ClientRelease, ManifestIsCanonicalSignedAndMeetsEveryRule) {
    ReleaseKey key = testKey();
    const ClientReleaseInput input = clientInput();
    auto release = signClientRelease(key, input);
    ASSERT_TRUE(release) << release.error().message;
    expectCanonical(release->manifest);
    EXPECT_TRUE(
        verifies(key.key.publicKey(), build::kClientManifestTag, release->manifest, release->manifestSignature));
    // A client manifest must not pass as a launcher manifest, though the same key signs both.
    EXPECT_FALSE(
        verifies(key.key.publicKey(), build::kLauncherManifestTag, release->manifest, release->manifestSignature));

    const Json m = Json::parse(release->manifest);
    const std::string base = "https://127.0.0.1:47801/client-releases/1.0.0.7/artifacts/";
    EXPECT_EQ(m["schema"], 2);
    EXPECT_EQ(m["product"], "Halvo");
    EXPECT_EQ(m["version"], "1.0.0.7");
    // The release ID ends with the first 16 hex digits of the jar's SHA-256, so two different jars
    // under one version get different IDs.
    EXPECT_EQ(m["release_id"], "halvo-client-1.0.0.7-" + input.jar.sha256.substr(0, 16));
    EXPECT_EQ(m["source_revision"], input.sourceRevision);
    EXPECT_EQ(m["released_at"], "2025-05-05T09:00:00Z");
    EXPECT_EQ(m["key_id"], key.keyId);
    EXPECT_EQ(m["minimum_launcher_version"], "3.10");
    // Comparing the whole object also catches a field that is extra or missing, which checks of
    // single fields would not. The signature hash is taken over the raw 64 signature bytes, not
    // over a Base64 form.
    EXPECT_EQ(m["artifact"], Json({{"filename", "Halvo.jar"},
                                   {"url", base + "Halvo.jar"},
                                   {"size", input.jar.size},
                                   {"sha256", input.jar.sha256},
                                   {"signature", "Halvo.jar.ed25519"},
                                   {"signature_url", base + "Halvo.jar.ed25519"},
                                   {"signature_sha256", sha256Hex(release->artifactSignature)}}));
    // clientInput() sets just the four hashes of this record. The protected hash must equal the
    // artifact's own SHA-256, which ties the protection record to the jar being shipped.
    EXPECT_EQ(m["protection"], Json({{"provider", "ProGuard"},
                                     {"tool_version", "7.9.1"},
                                     {"configuration_sha256", std::string(64, '1')},
                                     {"report_sha256", std::string(64, '2')},
                                     {"mapping_sha256", std::string(64, '3')},
                                     {"raw_sha256", input.protection.rawSHA256},
                                     {"protected_sha256", input.jar.sha256},
                                     {"class_names_obfuscated", true},
                                     {"member_names_obfuscated", true},
                                     {"shrinking_enabled", false},
                                     {"optimization_enabled", false},
                                     {"debug_metadata_removed", true},
                                     {"method_parameters_removed", true}}));
}

// The artifact signature covers a small JSON record naming the jar, not the jar's bytes. The jar
// is bound through its SHA-256 and size, together with the version and source revision, so the
// signature can't be reused for another release of the same file.
TEST(ClientRelease, ArtifactSignatureCoversTheCanonicalIdentityRecord) {
    ReleaseKey key = testKey();
    const ClientReleaseInput input = clientInput();
    auto release = signClientRelease(key, input);
    ASSERT_TRUE(release);
    // Written out by hand to pin the exact bytes: keys in alphabetical order, no spaces, and one
    // newline at the end. The size is 15 because "the shipped jar" has 15 characters.
    const std::string record = "{\"filename\":\"Halvo.jar\",\"product\":\"Halvo\",\"sha256\":\"" + input.jar.sha256 +
                               "\",\"size\":15,\"source_revision\":\"" + input.sourceRevision +
                               "\",\"version\":\"1.0.0.7\"}\n";
    EXPECT_EQ(*artifactIdentityRecord(input.version, input.sourceRevision, input.jar), record);
    ASSERT_EQ(release->artifactSignature.size(), 64u);
    EXPECT_TRUE(verifies(key.key.publicKey(), build::kArtifactTag, record, release->artifactSignature));
    EXPECT_FALSE(verifies(key.key.publicKey(), build::kClientManifestTag, record, release->artifactSignature));
}

// Each case changes one field of a valid input and expects an error that names that field's rule.
// An unrelated failure therefore can't pass for the right one.
TEST(ClientRelease, RefusesInputsTheLauncherWouldRefuse) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*spoil)(ClientReleaseInput&);
        const char* error;
    } cases[] = {
        {"three-part version", [](ClientReleaseInput& in) { in.version = "1.0.7"; }, "client version"},
        {"letter in version", [](ClientReleaseInput& in) { in.version = "1.0.0.a"; }, "client version"},
        {"upper-case revision", [](ClientReleaseInput& in) { in.sourceRevision = std::string(40, 'A'); },
         "source revision"},
        {"short revision", [](ClientReleaseInput& in) { in.sourceRevision = std::string(39, 'a'); }, "source revision"},
        {"no time zone", [](ClientReleaseInput& in) { in.releasedAt = "2025-05-05T09:00:00"; }, "release time"},
        {"February 30", [](ClientReleaseInput& in) { in.releasedAt = "2025-02-30T09:00:00Z"; }, "release time"},
        {"http base", [](ClientReleaseInput& in) { in.baseURL = "http://127.0.0.1"; }, "base URL"},
        {"base with a path", [](ClientReleaseInput& in) { in.baseURL = "https://h/x"; }, "base URL"},
        {"one-digit minor", [](ClientReleaseInput& in) { in.minimumLauncherVersion = "3.1"; }, "minimum launcher"},
        {"empty jar", [](ClientReleaseInput& in) { in.jar = digestOf(""); }, "artifact is empty"},
        {"raw equals shipped", [](ClientReleaseInput& in) { in.protection.rawSHA256 = in.jar.sha256; },
         "unprotected build output"},
        {"bad evidence hash", [](ClientReleaseInput& in) { in.protection.mappingSHA256 = "abc"; }, "malformed SHA-256"},
    };
    ReleaseKey key = testKey();
    for (const auto& c : cases) {
        // A new input for each case, so that earlier damage doesn't carry over and trigger a
        // different rule first.
        ClientReleaseInput input = clientInput();
        c.spoil(input);
        auto release = signClientRelease(key, input);
        ASSERT_FALSE(release) << c.name;
        // Looks for a fragment only, so the rest of the message can be reworded without breaking
        // the test.
        EXPECT_NE(release.error().message.find(c.error), std::string::npos)
            << c.name << ": " << release.error().message;
    }
}

// The launcher manifest has its own tag, URL layout and key list, and is compared as one whole
// JSON value. The arrays must match in order too, so the trusted keys have to appear as they were
// given.
TEST(LauncherRelease, ManifestIsCanonicalSignedAndMeetsEveryRule) {
    ReleaseKey key = testKey();
    // The release time has a fraction and an offset, and the manifest must repeat it unchanged,
    // not converted to UTC. The signing key has to be among the trusted keys, or nothing would be
    // signed.
    const LauncherReleaseInput input{
        .version = "3.11",
        .baseURL = "https://127.0.0.1:47801",
        .sourceRevision = std::string(40, 'b'),
        .releasedAt = "2025-06-01T12:00:00.5+02:00",
        .executable = digestOf("launcher build"),
        .trustedKeys = {{key.keyId, key.key.publicKeyBase64()},
                        {"halvo-release-20250301-0123456789ab", std::string(43, 'A') + "="}}};
    auto release = signLauncherRelease(key, input);
    ASSERT_TRUE(release) << release.error().message;
    expectCanonical(release->manifest);
    EXPECT_TRUE(
        verifies(key.key.publicKey(), build::kLauncherManifestTag, release->manifest, release->manifestSignature));
    EXPECT_FALSE(
        verifies(key.key.publicKey(), build::kClientManifestTag, release->manifest, release->manifestSignature));
    EXPECT_EQ(
        Json::parse(release->manifest),
        Json({{"schema", 2},
              {"product", "Halvo Launcher"},
              {"version", "3.11"},
              {"source_revision", input.sourceRevision},
              {"key_id", key.keyId},
              {"artifact",
               {{"filename", "Halvo-Veverovo-Diro.exe"},
                {"url", "https://127.0.0.1:47801/launcher-releases/3.11/Halvo-Veverovo-Diro.exe"},
                {"size", input.executable.size},
                {"sha256", input.executable.sha256}}},
              {"released_at", "2025-06-01T12:00:00.5+02:00"},
              {"distribution_signature",
               {{"type", "Ed25519"}, {"signature", "Halvo-Veverovo-Diro.exe.release.json.ed25519"}}},
              {"trusted_keys",
               {{{"key_id", key.keyId}, {"public_key", key.key.publicKeyBase64()}},
                {{"key_id", "halvo-release-20250301-0123456789ab"}, {"public_key", std::string(43, 'A') + "="}}}}}));

    // Launcher versions have two parts with at least two digits in the second. These break that
    // with a one-digit minor, a third part, a leading letter and an empty text.
    for (const char* version : {"3.9", "3.10.1", "v3.10", ""}) {
        LauncherReleaseInput bad = input;
        bad.version = version;
        EXPECT_FALSE(signLauncherRelease(key, bad)) << version;
    }
}

// A build that does not trust the key its release is signed with would
// refuse every later release signed the same way: nothing is signed for it.
TEST(LauncherRelease, RefusesToSignForABuildThatDoesNotTrustTheSigningKey) {
    ReleaseKey key = testKey();
    ReleaseKey other = testKey();
    // Not derived from the other key's public half. The second case still signs, so a mismatch
    // between ID and key in a record other than the signing key's does not stop the release.
    const std::string otherId = "halvo-release-20250301-0123456789ab";
    struct Case {
        const char* name;
        std::vector<TrustedKeyRecord> trusted;
        bool signs;
    };
    // The list has to contain a record matching the signing key in both ID and public key, at any
    // position. The last case has the right ID with the wrong key, which a lookup by ID alone
    // would accept.
    const std::vector<Case> cases = {
        {"the signing key alone", {{key.keyId, key.key.publicKeyBase64()}}, true},
        {"the signing key and another",
         {{otherId, other.key.publicKeyBase64()}, {key.keyId, key.key.publicKeyBase64()}},
         true},
        {"nothing", {}, false},
        {"only another key", {{otherId, other.key.publicKeyBase64()}}, false},
        {"the signing key's ID with another public key", {{key.keyId, other.key.publicKeyBase64()}}, false},
    };
    for (const auto& c : cases) {
        LauncherReleaseInput input{.version = "3.11",
                                   .baseURL = "https://127.0.0.1:47801",
                                   .sourceRevision = std::string(40, 'b'),
                                   .releasedAt = "2025-06-01T12:00:00Z",
                                   .executable = digestOf("launcher build"),
                                   .trustedKeys = c.trusted};
        auto release = signLauncherRelease(key, input);
        // The conversion to bool is explicit, so EXPECT_EQ needs it written out.
        EXPECT_EQ(bool(release), c.signs) << c.name;
        if (!release) {
            // Checks that the refusal came from the trust rule and not from some other field of
            // the input.
            EXPECT_NE(release.error().message.find("could never update again"), std::string::npos) << c.name;
        }
    }
}

// Each line holds a key ID, a space and the Base64 public key. The order of the lines is kept, so
// the second line must come back at index 1.
TEST(ReleaseRules, TrustedKeyListsAreReadLineByLine) {
    const std::string a = "halvo-release-20250102-aaaaaaaaaaaa " + std::string(43, 'A') + "=";
    const std::string b = "halvo-release-20250103-bbbbbbbbbbbb " + std::string(43, 'B') + "=";
    auto two = parseTrustedKeyList(a + "\n" + b + "\n");
    ASSERT_TRUE(two) << two.error().message;
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].keyId, "halvo-release-20250103-bbbbbbbbbbbb");
    EXPECT_EQ((*two)[1].publicKey, std::string(43, 'B') + "=");
    // In order: an empty list, a blank line alone, a key listed twice, an ID without a key, an ID
    // of the wrong form, and a key that has lost its final "=" and is 43 characters long. One bad
    // line refuses the whole list, as the repeated key shows after two good lines.
    for (const std::string& bad : {std::string(), std::string("\n"), a + "\n" + b + "\n" + a + "\n",
                                   std::string("halvo-release-20250102-aaaaaaaaaaaa\n"),
                                   "key " + std::string(43, 'A') + "=\n", a.substr(0, a.size() - 1) + "\n"})
        EXPECT_FALSE(parseTrustedKeyList(bad)) << bad;
}

TEST(ReleaseRules, DateTimesAreRfc3339) {
    // Stricter than RFC 3339 in one respect: a lower-case t or z is refused here, though the
    // standard permits both. The calendar is checked as well, so February 29 passes in 2024 and
    // fails in 2025.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2025-05-05T09:00:00Z", true},      {"2024-02-29T23:59:59.123456789-07:30", true},
        {"2025-02-29T00:00:00Z", false},  // not a leap year
        {"2025-05-05 09:00:00Z", false},     {"2025-05-05t09:00:00z", false},
        {"2025-05-05T24:00:00Z", false},     {"2025-05-05T09:00:00.Z", false},
        {"2025-05-05T09:00:00+0200", false}, {"2025-5-5T09:00:00Z", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRFC3339(c.text), c.valid) << c.text;
    // The 400 milliseconds are dropped, leaving 03 in the seconds place and no fraction. Single
    // digits are padded to two.
    EXPECT_EQ(rfc3339Seconds(sys_days(2025y / 3 / 9) + 7h + 5min + 3s + 400ms), "2025-03-09T07:05:03Z");
}

// Runs the built command end to end in the order a release needs: create the key, write the
// trusted key list from it, then sign the client and the launcher. The results are read back from
// disk and checked with the library and with verifies().
TEST(ReleaseSignerCommand, WritesTheFourBundleFilesAndTheLauncherPair) {
    test::TempHome home;
    const fs::path dir = home.path();
    test::writeFile(dir / "shipped.jar", "shipped jar bytes");
    // Each file's contents include its own name, so a hash in the manifest shows which file it was
    // taken from. It also keeps raw.jar different from shipped.jar, without which signing would be
    // refused.
    for (const char* name : {"raw.jar", "configuration.pro", "report.txt", "mapping.txt", "launcher.bin"}) {
        test::writeFile(dir / name, std::string("contents of ") + name);
    }
    // Returns the status from std::system, which is 0 only when the command exited normally with
    // code 0. Its output is thrown away, so run the command by hand to see why it failed.
    auto run = [&](const std::string& args) {
        return std::system((std::string(HALVO_RELEASE_SIGNER_BIN) + " " + args + " >/dev/null 2>&1").c_str());
    };
    const std::string d = dir.string();
    ASSERT_EQ(run("keygen --out " + d + "/key --date 2025-01-02"), 0);
    // The lengths 35 and 44 cut off whatever follows the ID and the key in their files, such as
    // the final newline. This leaves the single-line form that the trusted key list requires.
    test::writeFile(dir / "trusted-keys", test::readFile(dir / "key" / "key-id").substr(0, 35) + " " +
                                              test::readFile(dir / "key" / "public-key").substr(0, 44) + "\n");
    ASSERT_EQ(
        run("sign-client --key " + d + "/key --out " + d + "/client --jar " + d + "/shipped.jar --version 1.0.0.9" +
            " --base-url https://cdn.example --source-revision " + std::string(40, 'c') + " --raw-jar " + d +
            "/raw.jar --proguard-configuration " + d + "/configuration.pro --proguard-report " + d +
            "/report.txt --proguard-mapping " + d + "/mapping.txt --released-at 2025-01-03T00:00:00Z"),
        0);
    // No release time is given here, and the command must succeed without one.
    ASSERT_EQ(run("sign-launcher --key " + d + "/key --out " + d + "/launcher --executable " + d +
                  "/launcher.bin --version 3.11 --base-url https://cdn.example --source-revision " +
                  std::string(40, 'd') + " --trusted-keys " + d + "/trusted-keys"),
              0);
    // std::system packs the exit code into a wait status, on Linux 512 for exit code 2, so it has
    // to be unpacked before comparing.
    EXPECT_EQ(WEXITSTATUS(run("sign-client --key " + d + "/key")), 2);  // required options missing

    auto key = loadReleaseKey(dir / "key");
    ASSERT_TRUE(key);
    // The date in the ID is the one passed to keygen, not the day the test runs.
    EXPECT_TRUE(key->keyId.starts_with("halvo-release-20250102-"));
    const fs::path client = dir / "client";
    EXPECT_EQ(test::readFile(client / "Halvo.jar"), "shipped jar bytes");
    const std::string manifest = test::readFile(client / "Halvo.jar.release.json");
    expectCanonical(manifest);
    // Verifies the bytes as they lie on disk. A newline added or lost while writing either file
    // would make this fail.
    EXPECT_TRUE(verifies(key->key.publicKey(), build::kClientManifestTag, manifest,
                         test::readFile(client / "Halvo.jar.release.json.ed25519")));
    const Json m = Json::parse(manifest);
    EXPECT_EQ(m["protection"]["raw_sha256"], sha256Hex("contents of raw.jar"));
    // The hash in the manifest must be that of the signature file written beside it, so both have
    // to come from the same signing run.
    EXPECT_EQ(m["artifact"]["signature_sha256"], sha256Hex(test::readFile(client / "Halvo.jar.ed25519")));

    const fs::path launcher = dir / "launcher";
    const std::string launcherManifest = test::readFile(launcher / "Halvo-Veverovo-Diro.exe.release.json");
    expectCanonical(launcherManifest);
    EXPECT_TRUE(verifies(key->key.publicKey(), build::kLauncherManifestTag, launcherManifest,
                         test::readFile(launcher / "Halvo-Veverovo-Diro.exe.release.json.ed25519")));
    // Ties the launcher manifest to the contents of the file passed as --executable.
    EXPECT_EQ(Json::parse(launcherManifest)["artifact"]["sha256"], sha256Hex("contents of launcher.bin"));
}

}  // namespace
}  // namespace halvo::signer
