// Signed release manifests, the release side: the client release manifest
// with its artifact signature, and the launcher release manifest. Every
// document is printed in canonical JSON (sorted keys, no white space, one
// final line feed), so the signed bytes are exactly what the launcher
// re-prints when it checks them.
//
// Inputs are checked against the launcher's rules before anything is
// signed: a release the launcher would refuse is never produced.
//
// Thread safety: no shared state; every function may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/release_files.hpp"
#include "file_io.hpp"
#include "signing_key.hpp"

namespace halvo::signer {

using halvo::kClientJarName;
using halvo::kClientJarSignatureName;
using halvo::kClientManifestName;
using halvo::kClientManifestSignatureName;
using halvo::kClientProduct;
using halvo::kLauncherFileName;
using halvo::kLauncherManifestName;
using halvo::kLauncherManifestSignatureName;
using halvo::kLauncherProduct;

// The immutable URLs of the release-file layout. `baseURL` is the scheme
// and authority of the service host ("https://127.0.0.1:47801").
[[nodiscard]] std::string clientReleaseURL(std::string_view baseURL, std::string_view version,
                                           std::string_view fileName);
[[nodiscard]] std::string launcherReleaseURL(std::string_view baseURL, std::string_view version,
                                             std::string_view fileName);

// How the shipped jar was made from the build output by the obfuscator: the
// SHA-256 of its configuration, its report and its mapping, and of the
// unobfuscated build output.
struct ProtectionEvidence {
    std::string configurationSHA256;
    std::string reportSHA256;
    std::string mappingSHA256;
    std::string rawSHA256;
};
// Hashes the four evidence files.
[[nodiscard]] Result<ProtectionEvidence> protectionEvidence(const fs::path& rawJar, const fs::path& configuration,
                                                            const fs::path& report, const fs::path& mapping);

struct ClientReleaseInput {
    std::string version;  // four dot-separated numbers
    std::string baseURL;
    std::string sourceRevision;  // 40 lower-case hex digits
    std::string releasedAt;      // RFC 3339
    std::string minimumLauncherVersion = "3.10";
    ArtifactDigest jar;
    ProtectionEvidence protection;
};

// The three signed files that accompany "Halvo.jar" in a client release.
struct SignedClientRelease {
    std::string artifactSignature;  // "Halvo.jar.ed25519": 64 raw bytes
    std::string manifest;           // "Halvo.jar.release.json": canonical JSON
    std::string manifestSignature;  // "Halvo.jar.release.json.ed25519": 64 raw bytes
};

// The artifact identity record the jar's own signature covers: filename,
// product, sha256, size, source_revision and version, in canonical form.
[[nodiscard]] Result<std::string> artifactIdentityRecord(std::string_view version, std::string_view sourceRevision,
                                                         const ArtifactDigest& jar);

// Signs the identity record with the artifact tag, then the manifest (which
// names the artifact signature's SHA-256) with the client-manifest tag.
// Errors name the first input the launcher would refuse.
[[nodiscard]] Result<SignedClientRelease> signClientRelease(const ReleaseKey& key, const ClientReleaseInput& input);

// One release key a launcher build trusts: what "trusted_keys" of the
// launcher manifest records.
struct TrustedKeyRecord {
    std::string keyId;
    std::string publicKey;  // standard Base64, 44 characters
};

// A build's key list as the build writes it (generated/halvo/
// trusted-release-keys): one "KEY-ID PUBLIC-KEY" line per key, one or two
// keys. Errors name the first line that is not a key.
[[nodiscard]] Result<std::vector<TrustedKeyRecord>> parseTrustedKeyList(std::string_view text);

struct LauncherReleaseInput {
    std::string version;  // a launcher version, "3.10"
    std::string baseURL;
    std::string sourceRevision;
    std::string releasedAt;
    ArtifactDigest executable;
    // The keys the released build trusts. They must hold the signing key
    // (ID and public key): a launcher refuses to install a build that
    // would refuse the next release signed like this one.
    std::vector<TrustedKeyRecord> trustedKeys;
};

struct SignedLauncherRelease {
    std::string manifest;           // "Halvo-Veverovo-Diro.exe.release.json"
    std::string manifestSignature;  // "Halvo-Veverovo-Diro.exe.release.json.ed25519"
};

// Signs the launcher manifest with the launcher-manifest tag.
[[nodiscard]] Result<SignedLauncherRelease> signLauncherRelease(const ReleaseKey& key,
                                                                const LauncherReleaseInput& input);

// The rules the launcher applies, for checking inputs early.
[[nodiscard]] bool isClientVersion(std::string_view text);    // "^[0-9]+(?:\.[0-9]+){3}$"
[[nodiscard]] bool isLauncherVersion(std::string_view text);  // "3.10": major, dot, two digits
[[nodiscard]] bool isSourceRevision(std::string_view text);   // "^[a-f0-9]{40}$"
[[nodiscard]] bool isSHA256Hex(std::string_view text);        // "^[a-f0-9]{64}$"
[[nodiscard]] bool isRFC3339(std::string_view text);

// `when` (UTC) as "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string rfc3339Seconds(std::chrono::system_clock::time_point when);

}  // namespace halvo::signer
