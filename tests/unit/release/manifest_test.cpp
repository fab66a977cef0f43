// The release trust checks, played as attacks: every way a manifest, a
// signature, an announcement or a URL can be wrong is refused with its own
// message.
#include "release/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "release_fixture.hpp"

namespace halvo {
namespace {

using test::ReleaseFixture;
using test::sha256Hex;
using test::SignedClient;
using test::toUpperHex;

// Feeds manifests from signedClient() to the parser. The key, the trusted environment and the
// well-formed client come from ReleaseFixture, so a test describes just its deviation.
class ClientManifest : public ReleaseFixture {
protected:
    Result<TrustedDesktopRelease> parse(const SignedClient& c) {
        return parseTrustedDesktopRelease(env, c.manifest, c.manifestSignature);
    }
    // The manifest bytes replaced by `bytes`, signed correctly.
    Result<TrustedDesktopRelease> parseSigned(const std::string& bytes) {
        // With a valid signature in the right context, the signature check cannot be what refuses
        // the bytes, and the later checks are reached.
        return parseTrustedDesktopRelease(env, bytes, key.sign(SigningContext::ClientManifest, bytes));
    }
};

// The baseline for the refusals below: the unedited manifest passes every check, so a refused row
// owes its error to its one edit.
TEST_F(ClientManifest, AcceptsAWellFormedRelease) {
    SignedClient c = signedClient("1.2.3.4");
    auto release = parse(c);
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_EQ(release->Manifest.Version, "1.2.3.4");
    // The release keeps the exact bytes and not a re-encoded form, because the signature holds for
    // those bytes alone.
    EXPECT_EQ(release->ManifestBytes, c.manifest);
    EXPECT_EQ(release->ManifestSignature, c.manifestSignature);
}

// Every row is correctly signed after its edit, as the field's own message shows: with a stale
// signature all rows would end in the signature error instead.
TEST_F(ClientManifest, RefusesEachBrokenFieldWithItsMessage) {
    struct Case {
        const char* name;
        // Changes the manifest in place before it is serialised and signed.
        std::function<void(Json&)> edit;
        std::string message;
    };
    const std::string invalidArtifact = "desktop release manifest has invalid artifact metadata";
    const std::string nonImmutable = "desktop release manifest contains a non-immutable URL";
    const std::string noEvidence = "desktop release lacks mandatory ProGuard obfuscation evidence";
    const std::string base = "https://releases.test/client-releases/1.2.3.4/artifacts/";
    // Hashes and the revision must be lower-case hex of full length. Times must exist in the
    // calendar, so 30 February fails even in a leap year, and they need a zone. The minimum
    // version is compared with the running 3.10, and a minimum that is not well formed, such as
    // "3.1", counts as not met instead of being read as 3.01 or 3.10. The raw and the protected
    // hash must differ, as equal ones would mean that the protection changed nothing.
    const std::vector<Case> cases = {
        {"schema as text", [](Json& m) { m["schema"] = "2"; },
         "decode desktop release manifest: \"schema\" is a string, want an integer"},
        {"schema 3", [](Json& m) { m["schema"] = 3; }, "desktop release manifest has an unknown schema or product"},
        {"product", [](Json& m) { m["product"] = "halvo"; }, "desktop release manifest has an unknown schema or product"},
        {"other key", [](Json& m) { m["key_id"] = "halvo-release-20261215-ffffffffffff"; },
         "desktop release manifest names an untrusted key ID"},
        {"three-part version", [](Json& m) { m["version"] = "1.2.3"; },
         "desktop release manifest has invalid version identity"},
        {"revision in upper case", [](Json& m) { m["source_revision"] = std::string(40, 'A'); },
         "desktop release manifest has invalid version identity"},
        {"file name", [](Json& m) { m["artifact"]["filename"] = "Other.jar"; }, invalidArtifact},
        {"size 0", [](Json& m) { m["artifact"]["size"] = 0; }, invalidArtifact},
        {"hash in upper case", [](Json& m) { m["artifact"]["sha256"] = toUpperHex(m["artifact"]["sha256"].get<std::string>()); },
         invalidArtifact},
        {"signature file name", [](Json& m) { m["artifact"]["signature"] = "Halvo.sig"; }, invalidArtifact},
        {"signature hash short", [](Json& m) { m["artifact"]["signature_sha256"] = std::string(63, 'a'); },
         invalidArtifact},
        {"plain http", [&](Json& m) { m["artifact"]["url"] = "http://releases.test/client-releases/1.2.3.4/artifacts/Halvo.jar"; },
         nonImmutable},
        {"query", [&](Json& m) { m["artifact"]["url"] = base + "Halvo.jar?v=2"; }, nonImmutable},
        {"fragment", [&](Json& m) { m["artifact"]["url"] = base + "Halvo.jar#x"; }, nonImmutable},
        {"other port", [](Json& m) { m["artifact"]["url"] = "https://releases.test:8443/client-releases/1.2.3.4/artifacts/Halvo.jar"; },
         nonImmutable},
        {"user info", [](Json& m) { m["artifact"]["url"] = "https://me@releases.test/client-releases/1.2.3.4/artifacts/Halvo.jar"; },
         nonImmutable},
        {"other host", [](Json& m) { m["artifact"]["url"] = "https://cdn.test/client-releases/1.2.3.4/artifacts/Halvo.jar"; },
         nonImmutable},
        {"other version folder", [](Json& m) { m["artifact"]["url"] = "https://releases.test/client-releases/1.2.3.5/artifacts/Halvo.jar"; },
         nonImmutable},
        {"signature URL of the jar", [&](Json& m) { m["artifact"]["signature_url"] = base + "Halvo.jar"; }, nonImmutable},
        {"release id", [](Json& m) { m["release_id"] = "halvo-client-1.2.3.4-0000000000000000"; },
         "desktop release ID is not bound to the protected artifact"},
        {"month 13", [](Json& m) { m["released_at"] = "2026-13-01T00:00:00Z"; }, "desktop release timestamp is invalid"},
        {"no zone", [](Json& m) { m["released_at"] = "2026-12-01T10:00:00"; }, "desktop release timestamp is invalid"},
        {"30 February", [](Json& m) { m["released_at"] = "2024-02-30T10:00:00Z"; }, "desktop release timestamp is invalid"},
        {"newer launcher", [](Json& m) { m["minimum_launcher_version"] = "3.11"; },
         "launcher v3.10 is older than required v3.11"},
        {"next major", [](Json& m) { m["minimum_launcher_version"] = "4.00"; },
         "launcher v3.10 is older than required v4.00"},
        {"empty minimum", [](Json& m) { m["minimum_launcher_version"] = ""; }, "launcher v3.10 is older than required v"},
        {"one-digit minor", [](Json& m) { m["minimum_launcher_version"] = "3.1"; },
         "launcher v3.10 is older than required v3.1"},
        {"provider", [](Json& m) { m["protection"]["provider"] = "R8"; }, noEvidence},
        {"tool version", [](Json& m) { m["protection"]["tool_version"] = "7.9.0"; }, noEvidence},
        {"names kept", [](Json& m) { m["protection"]["member_names_obfuscated"] = false; }, noEvidence},
        {"shrinking", [](Json& m) { m["protection"]["shrinking_enabled"] = true; }, noEvidence},
        {"debug metadata kept", [](Json& m) { m["protection"]["debug_metadata_removed"] = false; }, noEvidence},
        {"protected is not the artifact", [](Json& m) { m["protection"]["protected_sha256"] = std::string(64, '9'); },
         noEvidence},
        {"raw equals protected", [](Json& m) { m["protection"]["raw_sha256"] = m["artifact"]["sha256"]; }, noEvidence},
        {"mapping hash", [](Json& m) { m["protection"]["mapping_sha256"] = "xyz"; },
         "desktop protection evidence contains an invalid SHA-256"},
    };
    // Builds and signs a new client for each row, so edits do not add up.
    for (const auto& c : cases) {
        SignedClient release = signedClient("1.2.3.4", c.edit);
        auto parsed = parse(release);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().message, c.message) << c.name;
    }
}

// The counterpart to the refusals above, with spellings that mean the same: 443 is the default
// port of https and the scheme ignores case. Fractional seconds and a numeric zone offset are
// valid times, and a minimum of 2.99 is met by 3.10 because the major number decides first.
TEST_F(ClientManifest, AcceptsExplicitDefaultPortAndUpperCaseScheme) {
    SignedClient c = signedClient("1.2.3.4", [](Json& m) {
        m["artifact"]["url"] = "HTTPS://releases.test:443/client-releases/1.2.3.4/artifacts/Halvo.jar";
        m["released_at"] = "2026-12-01T10:00:00.123456+01:00";
        m["minimum_launcher_version"] = "2.99";
    });
    auto parsed = parse(c);
    EXPECT_TRUE(parsed) << parsed.error().message;
}

// Each variant is signed as it stands, so the canonical form is the one rule it breaks. Most of
// them decode to the same values as the good manifest, which is why comparing parsed fields would
// not notice them.
TEST_F(ClientManifest, RefusesBytesThatAreNotTheirCanonicalFormEvenWhenSigned) {
    const std::string good = signedClient("1.2.3.4").manifest;
    // Shows that parseSigned() itself accepts untouched bytes; without it the refusals below could
    // have another cause.
    ASSERT_TRUE(parseSigned(good));
    std::string spaced = good;
    // The search text is exactly 10 characters long, so the replacement adds one blank and touches
    // nothing else.
    spaced.replace(spaced.find("\"schema\":2"), 10, "\"schema\": 2");
    std::string reordered = good;  // "artifact" moved behind "version"
    Json m = Json::parse(good);
    // Canonical bytes end in exactly one line feed: none is as wrong as two.
    std::string noLineFeed = good.substr(0, good.size() - 1);
    std::string twoLineFeeds = good + "\n";
    // Cuts off the closing brace and the line feed, then repeats "version" with its own value. A
    // parser that keeps one of two equal keys would see no difference.
    std::string duplicate = good.substr(0, good.size() - 2) + ",\"version\":\"1.2.3.4\"}\n";
    std::string escaped = good;
    escaped.replace(escaped.find("\"Halvo\""), 7, "\"Hal\\u0076o\"");
    std::string badUtf8 = good;
    // The byte 0xFF does not occur in valid UTF-8.
    badUtf8.replace(badUtf8.find("\"Halvo\""), 7, "\"Halvo\xff\"");
    {
        // From index 1 with three characters fewer: the opening brace, the closing brace and the
        // line feed are gone, and the bare members remain.
        std::string body = good.substr(1, good.size() - 3);  // without braces and line feed
        // "artifact" comes first in the sorted order and "key_id" follows it, so this finds the
        // brace that ends the artifact object.
        std::size_t artifactEnd = body.find("},\"key_id\"");
        std::string artifact = body.substr(0, artifactEnd + 1);
        // artifactEnd + 2 skips that brace and its comma. What follows goes to the front and the
        // artifact to the end, giving the same members in another order.
        reordered = "{" + body.substr(artifactEnd + 2) + "," + artifact + "}\n";
    }
    for (const std::string* bytes : {&spaced, &reordered, &noLineFeed, &twoLineFeeds, &duplicate, &escaped, &badUtf8}) {
        auto parsed = parseSigned(*bytes);
        ASSERT_FALSE(parsed) << *bytes;
        EXPECT_EQ(parsed.error().message, "desktop release manifest is not canonical JSON") << *bytes;
    }
    // A complete manifest followed by a second JSON value: the parser must not stop at the end of
    // the first one.
    auto trailing = parseSigned(good + "{}");
    EXPECT_EQ(trailing.error().message, "desktop release manifest is not canonical JSON");
}

TEST_F(ClientManifest, RefusesBadSizesSignaturesAndAnchors) {
    SignedClient c = signedClient("1.2.3.4");
    // Returns "accepted" on success, so an unexpected pass shows up as a failed comparison instead
    // of asking a good result for its error.
    auto message = [&](std::string_view manifest, std::string_view signature) {
        auto parsed = parseTrustedDesktopRelease(env, manifest, signature);
        return parsed ? std::string("accepted") : parsed.error().message;
    };
    // The size is checked before the signature, which would not fit these bytes either. The
    // largest size allowed is 131072, and the second line goes one past it.
    EXPECT_EQ(message("", c.manifestSignature), "desktop release manifest has an invalid size");
    EXPECT_EQ(message(std::string(131073, ' '), c.manifestSignature), "desktop release manifest has an invalid size");
    // One byte short and one too long: the length must be exactly 64 and is tested before any
    // verification.
    EXPECT_EQ(message(c.manifest, c.manifestSignature.substr(0, 63)), "Ed25519 signature is not exactly 64 bytes");
    EXPECT_EQ(message(c.manifest, c.manifestSignature + "x"), "Ed25519 signature is not exactly 64 bytes");
    std::string flipped = c.manifestSignature;
    // Flips a single bit and keeps the length, so only the verification itself can notice it.
    flipped[10] ^= 1;
    EXPECT_EQ(message(c.manifest, flipped), "Ed25519 release signature is invalid");
    // The right key over the right bytes, but in another signing context.
    EXPECT_EQ(message(c.manifest, key.sign(SigningContext::LauncherManifest, c.manifest)),
              "Ed25519 release signature is invalid");
    // A key pair of its own that the environment does not list. Its signature is well formed but
    // made by the wrong key.
    test::TestKey other;
    EXPECT_EQ(message(c.manifest, other.sign(SigningContext::ClientManifest, c.manifest)),
              "Ed25519 release signature is invalid");

    // A copy, so env stays usable for the rest of the test. The ID lacks the "halvo-" at its
    // front, and a key without a well-formed ID counts as no key.
    ReleaseEnvironment noKeyId = env;
    noKeyId.trust.keys[0].keyId = "release-20261215";
    EXPECT_EQ(parseTrustedDesktopRelease(noKeyId, c.manifest, c.manifestSignature).error().message,
              "launcher has no trusted Halvo release key ID");
    // An Ed25519 public key has 32 bytes, which base64 writes as 44 characters ending in one "=".
    // Cutting at 43 loses the padding; 42 characters with "==" decode to 31 bytes, and "AAAA" to
    // just 3.
    for (std::string publicKey : {std::string(), std::string("AAAA"), key.trusted().publicKey.substr(0, 43) + "",
                                  key.trusted().publicKey.substr(0, 42) + "=="}) {
        ReleaseEnvironment badKey = env;
        badKey.trust.keys[0].publicKey = publicKey;
        EXPECT_EQ(parseTrustedDesktopRelease(badKey, c.manifest, c.manifestSignature).error().message,
                  "launcher has no valid Ed25519 release public key")
            << publicKey;
    }
    // Surrounding blanks and a line feed are trimmed from the configured key before it is decoded.
    ReleaseEnvironment padded = env;
    padded.trust.keys[0].publicKey = "  " + key.trusted().publicKey + "\n";
    EXPECT_TRUE(parseTrustedDesktopRelease(padded, c.manifest, c.manifestSignature));
}

// Puts a bundle in a folder of its own and checks the jar on disk against the signed release.
class ClientArtifact : public ReleaseFixture {
protected:
    std::filesystem::path dir() const { return home.path() / "bundle"; }
    // The artifact signature is passed separately from the client, so a test can hand in a wrong
    // one while the manifest stays valid. A manifest that does not parse returns its own error
    // before the jar is looked at.
    Result<void> verify(const SignedClient& c, std::string_view artifactSignature) {
        auto release = parseTrustedDesktopRelease(env, c.manifest, c.manifestSignature);
        if (!release) return std::unexpected(release.error());
        return verifyTrustedClientArtifact(env.trust, dir() / "Halvo.jar", &*release, artifactSignature);
    }
};

TEST_F(ClientArtifact, VerifiesTheJarAgainstTheSignedRelease) {
    SignedClient c = signedClient("1.2.3.4");
    placeBundle(dir(), c);
    EXPECT_TRUE(verify(c, c.jarSignature));
    // The same bundle read from its folder, with manifest and signatures loaded from the files
    // beside the jar.
    auto bundle = readTrustedClientBundle(env, dir());
    ASSERT_TRUE(bundle) << bundle.error().message;
    EXPECT_EQ(bundle->artifactSignature, c.jarSignature);
    // A null release is reported as an error and not dereferenced.
    EXPECT_EQ(verifyTrustedClientArtifact(env.trust, dir() / "Halvo.jar", nullptr, c.jarSignature).error().message,
              "trusted desktop release metadata is missing");
}

// The steps follow the order of the checks: file and size, then the jar's hash, then the
// signature's length and hash. Each step repairs what the one before broke, so that the next check
// is reached.
TEST_F(ClientArtifact, RefusesJarsThatAreNotTheSignedOne) {
    SignedClient c = signedClient("1.2.3.4");
    placeBundle(dir(), c);
    const auto jar = dir() / "Halvo.jar";

    std::filesystem::remove(jar);
    auto missing = verify(c, c.jarSignature);
    EXPECT_TRUE(missing.error().message.starts_with("stat protected client: ")) << missing.error().message;
    // The flag lets a caller tell an absent jar from a wrong one without reading the message.
    EXPECT_TRUE(missing.error().missingFile);

    // A folder in the jar's place is reported as a size difference, the same wording as for a jar
    // of the wrong length.
    std::filesystem::create_directory(jar);
    EXPECT_EQ(verify(c, c.jarSignature).error().message, "protected client size differs from signed metadata");
    std::filesystem::remove(jar);

    // The link leads to the correct bytes and is still refused, because the jar itself must be a
    // regular file.
    test::writeFile(home.path() / "elsewhere.jar", c.jar);
    std::filesystem::create_symlink(home.path() / "elsewhere.jar", jar);
    EXPECT_EQ(verify(c, c.jarSignature).error().message, "protected client size differs from signed metadata");
    std::filesystem::remove(jar);

    test::writeFile(jar, c.jar + "x");
    EXPECT_EQ(verify(c, c.jarSignature).error().message, "protected client size differs from signed metadata");
    // Same length with one bit changed in the middle, so the size check passes and the hash has to
    // catch it.
    std::string tampered = c.jar;
    tampered[tampered.size() / 2] ^= 0x20;
    test::writeFile(jar, tampered);
    EXPECT_EQ(verify(c, c.jarSignature).error().message, "protected client SHA-256 differs from signed metadata");

    // The jar is correct again, so the signature is now the one thing left to refuse.
    test::writeFile(jar, c.jar);
    EXPECT_EQ(verify(c, c.jarSignature.substr(0, 63)).error().message,
              "desktop artifact signature is not exactly 64 bytes");
    // The right length, but not the signature whose hash the manifest pins.
    EXPECT_EQ(verify(c, std::string(64, 'x')).error().message,
              "desktop artifact signature SHA-256 differs from signed metadata");
}

TEST_F(ClientArtifact, RefusesASignatureOverAnotherIdentityOrAJarOfAnotherVersion) {
    // The manifest pins the hash of a signature that signs other bytes.
    std::string forged;
    // The edit runs inside signedClient() and fills `forged` through the reference, so the
    // variable is set once the call returns.
    SignedClient c = signedClient("1.2.3.4", [&](Json& m) {
        // Signed with the real key and in the right context, but over an identity that holds
        // nothing except the file name.
        forged = key.sign(SigningContext::Artifact, "{\"filename\":\"Halvo.jar\"}\n");
        m["artifact"]["signature_sha256"] = sha256Hex(forged);
    });
    placeBundle(dir(), c);
    // The forged signature passes the length and hash checks, since the manifest pins it.
    // Verifying it against the identity built from the release is what refuses it.
    EXPECT_EQ(verify(c, forged).error().message, "Ed25519 release signature is invalid");

    // Everything signed, but the jar inside declares another version.
    SignedClient mislabelled = signedClient("1.2.3.4", {}, "class bytes", "1.2.3.5");
    placeBundle(dir(), mislabelled);
    // Hashes and signatures all agree here, so the version stored inside the jar has to be read
    // and compared as the last check.
    EXPECT_EQ(verify(mislabelled, mislabelled.jarSignature).error().message,
              "protected client version differs from signed metadata");
}

// Each of the four files has its own message, and missingFile must survive the added prefix, so
// that an incomplete bundle can be told from a damaged one.
TEST_F(ClientArtifact, ReadingABundleNamesTheFileThatIsMissing) {
    SignedClient c = signedClient("1.2.3.4");
    struct Case {
        const char* file;
        const char* prefix;
    };
    for (const Case& k : {Case{"Halvo.jar.release.json", "read installed desktop manifest: "},
                          Case{"Halvo.jar.release.json.ed25519", "read installed desktop manifest signature: "},
                          Case{"Halvo.jar.ed25519", "read installed artifact signature: "},
                          Case{"Halvo.jar", "stat protected client: "}}) {
        // Every round starts from a complete bundle and takes away one file, so the reader's error
        // can only be about that file.
        std::filesystem::remove_all(dir());
        placeBundle(dir(), c);
        std::filesystem::remove(dir() / k.file);
        auto bundle = readTrustedClientBundle(env, dir());
        ASSERT_FALSE(bundle) << k.file;
        EXPECT_TRUE(bundle.error().message.starts_with(k.prefix)) << bundle.error().message;
        EXPECT_TRUE(bundle.error().missingFile) << k.file;
    }
}

// Adds the announcement as a third party: the release is published on the test wire, announced by
// the launcher API, then fetched and compared.
class Announcement : public ReleaseFixture {};

TEST_F(Announcement, FetchesAndChecksTheAnnouncedRelease) {
    SignedClient c = signedClient("1.2.3.4");
    publish(c);
    LauncherPayloadFull a = announce(c);
    auto release = fetchTrustedDesktopRelease(env, &a);
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_EQ(release->ManifestBytes, c.manifest);
    // Checks every request that was sent: none may follow a redirect, and all carry the same
    // Accept and User-Agent.
    for (const auto& r : wire.requests()) {
        EXPECT_EQ(r.redirects, RedirectPolicy::Refuse);
        EXPECT_EQ(r.headers.get("Accept"), "application/octet-stream");
        EXPECT_EQ(r.headers.get("User-Agent"), "Halvo-Veverovo-Diro/3.10");
    }
    // The announced hash is compared without regard to case, although the signed manifest itself
    // must have it in lower case.
    a.Client.SHA256 = toUpperHex(a.Client.SHA256);
    EXPECT_TRUE(fetchTrustedDesktopRelease(env, &a));
}

// The announcement is unsigned, so whatever it says about size, URL or hash must equal the signed
// manifest. Its manifest URLs are checked against the trusted host and the expected file names.
TEST_F(Announcement, RefusesAnnouncementsAndFetchesThatDoNotMatch) {
    SignedClient c = signedClient("1.2.3.4");
    publish(c);
    struct Case {
        const char* name;
        std::function<void(LauncherPayloadFull&)> edit;
        std::string message;
    };
    const std::string differs = "launcher API differs from the signed desktop release";
    // Each row changes one field of a correct announcement. In the last one the host and folder
    // are right, but the signature URL ends in the manifest's file name and is refused for that.
    const std::vector<Case> cases = {
        {"size off by one", [](LauncherPayloadFull& a) { a.Client.Size += 1; }, differs},
        {"other jar URL", [](LauncherPayloadFull& a) { a.Client.URL += "x"; }, differs},
        {"other hash", [](LauncherPayloadFull& a) { a.Client.SHA256 = std::string(64, 'b'); }, differs},
        {"no version", [](LauncherPayloadFull& a) { a.Client.Version = ""; },
         "launcher API lacks signed desktop release metadata"},
        {"no manifest URL", [](LauncherPayloadFull& a) { a.Client.ManifestURL = ""; },
         "launcher API lacks signed desktop release metadata"},
        {"manifest elsewhere",
         [](LauncherPayloadFull& a) { a.Client.ManifestURL = "https://cdn.test/client-releases/1.2.3.4/artifacts/Halvo.jar.release.json"; },
         "launcher API contains an untrusted desktop manifest URL"},
        {"signature named like the manifest",
         [](LauncherPayloadFull& a) { a.Client.ManifestSignatureURL = a.Client.ManifestURL; },
         "launcher API contains an untrusted desktop manifest URL"},
    };
    for (const auto& k : cases) {
        // A new announcement per row, so an edit does not reach the next one.
        LauncherPayloadFull a = announce(c);
        k.edit(a);
        auto release = fetchTrustedDesktopRelease(env, &a);
        ASSERT_FALSE(release) << k.name;
        EXPECT_EQ(release.error().message, k.message) << k.name;
    }
    // A null announcement gives an error of its own instead of a crash.
    EXPECT_EQ(fetchTrustedDesktopRelease(env, nullptr).error().message, "launcher API release metadata is unavailable");

    const std::string signatureURL = c.base() + "Halvo.jar.release.json.ed25519";
    LauncherPayloadFull a = announce(c);
    // 65 bytes: the download limit for a signature is 64, so the body is refused before anything
    // looks at it as a signature.
    serve(signatureURL, c.manifestSignature + "x");
    EXPECT_EQ(fetchTrustedDesktopRelease(env, &a).error().message, "response body exceeds 64 bytes");
    // 63 bytes pass the download limit, so the exact length has to be checked again afterwards.
    serve(signatureURL, c.manifestSignature.substr(0, 63));
    EXPECT_EQ(fetchTrustedDesktopRelease(env, &a).error().message, "Ed25519 signature is not exactly 64 bytes");
    // The redirect stays on the trusted host and is refused all the same.
    HttpHeaders moved;
    moved.set("Location", "https://releases.test/elsewhere");
    serve(signatureURL, "", 302, moved);
    EXPECT_EQ(fetchTrustedDesktopRelease(env, &a).error().message, "release redirects are not permitted");
    serve(signatureURL, "gone", 404);
    EXPECT_EQ(fetchTrustedDesktopRelease(env, &a).error().message, "release metadata returned HTTP 404");
    // 131073 is one past the manifest's limit. The signature URL still answers 404 at this point,
    // so the message also shows that a bad manifest is reported ahead of the signature.
    serve(c.base() + "Halvo.jar.release.json", std::string(131073, ' '));
    EXPECT_EQ(fetchTrustedDesktopRelease(env, &a).error().message, "response body exceeds 131072 bytes");
}

// Covers the launcher's own release, whose manifest has another signing context, another size
// limit and no protection section. The announced values are passed as plain arguments.
class LauncherRelease : public ReleaseFixture {
protected:
    static constexpr const char* kURL = "https://releases.test/launcher-releases/3.11/Halvo-Veverovo-Diro.exe";

    // Size and hash are placeholders that no file has to match: parsing compares them with the
    // announcement and opens no artifact.
    Json launcherManifest() const {
        return Json{{"schema", 2},
                    {"product", "Halvo Launcher"},
                    {"version", "3.11"},
                    {"source_revision", std::string(40, 'c')},
                    {"key_id", key.keyId()},
                    {"artifact",
                     {{"filename", "Halvo-Veverovo-Diro.exe"}, {"url", kURL}, {"size", 1234}, {"sha256", std::string(64, 'd')}}},
                    {"released_at", "2026-12-10T08:00:00Z"},
                    {"distribution_signature",
                     {{"type", "Ed25519"}, {"signature", "Halvo-Veverovo-Diro.exe.release.json.ed25519"}}},
                    {"trusted_keys", Json::array({key.record()})}};
    }
    // The defaults equal the manifest, so a test names just the argument that should differ. The
    // default hash is a view of a temporary string, which lives until the end of the calling
    // expression and so for the whole call.
    Result<LauncherReleaseTrust> parse(const Json& manifest, std::string_view version = "3.11",
                                       std::string_view url = kURL, std::string_view sha = std::string(64, 'd'),
                                       std::int64_t size = 1234) {
        // Canonicalised and signed after the edit, so a changed manifest still passes both of
        // these checks and fails on its content.
        std::string bytes = *canonicalJSON(manifest.dump());
        return parseTrustedLauncherRelease(env, bytes, key.sign(SigningContext::LauncherManifest, bytes), version, url,
                                           sha, size);
    }
};

TEST_F(LauncherRelease, AcceptsTheSignedReleaseThatMatchesTheAnnouncement) {
    auto release = parse(launcherManifest());
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_EQ(release->Artifact.Size, 1234);
    // Upper case in the announced hash is accepted here as well.
    EXPECT_TRUE(parse(launcherManifest(), "3.11", kURL, std::string(64, 'D')));
}

// The first part edits the signed manifest against a fixed announcement; the second leaves the
// manifest alone and varies the announcement.
TEST_F(LauncherRelease, RefusesEachBrokenFieldWithItsMessage) {
    const std::string invalidArtifact = "launcher release manifest has invalid artifact metadata";
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string message;
    };
    // Version "3.9" fails because the minor number needs two digits. The URL row has a well-formed
    // address in the folder of 3.12, which does not belong to a manifest for 3.11.
    const std::vector<Case> cases = {
        {"schema", [](Json& m) { m["schema"] = 1; }, "launcher release manifest has an unknown schema or product"},
        {"product", [](Json& m) { m["product"] = "Halvo"; }, "launcher release manifest has an unknown schema or product"},
        {"key", [](Json& m) { m["key_id"] = "halvo-release-20200101-000000000000"; },
         "launcher release manifest names an untrusted key ID"},
        {"version 3.9", [](Json& m) { m["version"] = "3.9"; }, "launcher release manifest has invalid version identity"},
        {"revision", [](Json& m) { m["source_revision"] = "abc"; }, "launcher release manifest has invalid version identity"},
        {"file name", [](Json& m) { m["artifact"]["filename"] = "halvo"; }, invalidArtifact},
        {"size", [](Json& m) { m["artifact"]["size"] = -1; }, invalidArtifact},
        {"URL of another version",
         [](Json& m) { m["artifact"]["url"] = "https://releases.test/launcher-releases/3.12/Halvo-Veverovo-Diro.exe"; },
         invalidArtifact},
        {"distribution type", [](Json& m) { m["distribution_signature"]["type"] = "RSA"; },
         "launcher release lacks mandatory Ed25519 trust metadata"},
        {"time", [](Json& m) { m["released_at"] = "10 December"; }, "launcher release timestamp is invalid"},
    };
    for (const auto& k : cases) {
        Json m = launcherManifest();
        k.edit(m);
        auto release = parse(m);
        ASSERT_FALSE(release) << k.name;
        EXPECT_EQ(release.error().message, k.message) << k.name;
    }
    const std::string differs = "launcher API differs from the signed launcher release";
    EXPECT_EQ(parse(launcherManifest(), "3.12").error().message, differs);
    // The announced URL is compared character by character, so even a trailing blank counts as a
    // difference.
    EXPECT_EQ(parse(launcherManifest(), "3.11", std::string(kURL) + " ").error().message, differs);
    EXPECT_EQ(parse(launcherManifest(), "3.11", kURL, std::string(64, 'd'), 1235).error().message, differs);
    EXPECT_EQ(parse(launcherManifest(), "3.11", kURL, std::string(64, 'e')).error().message, differs);

    // One blank behind the opening brace, signed again, so nothing but the canonical form is
    // wrong.
    std::string spaced = *canonicalJSON(launcherManifest().dump());
    spaced.insert(1, " ");
    EXPECT_EQ(parseTrustedLauncherRelease(env, spaced, key.sign(SigningContext::LauncherManifest, spaced), "3.11", kURL,
                                          std::string(64, 'd'), 1234)
                  .error()
                  .message,
              "launcher release manifest is not canonical JSON");
    // The limit for launcher manifests is 65536 bytes, half that of the client's. The signature is
    // just 64 letters, so the size must be checked before it.
    EXPECT_EQ(parseTrustedLauncherRelease(env, std::string(65537, ' '), std::string(64, 's'), "3.11", kURL, "", 0)
                  .error()
                  .message,
              "launcher release manifest has an invalid size");
}

// A URL counts as immutable when scheme, host, port and path are exactly those of the version's
// folder and nothing else is attached.
TEST(ReleaseURLs, ImmutableURLRules) {
    const ServiceEndpoints endpoints = test::kReleaseEndpoints;
    struct Case {
        std::string url;
        bool immutable;
    };
    const std::string path = "/launcher-releases/3.11/Halvo-Veverovo-Diro.exe";
    // A bare "?" or "#" is refused even with nothing behind it. The host is compared as a whole,
    // so a longer name that merely begins with it fails. A path with ".." fails although it would
    // resolve to the right file, and "https:" without slashes names no host.
    const Case launcher[] = {
        {"https://releases.test" + path, true},
        {"  https://releases.test" + path + "\n", true},  // launcher URLs are trimmed
        {"HTTPS://RELEASES.test:443" + path, true},
        {"http://releases.test" + path, false},
        {"https://releases.test:444" + path, false},
        {"https://releases.test" + path + "?x", false},
        {"https://releases.test" + path + "?", false},
        {"https://releases.test" + path + "#", false},
        {"https://u:p@releases.test" + path, false},
        {"https://releases.test.evil" + path, false},
        {"https://releases.test/launcher-releases/3.11/../3.11/Halvo-Veverovo-Diro.exe", false},
        {"https:releases.test" + path, false},
    };
    for (const auto& c : launcher) EXPECT_EQ(validateImmutableLauncherURL(endpoints, c.url, "3.11"), c.immutable) << c.url;
    // Desktop URLs are not trimmed: the leading blank that a launcher URL may have is refused
    // here.
    EXPECT_FALSE(validateImmutableDesktopURL(endpoints, " https://releases.test/client-releases/1.0.0.1/artifacts/Halvo.jar",
                                             "1.0.0.1", "Halvo.jar"));

    // A service on a port of its own: URLs name the same port.
    const ServiceEndpoints dev{"https://127.0.0.1:47801", "https://127.0.0.1:47802", "", {}};
    // The first address has the port to match. Leaving the port out means 443 and fails, and so
    // does the port of the second address, so a launcher URL is not accepted from just any
    // configured service.
    EXPECT_TRUE(validateImmutableLauncherURL(dev, "https://127.0.0.1:47801" + path, "3.11"));
    EXPECT_FALSE(validateImmutableLauncherURL(dev, "https://127.0.0.1" + path, "3.11"));
    EXPECT_FALSE(validateImmutableLauncherURL(dev, "https://127.0.0.1:47802" + path, "3.11"));

    // Trims the given URL and replaces its file name, which yields a file in the same version
    // folder. The version is not passed in, so it has to come from the URL itself.
    auto sibling = immutableLauncherReleaseFileURL(endpoints, " https://releases.test" + path + " ",
                                                   "Halvo-Veverovo-Diro.exe.release.json");
    ASSERT_TRUE(sibling);
    EXPECT_EQ(*sibling, "https://releases.test/launcher-releases/3.11/Halvo-Veverovo-Diro.exe.release.json");
    // The input must be an immutable launcher URL before a neighbour is derived from it; otherwise
    // a bad address would hand its host or folder on to the result.
    for (std::string bad : {std::string("https://releases.test/launcher-releases/3.11/other.exe"), "http://releases.test" + path,
                            "https://releases.test" + path + "?a=b"})
        EXPECT_EQ(immutableLauncherReleaseFileURL(endpoints, bad, "x").error().message,
                  "launcher release URL is not immutable or trusted")
            << bad;
}

TEST(ReleaseVersions, LauncherVersionsAndMinimums) {
    struct Case {
        const char* text;
        bool valid;
        int major, minor;
    };
    // The form is digits, a dot and exactly two digits, so "4.00" gives 4 and 0, and "0.05" gives
    // 0 and 5. Signs, a leading "v", a third part or a missing side are refused, which a lenient
    // number parser would partly let through.
    for (const Case& c : {Case{"3.10", true, 3, 10}, Case{"4.00", true, 4, 0}, Case{"0.05", true, 0, 5},
                          Case{"3.9", false, 0, 0}, Case{"3.10.1", false, 0, 0}, Case{"3.100", false, 0, 0},
                          Case{"", false, 0, 0}, Case{"3.", false, 0, 0}, Case{".10", false, 0, 0},
                          Case{"-3.10", false, 0, 0}, Case{"3.+1", false, 0, 0}, Case{"v3.10", false, 0, 0}}) {
        auto tuple = launcherVersionTuple(c.text);
        EXPECT_EQ(tuple.has_value(), c.valid) << c.text;
        // The tuple is read only when it exists; a wrong validity has already been reported by the
        // line above.
        if (tuple && c.valid) {
            EXPECT_EQ(tuple->major, c.major) << c.text;
            EXPECT_EQ(tuple->minor, c.minor) << c.text;
        }
    }
    // Equal versions are enough. In the next two lines the major number decides before the minor:
    // 3.10 meets 2.99, and 4.00 meets 3.99.
    EXPECT_TRUE(launcherMeetsMinimum("3.10", "3.10"));
    EXPECT_TRUE(launcherMeetsMinimum("3.10", "2.99"));
    EXPECT_TRUE(launcherMeetsMinimum("4.00", "3.99"));
    EXPECT_FALSE(launcherMeetsMinimum("3.10", "3.11"));
    EXPECT_FALSE(launcherMeetsMinimum("3.10", "4.00"));
    EXPECT_FALSE(launcherMeetsMinimum("3.10", ""));
    // The launcher's own version has to be well formed too: "3.1" meets no minimum, although 3.00
    // would be lower.
    EXPECT_FALSE(launcherMeetsMinimum("3.1", "3.00"));
}

}  // namespace
}  // namespace halvo
