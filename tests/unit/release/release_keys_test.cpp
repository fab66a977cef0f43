// Trusting more than one release key: a launcher accepts a manifest when one
// of its keys verifies the signature and the manifest names that key's ID,
// refuses a withdrawn key exactly as it refuses a stranger's, and installs
// a launcher build only when that build trusts the key its updates are
// signed with.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "release/manifest.hpp"
#include "release_fixture.hpp"

namespace halvo {
namespace {

using test::ReleaseFixture;
using test::sha256Hex;
using test::TestKey;

// Both the manifest and the call that checks it use this constant, so the URL is never the reason
// a launcher manifest is refused here.
constexpr const char* kLauncherURL = "https://releases.test/launcher-releases/3.11/Halvo-Veverovo-Diro.exe";
// Expected wherever the signer is not in the trust list, whichever ID the manifest names, and also
// for a jar signed by a key other than the one its manifest names.
const std::string kBadSignature = "Ed25519 release signature is invalid";

// Builds manifests and reduces each verdict to a string, "accepted" or the error message, so that
// a test can compare outcomes directly.
class ReleaseKeys : public ReleaseFixture {
protected:
    TestKey current{"halvo-release-20261201-aaaaaaaaaaaa"};
    TestKey next{"halvo-release-20261202-bbbbbbbbbbbb"};
    // Never passed to trusting(), so no launcher in these tests trusts it.
    TestKey stranger{"halvo-release-20261203-cccccccccccc"};

    // A launcher that trusts `keys`.
    ReleaseEnvironment trusting(std::vector<const TestKey*> keys) const {
        // Works on a copy, so a test can damage the trust list it gets back without changing the
        // fixture's env.
        ReleaseEnvironment e = env;
        e.trust.keys.clear();
        // The order of the arguments is kept. AnUnusableKeyInTheListRefusesEverything relies on
        // that when it changes keys[1] and means the next key.
        for (const TestKey* k : keys) e.trust.keys.push_back(k->trusted());
        return e;
    }

    // A client release whose manifest names `named` and whose manifest and
    // jar are signed by `signer`.
    std::string parseClient(const ReleaseEnvironment& e, const TestKey& named, const TestKey& signer,
                            const TestKey* jarSigner = nullptr) {
        const std::string jar = test::makeJar(home.path() / "scratch.jar", "1.2.3.4");
        Json manifest = clientManifest("1.2.3.4", jar, "");
        // The named ID goes in before identityRecord() and before serialising, so the signatures
        // below are made over a manifest that already names it.
        manifest["key_id"] = named.keyId();
        const std::string jarSignature =
            (jarSigner ? *jarSigner : signer).sign(SigningContext::Artifact, identityRecord(manifest));
        // The order is forced: the jar signature must exist before its hash can be recorded, and
        // the hash must be in place before the manifest bytes are taken and signed. Setting it
        // later would leave the signed bytes without it.
        manifest["artifact"]["signature_sha256"] = sha256Hex(jarSignature);
        const std::string bytes = *canonicalJSON(manifest.dump());
        auto release = parseTrustedDesktopRelease(e, bytes, signer.sign(SigningContext::ClientManifest, bytes));
        // A refused manifest ends here, so a message from the jar check can appear only after the
        // manifest itself was accepted.
        if (!release) return release.error().message;
        const auto dir = home.path() / "bundle";
        std::filesystem::create_directories(dir);
        test::writeFile(dir / "Halvo.jar", jar);
        auto checked = verifyTrustedClientArtifact(e.trust, dir / "Halvo.jar", &*release, jarSignature);
        return checked ? "accepted" : checked.error().message;
    }

    // A launcher manifest naming `named`, signed by `signer`, recording
    // `recorded` as its build's keys (none: no record at all).
    std::string parseLauncher(const ReleaseEnvironment& e, const TestKey& named, const TestKey& signer,
                              std::optional<Json> recorded = std::nullopt) {
        Json manifest{{"schema", 2},
                      {"product", "Halvo Launcher"},
                      {"version", "3.11"},
                      {"source_revision", std::string(40, 'c')},
                      {"key_id", named.keyId()},
                      {"artifact",
                       {{"filename", "Halvo-Veverovo-Diro.exe"},
                        {"url", kLauncherURL},
                        {"size", 1234},
                        {"sha256", std::string(64, 'd')}}},
                      {"released_at", "2026-12-10T08:00:00Z"},
                      {"distribution_signature",
                       {{"type", "Ed25519"}, {"signature", "Halvo-Veverovo-Diro.exe.release.json.ed25519"}}}};
        // With no argument the manifest records the current and the next key. A null Json removes
        // the field on the next line, while an empty array stays in as a record that lists
        // nothing.
        manifest["trusted_keys"] = recorded.value_or(Json::array({current.record(), next.record()}));
        if (recorded && recorded->is_null()) manifest.erase("trusted_keys");
        const std::string bytes = *canonicalJSON(manifest.dump());
        // The version, URL, hash and size expected here repeat the manifest's own values, which
        // leaves the keys as the one thing that can decide the outcome.
        auto release = parseTrustedLauncherRelease(e, bytes, signer.sign(SigningContext::LauncherManifest, bytes),
                                                   "3.11", kLauncherURL, std::string(64, 'd'), 1234);
        return release ? "accepted" : release.error().message;
    }
};

TEST_F(ReleaseKeys, AcceptsAManifestOnlyWhenItNamesTheTrustedKeyThatSignedIt) {
    const ReleaseEnvironment both = trusting({&current, &next});
    struct Case {
        const char* name;
        // References are enough because the keys are fixture members and outlive the table.
        const TestKey& named;
        const TestKey& signer;
        std::string client;    // the client manifest's outcome
        std::string launcher;  // the launcher manifest's outcome
    };
    // The last three rows separate the two checks. A signature that no trusted key verifies gives
    // the signature error even under a trusted ID. Once a trusted key does verify it, the manifest
    // must name that same key: naming `current` over a signature by `next` is refused although
    // both are trusted.
    const std::vector<Case> cases = {
        {"the current key", current, current, "accepted", "accepted"},
        {"the next key", next, next, "accepted", "accepted"},
        {"an unknown key", stranger, stranger, kBadSignature, kBadSignature},
        {"a trusted ID, signed by an unknown key", current, stranger, kBadSignature, kBadSignature},
        {"a trusted ID, signed by the other trusted key", current, next,
         "desktop release manifest names an untrusted key ID", "launcher release manifest names an untrusted key ID"},
        {"an unknown ID, signed by a trusted key", stranger, current,
         "desktop release manifest names an untrusted key ID", "launcher release manifest names an untrusted key ID"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseClient(both, c.named, c.signer), c.client) << c.name;
        EXPECT_EQ(parseLauncher(both, c.named, c.signer), c.launcher) << c.name;
    }
}

TEST_F(ReleaseKeys, AWithdrawnKeyIsRefusedLikeAnyUntrustedKey) {
    // After the rotation the launcher trusts the next key alone.
    const ReleaseEnvironment rotated = trusting({&next});
    EXPECT_EQ(parseClient(rotated, next, next), "accepted");
    // The manifest still records both keys, because `recorded` is left out. That list describes
    // the offered build and need not match what the running launcher trusts.
    EXPECT_EQ(parseLauncher(rotated, next, next), "accepted");
    // Equality alone would also hold if both were accepted, so the next line pins the actual text.
    EXPECT_EQ(parseClient(rotated, current, current), parseClient(rotated, stranger, stranger));
    EXPECT_EQ(parseClient(rotated, current, current), kBadSignature);
    EXPECT_EQ(parseLauncher(rotated, current, current), parseLauncher(rotated, stranger, stranger));
    EXPECT_EQ(parseLauncher(rotated, current, current), kBadSignature);
}

TEST_F(ReleaseKeys, TheJarIsSignedByTheKeyItsManifestNames) {
    const ReleaseEnvironment both = trusting({&current, &next});
    // The manifest is signed by the key it names in all three calls, so it passes each time and
    // the jar's signer alone decides. The error texts below therefore come from
    // verifyTrustedClientArtifact.
    EXPECT_EQ(parseClient(both, next, next, &next), "accepted");
    // Another trusted key's signature over the jar is no signature of it.
    EXPECT_EQ(parseClient(both, next, next, &current), kBadSignature);
    EXPECT_EQ(parseClient(both, next, next, &stranger), kBadSignature);
}

TEST_F(ReleaseKeys, AnUnusableKeyInTheListRefusesEverything) {
    ReleaseEnvironment broken = trusting({&current, &next});
    // keys[1] is the next key, while the manifest is signed and named by the intact keys[0]. The
    // refusal shows that one bad entry spoils the whole list, even when it is not the key in use.
    broken.trust.keys[1].publicKey = "AAAA";
    EXPECT_EQ(parseLauncher(broken, current, current), "launcher has no valid Ed25519 release public key");
    // Now the public key is good again and the ID is the unusable part, which gives a different
    // message.
    broken.trust.keys[1] = {"next-key", next.trusted().publicKey};
    EXPECT_EQ(parseLauncher(broken, current, current), "launcher has no trusted Halvo release key ID");
    // An empty list is reported as a missing key ID, not as a bad signature.
    EXPECT_EQ(parseLauncher(trusting({}), current, current), "launcher has no trusted Halvo release key ID");
}

TEST_F(ReleaseKeys, InstallsOnlyABuildThatTrustsTheKeyItsUpdatesAreSignedWith) {
    const ReleaseEnvironment both = trusting({&current, &next});
    const std::string stranded = "launcher release does not trust the key its updates are signed with";
    // Both halves belong to keys the launcher trusts, but they do not belong together. The check
    // has to compare the ID and the public key as a pair.
    Json nextWithCurrentsKey = next.record();
    nextWithCurrentsKey["public_key"] = current.trusted().publicKey;
    Json nextPadded = next.record();
    // Differs from the good record by one leading space and one trailing newline, which must not
    // strand the build.
    nextPadded["public_key"] = " " + next.trusted().publicKey + "\n";
    struct Case {
        const char* name;
        Json recorded;
        std::string outcome;
    };
    // Every case is signed by the next key, so "the key being dropped" is the current one.
    // Recording that key alone is refused although this launcher still trusts it.
    const std::vector<Case> cases = {
        {"the signing key alone", Json::array({next.record()}), "accepted"},
        {"both keys", Json::array({current.record(), next.record()}), "accepted"},
        {"the signing key with edge white space", Json::array({nextPadded}), "accepted"},
        // A manifest from a signer that did not record the keys is taken as before.
        {"no record", Json(), "accepted"},
        {"an empty record", Json::array(), stranded},
        {"only the key being dropped", Json::array({current.record()}), stranded},
        {"the signing key's ID with another public key", Json::array({nextWithCurrentsKey}), stranded},
        {"an unknown key", Json::array({stranger.record()}), stranded},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLauncher(both, next, next, c.recorded), c.outcome) << c.name;
}

}  // namespace
}  // namespace halvo
