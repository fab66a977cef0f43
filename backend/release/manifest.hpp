// Signed release manifests: the trust anchor, the announcement the launcher
// API makes, the client and launcher manifest formats, the signed byte
// strings, the immutable URL rules, the fetch of release files and every
// check with its message. Nothing partially verified is ever returned.
//
// Thread safety: no shared mutable state; every function may run on any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/release_files.hpp"
#include "service/http_transport.hpp"
#include "service/json_decode.hpp"
#include "service/service_client.hpp"

namespace halvo {

namespace fs = std::filesystem;

// One release key the launcher trusts.
struct TrustedReleaseKey {
    std::string keyId;      // "halvo-release-YYYYMMDD-xxxxxxxxxxxx"
    std::string publicKey;  // standard Base64 of the 32-byte Ed25519 key; edge white space ignored
};

// The release keys a manifest may be signed by: the current key and, while
// a rotation is under way, one more (the next key before the releases move
// to it, the previous one until a release drops it). A manifest is accepted
// when one of them verifies its signature and it names that key's ID; with
// one key this is the single trusted key of earlier builds.
struct TrustAnchor {
    std::vector<TrustedReleaseKey> keys;

    // The keys compiled into this build (its generated key list).
    [[nodiscard]] static TrustAnchor fromBuildSettings();
};

// The three signing contexts (22 characters; the signed message is the tag,
// one zero byte, then the payload).
enum class SigningContext { ClientManifest, Artifact, LauncherManifest };
[[nodiscard]] std::string_view signingTag(SigningContext context);

// What the release checks depend on. The transport is the identity
// transport; `client` makes the launcher API request.
struct ReleaseEnvironment {
    HttpTransport& http;
    ServiceClient& client;
    ServiceEndpoints endpoints;
    TrustAnchor trust;
    std::string launcherVersion;  // the running launcher's version
    // The payload folder shipped beside the launcher executable (a client
    // bundle and a runtime to seed from); empty when there is none.
    fs::path payloadRoot;
};

// ---- the launcher API's announcement ("/api/launcher") ----

struct ClientAnnouncement {
    std::string Version;
    std::string URL;
    std::string SHA256;
    std::int64_t Size = 0;
    std::string ManifestURL;
    std::string ManifestSignatureURL;
};

struct LauncherTrack {
    std::string Version;
    std::string URL;
    std::string SHA256;
    std::int64_t Size = 0;
};

struct LauncherPayloadFull {
    ClientAnnouncement Client;
    LauncherTrack LauncherNext;
    bool Maintenance = false;
    std::string MaintMsg;
    std::string MOTD;
};

// The slim reading of the same document.
struct LauncherPayload {
    LauncherTrack LauncherNext;
    bool Maintenance = false;
    std::string MaintMsg;
};

void decodeMembers(JsonDecoder& d, ClientAnnouncement& r);
void decodeMembers(JsonDecoder& d, LauncherTrack& r);
void decodeMembers(JsonDecoder& d, LauncherPayloadFull& r);
void decodeMembers(JsonDecoder& d, LauncherPayload& r);

struct DesktopArtifactTrust;
struct DesktopProtectionTrust;
struct DesktopReleaseTrust;
struct LauncherReleaseArtifactTrust;
struct LauncherDistributionTrust;
struct LauncherReleaseTrust;
void decodeMembers(JsonDecoder& d, DesktopArtifactTrust& r);
void decodeMembers(JsonDecoder& d, DesktopProtectionTrust& r);
void decodeMembers(JsonDecoder& d, DesktopReleaseTrust& r);
void decodeMembers(JsonDecoder& d, LauncherReleaseArtifactTrust& r);
void decodeMembers(JsonDecoder& d, LauncherDistributionTrust& r);
struct LauncherTrustedKey;
void decodeMembers(JsonDecoder& d, LauncherTrustedKey& r);
void decodeMembers(JsonDecoder& d, LauncherReleaseTrust& r);

// ---- the client release manifest ("Halvo.jar.release.json") ----

struct DesktopArtifactTrust {
    std::string Filename;
    std::string URL;
    std::int64_t Size = 0;
    std::string SHA256;
    std::string Signature;
    std::string SignatureURL;
    std::string SignatureSHA256;
};

struct DesktopProtectionTrust {
    std::string Provider;
    std::string ToolVersion;
    std::string ConfigurationSHA256;
    std::string ReportSHA256;
    std::string MappingSHA256;
    std::string RawSHA256;
    std::string ProtectedSHA256;
    bool ClassNamesObfuscated = false;
    bool MemberNamesObfuscated = false;
    bool ShrinkingEnabled = false;
    bool OptimizationEnabled = false;
    bool DebugMetadataRemoved = false;
    bool MethodParametersRemoved = false;
};

struct DesktopReleaseTrust {
    std::int64_t Schema = 0;
    std::string Product;
    std::string ReleaseID;
    std::string Version;
    DesktopArtifactTrust Artifact;
    std::string SourceRevision;
    std::string ReleasedAt;
    std::string KeyID;
    std::string MinimumLauncherVersion;
    DesktopProtectionTrust Protection;
};

// A verified client release: the decoded manifest and the exact bytes that
// were verified, so two manifests of one version can be compared.
struct TrustedDesktopRelease {
    DesktopReleaseTrust Manifest;
    std::string ManifestBytes;
    std::string ManifestSignature;  // 64 bytes
};

// ---- the launcher release manifest ("Halvo-Veverovo-Diro.exe.release.json") ----

struct LauncherReleaseArtifactTrust {
    std::string Filename;
    std::string URL;
    std::int64_t Size = 0;
    std::string SHA256;
};

struct LauncherDistributionTrust {
    std::string Type;
    std::string Signature;
};

// One key the released build itself trusts, as the release side recorded it
// beside the build ("trusted_keys" of the launcher manifest).
struct LauncherTrustedKey {
    std::string KeyID;
    std::string PublicKey;
};

struct LauncherReleaseTrust {
    std::int64_t Schema = 0;
    std::string Product;
    std::string Version;
    std::string SourceRevision;
    std::string KeyID;
    LauncherReleaseArtifactTrust Artifact;
    std::string ReleasedAt;
    LauncherDistributionTrust DistributionSignature;
    // The keys the released build trusts, as the release script records
    // them. When the record is there, a launcher installs the build only if
    // it trusts the key that signed this manifest, which is the key its own
    // updates will be signed with: otherwise it could never update again. A
    // manifest without the record (from a signer before it) is taken as
    // before.
    std::optional<std::vector<LauncherTrustedKey>> TrustedKeys;
};

// ---- limits and names ----

inline constexpr std::int64_t kClientManifestLimit = 131072;
inline constexpr std::int64_t kLauncherManifestLimit = 65536;
inline constexpr std::int64_t kSignatureFileLimit = 64;

// The four files of an installed client bundle in `dir`: jar, jar
// signature, manifest, manifest signature.
[[nodiscard]] std::vector<fs::path> trustedClientPaths(const fs::path& dir);

// ---- checks ----

// The 32 bytes of one trusted key, or why the key is unusable.
[[nodiscard]] Result<std::vector<unsigned char>> trustedReleasePublicKey(const TrustedReleaseKey& key);
// Checks every trusted key first (an unusable one fails the check with its
// message, as a lone unusable key always did), then verifies the signature
// with each in turn. Returns the ID of the key that verified it; a
// signature no trusted key verifies is "Ed25519 release signature is
// invalid", whoever made it.
[[nodiscard]] Result<std::string> verifyReleaseSignature(const TrustAnchor& trust, SigningContext context,
                                                         std::string_view payload, std::string_view signature);

struct LauncherVersion {
    int major = 0;
    int minor = 0;
};
// "3.10" → (3, 10); exactly two parts, the second of two digits.
[[nodiscard]] std::optional<LauncherVersion> launcherVersionTuple(std::string_view text);
// True when `running` is at least `required`; an invalid side never meets.
[[nodiscard]] bool launcherMeetsMinimum(std::string_view running, std::string_view required);

[[nodiscard]] bool validateImmutableDesktopURL(const ServiceEndpoints& endpoints, std::string_view url,
                                               std::string_view version, std::string_view fileName);
[[nodiscard]] bool validateImmutableLauncherURL(const ServiceEndpoints& endpoints, std::string_view url,
                                                std::string_view version);
// The URL of a sibling of the launcher executable in its release folder.
[[nodiscard]] Result<std::string> immutableLauncherReleaseFileURL(const ServiceEndpoints& endpoints,
                                                                  std::string_view artifactURL,
                                                                  std::string_view fileName);

// The artifact identity record (canonical JSON + line feed) and its check.
[[nodiscard]] Result<std::string> artifactSignaturePayload(const DesktopReleaseTrust& manifest);
[[nodiscard]] Result<void> verifyArtifactSignature(const TrustAnchor& trust, std::string_view signature,
                                                   const DesktopReleaseTrust& manifest);

[[nodiscard]] Result<TrustedDesktopRelease> parseTrustedDesktopRelease(const ReleaseEnvironment& env,
                                                                       std::string_view manifestBytes,
                                                                       std::string_view signatureBytes);
[[nodiscard]] Result<LauncherReleaseTrust> parseTrustedLauncherRelease(
    const ReleaseEnvironment& env, std::string_view manifestBytes, std::string_view signatureBytes,
    std::string_view announcedVersion, std::string_view announcedURL, std::string_view announcedSHA256,
    std::int64_t announcedSize);

// The jar against a verified release: regular file, size, hash, artifact
// signature, Implementation-Version.
[[nodiscard]] Result<void> verifyTrustedClientArtifact(const TrustAnchor& trust, const fs::path& jarPath,
                                                       const TrustedDesktopRelease* release,
                                                       std::string_view artifactSignature);

struct TrustedClientBundle {
    TrustedDesktopRelease release;
    std::string artifactSignature;
};
// Reads and verifies the four bundle files in `dir` as a whole.
[[nodiscard]] Result<TrustedClientBundle> readTrustedClientBundle(const ReleaseEnvironment& env, const fs::path& dir);

// ---- fetching ----

// GET with no redirects, 30 s, the caller's body limit.
[[nodiscard]] Result<std::string> fetchTrustedReleaseFile(const ReleaseEnvironment& env, const std::string& url,
                                                          std::int64_t limit);
// "/api/launcher" through the request helpers: no token, 10 s, 1 MiB.
[[nodiscard]] Result<LauncherPayloadFull> fetchLauncherAPIFull(const ReleaseEnvironment& env);
[[nodiscard]] Result<TrustedDesktopRelease> fetchTrustedDesktopRelease(const ReleaseEnvironment& env,
                                                                       const LauncherPayloadFull* announcement);
[[nodiscard]] Result<LauncherReleaseTrust> fetchTrustedLauncherRelease(const ReleaseEnvironment& env,
                                                                       std::string_view version, std::string_view url,
                                                                       std::string_view sha256, std::int64_t size);
[[nodiscard]] Result<void> verifyDownloadedLauncherRelease(const ReleaseEnvironment& env, std::string_view version,
                                                           std::string_view url, std::string_view sha256,
                                                           std::int64_t size, const fs::path& downloadedPath);

}  // namespace halvo
