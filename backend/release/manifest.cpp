/*
 * Decides whether a client or launcher release may be used, by tying the service's announcement, a
 * signed manifest and the file on disk to each other. Manifest bytes are fetched with a size limit
 * and without redirects, their Ed25519 signature is verified against the built-in keys, and only
 * then are they decoded and their fields checked. The announcement is unsigned, so it serves to
 * locate a manifest and must then agree with it. An installed client goes through the same
 * manifest checks, read from its folder instead of the network. Each step returns at its first
 * failure, and later steps rely on what earlier ones established, so their order matters.
 */
#include "release/manifest.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "base/url.hpp"
#include "base/version.hpp"
#include "halvo/build_settings.hpp"
#include "release/canonical_json.hpp"
#include "release/client_install.hpp"
#include "release/download.hpp"
#include "release/trusted_release_keys.hpp"

namespace halvo {

// ---- records ----

void decodeMembers(JsonDecoder& d, ClientAnnouncement& r) {
    d("version", r.Version);
    d("url", r.URL);
    d("sha256", r.SHA256);
    d("size", r.Size);
    d("manifest_url", r.ManifestURL);
    d("manifest_signature_url", r.ManifestSignatureURL);
}

void decodeMembers(JsonDecoder& d, LauncherTrack& r) {
    d("version", r.Version);
    d("url", r.URL);
    d("sha256", r.SHA256);
    d("size", r.Size);
}

void decodeMembers(JsonDecoder& d, LauncherPayloadFull& r) {
    d("client", r.Client);
    d("launcher_next", r.LauncherNext);
    d("maintenance", r.Maintenance);
    d("maintenance_message", r.MaintMsg);
    d("motd", r.MOTD);
}

// Reads the same reply keys as LauncherPayloadFull, but leaves out the client announcement and the
// message of the day.
void decodeMembers(JsonDecoder& d, LauncherPayload& r) {
    d("launcher_next", r.LauncherNext);
    d("maintenance", r.Maintenance);
    d("maintenance_message", r.MaintMsg);
}

void decodeMembers(JsonDecoder& d, DesktopArtifactTrust& r) {
    d("filename", r.Filename);
    d("url", r.URL);
    d("size", r.Size);
    d("sha256", r.SHA256);
    // This is the name of the signature file, not the signature itself: parseTrustedDesktopRelease
    // compares it with kClientJarSignatureName. The bytes of that file are pinned by
    // signature_sha256.
    d("signature", r.Signature);
    d("signature_url", r.SignatureURL);
    d("signature_sha256", r.SignatureSHA256);
}

// These members only carry what the manifest says about how the jar was produced.
// parseTrustedDesktopRelease requires fixed values for the flags and ties protected_sha256 to the
// artifact's own hash.
void decodeMembers(JsonDecoder& d, DesktopProtectionTrust& r) {
    d("provider", r.Provider);
    d("tool_version", r.ToolVersion);
    d("configuration_sha256", r.ConfigurationSHA256);
    d("report_sha256", r.ReportSHA256);
    d("mapping_sha256", r.MappingSHA256);
    d("raw_sha256", r.RawSHA256);
    d("protected_sha256", r.ProtectedSHA256);
    d("class_names_obfuscated", r.ClassNamesObfuscated);
    d("member_names_obfuscated", r.MemberNamesObfuscated);
    d("shrinking_enabled", r.ShrinkingEnabled);
    d("optimization_enabled", r.OptimizationEnabled);
    d("debug_metadata_removed", r.DebugMetadataRemoved);
    d("method_parameters_removed", r.MethodParametersRemoved);
}

void decodeMembers(JsonDecoder& d, DesktopReleaseTrust& r) {
    d("schema", r.Schema);
    d("product", r.Product);
    d("release_id", r.ReleaseID);
    d("version", r.Version);
    d("artifact", r.Artifact);
    d("source_revision", r.SourceRevision);
    d("released_at", r.ReleasedAt);
    d("key_id", r.KeyID);
    d("minimum_launcher_version", r.MinimumLauncherVersion);
    d("protection", r.Protection);
}

void decodeMembers(JsonDecoder& d, LauncherReleaseArtifactTrust& r) {
    d("filename", r.Filename);
    d("url", r.URL);
    d("size", r.Size);
    d("sha256", r.SHA256);
}

void decodeMembers(JsonDecoder& d, LauncherDistributionTrust& r) {
    d("type", r.Type);
    // As in the client manifest, this holds a file name; parseTrustedLauncherRelease compares it
    // with kLauncherManifestSignatureName.
    d("signature", r.Signature);
}

void decodeMembers(JsonDecoder& d, LauncherTrustedKey& r) {
    d("key_id", r.KeyID);
    d("public_key", r.PublicKey);
}

void decodeMembers(JsonDecoder& d, LauncherReleaseTrust& r) {
    d("schema", r.Schema);
    d("product", r.Product);
    d("version", r.Version);
    d("source_revision", r.SourceRevision);
    d("key_id", r.KeyID);
    d("artifact", r.Artifact);
    d("released_at", r.ReleasedAt);
    d("distribution_signature", r.DistributionSignature);
    // May be absent: parseTrustedLauncherRelease checks the list only when the manifest carries
    // one.
    d("trusted_keys", r.TrustedKeys);
}

namespace {

// ---- patterns ----

bool isLowerHex(std::string_view text, std::size_t length) {
    // Upper-case digits are refused, so hashes that passed can be compared byte for byte with the
    // lower-case result of fileSHA256.
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool isDigits(std::string_view text) {
    // Without this an empty text would pass the loop, and versions such as "1..2.3" would be
    // accepted.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "^halvo-release-[a-z0-9][a-z0-9-]{2,62}$"
bool validKeyID(std::string_view id) {
    constexpr std::string_view prefix = "halvo-release-";
    if (!id.starts_with(prefix)) return false;
    std::string_view rest = id.substr(prefix.size());
    // One first character plus 2 to 62 more gives 3 to 63. After the prefix, "a-1" passes, "a1" is
    // too short and "-ab" fails on its first character.
    if (rest.size() < 3 || rest.size() > 63) return false;
    auto lowerAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerAlnum(rest[0])) return false;
    for (char c : rest.substr(1))
        if (!lowerAlnum(c) && c != '-') return false;
    return true;
}

// "^[0-9]+(?:\.[0-9]+){3}$"
bool validClientVersionText(std::string_view version) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = version.find('.', start);
        std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!isDigits(part)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        // After a trailing dot, start equals the text's length. The next part is then empty and
        // isDigits refuses it, so "1.2.3." fails.
        start = dot + 1;
    }
    return parts == 4;
}

// Century years count only when divisible by 400: 2000 is a leap year, 2100 is not.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// An RFC 3339 date-time as Go's time.RFC3339 layout reads it: fractional
// seconds allowed, "Z" or a numeric offset, every field in range.
bool validRFC3339(std::string_view t) {
    // Reads exactly len digits at a fixed position and checks the bounds itself. A sign or a space
    // is refused, which a general number parser might let through.
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        if (at + len > t.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The length test comes before the first direct index, and the chain stops at the first
    // failure, so no character past the end is read. Twenty is the shortest valid form: 19
    // characters up to the seconds, plus "Z".
    if (!num(0, 4, year) || t.size() < 20 || t[4] != '-' || !num(5, 2, month) || t[7] != '-' || !num(8, 2, day) ||
        t[10] != 'T' || !num(11, 2, hour) || t[13] != ':' || !num(14, 2, minute) || t[16] != ':' ||
        !num(17, 2, second))
        return false;
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return false;
    // For month 2 of 2024 this gives 28 + 1 = 29, for 2023 it stays 28.
    int maxDay = kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    if (day < 1 || day > maxDay || hour > 23 || minute > 59 || second > 59) return false;
    // Position 19 is the first character after the seconds: a fraction or the zone.
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        std::size_t digits = 0;
        for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at) ++digits;
        // A dot must be followed by at least one digit, so "00.Z" is refused; the number of digits
        // is not limited.
        if (digits == 0) return false;
    }
    std::string_view zone = t.substr(at);
    if (zone == "Z") return true;
    int zh, zm;
    // For "+02:00" the hour is read at offset 1 and the minute at offset 4 of the zone. The size
    // of exactly 6 also refuses anything trailing.
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && num(at + 1, 2, zh) && zone[3] == ':' &&
           num(at + 4, 2, zm) && zh <= 23 && zm <= 59;
}

std::string sha256Hex(std::string_view bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return hexEncode(digest);
}

// The JSON decoder's own prefix is dropped under ours.
Error decodeError(std::string_view prefix, const Error& inner) {
    // An inner "decode reply: bad value" comes out as "decode desktop release manifest: bad
    // value", so the message does not name two decoding steps.
    std::string_view text = inner.message;
    constexpr std::string_view own = "decode reply: ";
    if (text.starts_with(own)) text.remove_prefix(own.size());
    return Error{fmt::format("{}: {}", prefix, text)};
}

// The service host as (lower-case host, port), the port defaulting to 443.
std::pair<std::string, std::string> serviceHostPort(const ServiceEndpoints& endpoints) {
    auto parsed = parseUrl(endpoints.serviceBase);
    // An unreadable service address yields an empty host, which immutableReleaseURL turns into a
    // refusal of every URL.
    if (!parsed) return {};
    return {toLower(parsed->host), parsed->port.empty() ? std::string("443") : parsed->port};
}

// Scheme, user information, opaque part, query, fragment, host and port of
// an immutable release URL. The path is the caller's to check.
std::optional<Url> immutableReleaseURL(const ServiceEndpoints& endpoints, std::string_view text) {
    auto parsed = parseUrl(text);
    if (!parsed) return std::nullopt;
    const Url& u = *parsed;
    // The search for "?" is needed besides the rawQuery test: a URL ending in a bare "?" has an
    // empty query and would pass that test alone.
    if (u.scheme != "https" || u.hasUserInfo || !u.opaque.empty() || !u.rawQuery.empty() || u.hasFragment ||
        text.find('?') != std::string_view::npos)
        return std::nullopt;
    auto [host, port] = serviceHostPort(endpoints);
    // Both sides get the default port first, so a URL without a port matches a service base that
    // spells out 443. Hosts are compared in lower case.
    if (host.empty() || toLower(u.host) != host || (u.port.empty() ? std::string("443") : u.port) != port)
        return std::nullopt;
    return *parsed;
}

}  // namespace

// ---- trust anchor ----

TrustAnchor TrustAnchor::fromBuildSettings() {
    // Copies the built-in keys as they are. Their format is checked at use, by
    // verifyReleaseSignature.
    TrustAnchor trust;
    for (const build::BuiltInReleaseKey& key : build::trustedReleaseKeys())
        trust.keys.push_back({std::string(key.keyId), std::string(key.publicKey)});
    return trust;
}

// ed25519Verifies puts this tag in front of the payload, so a signature holds only under the tag
// it was made with. Changing a tag makes every signature made with the old one fail.
std::string_view signingTag(SigningContext context) {
    switch (context) {
        case SigningContext::ClientManifest: return build::kClientManifestTag;
        case SigningContext::Artifact: return build::kArtifactTag;
        case SigningContext::LauncherManifest: return build::kLauncherManifestTag;
    }
    return {};
}

// The order is a contract: readTrustedClientBundle picks the files by index, with 0 the jar, 1 its
// signature, 2 the manifest and 3 the manifest's signature.
std::vector<fs::path> trustedClientPaths(const fs::path& dir) {
    return {dir / kClientJarName, dir / kClientJarSignatureName, dir / kClientManifestName,
            dir / kClientManifestSignatureName};
}

namespace {

// Standard Base64 of 32 bytes (43 characters of the alphabet and one "="),
// edge white space ignored.
std::optional<std::vector<unsigned char>> decodePublicKey(std::string_view text) {
    text = trim(text);
    if (text.size() != 44 || text[43] != '=') return std::nullopt;
    // Padding is allowed only in the last place, checked above. The cast is needed because isalnum
    // is undefined for negative char values.
    for (char c : text.substr(0, 43))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::nullopt;
    // EVP_DecodeBlock writes three bytes for every four characters and counts padding as a zero
    // byte: 44 characters give 33 bytes. The last one is that padding, so only the first 32 are
    // returned.
    std::array<unsigned char, 33> decoded{};
    if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()), 44) != 33)
        return std::nullopt;
    return std::vector<unsigned char>(decoded.begin(), decoded.begin() + 32);
}

// Plain Ed25519 over tag, zero byte, payload.
Result<bool> ed25519Verifies(const std::vector<unsigned char>& key, SigningContext context, std::string_view payload,
                             std::string_view signature) {
    std::string message(signingTag(context));
    // The zero byte marks where the tag ends. Without it, characters could move between the end of
    // the tag and the start of the payload without changing the signed message.
    message.push_back('\0');
    message.append(payload);

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing. For the same reason the
    // message is verified in one call instead of being fed in pieces.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return fail("launcher has no valid Ed25519 release public key");
    // OpenSSL returns 1 only for a match, and zero or a negative number otherwise. Both of those
    // become false, "not this key", while an error result is kept for a key that cannot be used.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

// Checks the ID's form and decodes the key text to its 32 raw bytes. The two failures have
// separate messages, so a bad ID can be told from bad key material.
Result<std::vector<unsigned char>> trustedReleasePublicKey(const TrustedReleaseKey& key) {
    if (!validKeyID(key.keyId)) return fail("launcher has no trusted Halvo release key ID");
    auto decoded = decodePublicKey(key.publicKey);
    if (!decoded) return fail("launcher has no valid Ed25519 release public key");
    return std::move(*decoded);
}

Result<std::string> verifyReleaseSignature(const TrustAnchor& trust, SigningContext context, std::string_view payload,
                                           std::string_view signature) {
    // Every key is checked before any is used: a build whose key list is
    // broken refuses everything, not only what its broken key signed.
    if (trust.keys.empty()) return fail("launcher has no trusted Halvo release key ID");
    std::vector<std::vector<unsigned char>> keys;
    for (const TrustedReleaseKey& key : trust.keys) keys.push_back(HALVO_TRY(trustedReleasePublicKey(key)));
    if (signature.size() != 64) return fail("Ed25519 signature is not exactly 64 bytes");
    // Keys are tried in list order and the ID of the first match is returned. A match alone does
    // not finish the check: callers compare that ID with the key the manifest names.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (HALVO_TRY(ed25519Verifies(keys[i], context, payload, signature))) return trust.keys[i].keyId;
    return fail("Ed25519 release signature is invalid");
}

// ---- versions and URLs ----

std::optional<LauncherVersion> launcherVersionTuple(std::string_view text) {
    // Accepts exactly "major.minor" with a two-digit minor, so the parts can be compared as
    // numbers. "2.07" becomes {2, 7}; "2.7" and "2.07.1" are refused.
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
    std::string_view major = text.substr(0, dot);
    std::string_view minor = text.substr(dot + 1);
    // Nine digits are at most 999999999, which fits an int; a longer number could make std::stoi
    // throw.
    if (minor.size() != 2 || !isDigits(major) || !isDigits(minor) || major.size() > 9) return std::nullopt;
    return LauncherVersion{std::stoi(std::string(major)), std::stoi(std::string(minor))};
}

// Text that does not parse on either side counts as not meeting the minimum. With 2.07 running, a
// required 1.99 passes on the major number, while 2.10 fails because 7 is below 10.
bool launcherMeetsMinimum(std::string_view running, std::string_view required) {
    auto have = launcherVersionTuple(running);
    auto need = launcherVersionTuple(required);
    if (!have || !need) return false;
    return have->major > need->major || (have->major == need->major && have->minor >= need->minor);
}

// The whole path is compared, so the URL is bound to one version and one file name. Callers check
// the version's form first: with only digits and dots in it, it cannot add path elements of its
// own.
bool validateImmutableDesktopURL(const ServiceEndpoints& endpoints, std::string_view url, std::string_view version,
                                 std::string_view fileName) {
    auto parsed = immutableReleaseURL(endpoints, url);
    return parsed && parsed->path == fmt::format("/client-releases/{}/artifacts/{}", version, fileName);
}

// Unlike the client check, this ignores white space around the URL. parseTrustedLauncherRelease
// still requires the announced and the signed URL to be equal as written.
bool validateImmutableLauncherURL(const ServiceEndpoints& endpoints, std::string_view url, std::string_view version) {
    auto parsed = immutableReleaseURL(endpoints, trim(url));
    return parsed && parsed->path == fmt::format("/launcher-releases/{}/{}", version, kLauncherFileName);
}

// Derives the address of a file that lies beside the launcher executable, such as the manifest.
// Only the last path element is checked here; the version folder is bound later, when
// parseTrustedLauncherRelease compares the announced URL with the signed one.
Result<std::string> immutableLauncherReleaseFileURL(const ServiceEndpoints& endpoints, std::string_view artifactURL,
                                                    std::string_view fileName) {
    std::string_view text = trim(artifactURL);
    auto parsed = immutableReleaseURL(endpoints, text);
    std::size_t slash = parsed ? parsed->path.rfind('/') : std::string::npos;
    if (!parsed || slash == std::string::npos || parsed->path.substr(slash + 1) != kLauncherFileName)
        return fail("launcher release URL is not immutable or trusted");
    // The last path element of the URL as written is the executable's name.
    std::size_t last = text.rfind('/');
    // The last slash of the text belongs to the path, since queries and fragments were refused
    // above. Keeping everything up to and including it swaps only the file name.
    return std::string(text.substr(0, last + 1)) + std::string(fileName);
}

// ---- the client release ----

Result<std::string> artifactSignaturePayload(const DesktopReleaseTrust& manifest) {
    // Builds the small record that the jar's signature covers. File name and product come from
    // constants, the rest from the manifest. Adding, dropping or renaming a member changes the
    // signed bytes and makes existing signatures fail.
    OrderedJson record = {{"filename", kClientJarName},         {"product", kClientProduct},
                          {"sha256", manifest.Artifact.SHA256}, {"size", manifest.Artifact.Size},
                          {"source_revision", manifest.SourceRevision}, {"version", manifest.Version}};
    std::string text;
    // A failure to encode is turned into an ordinary error here, so callers deal only with the
    // Result.
    try {
        text = record.dump();
    } catch (const std::exception& e) {
        return fail(fmt::format("encode artifact identity: {}", e.what()));
    }
    // The signature covers exact bytes, so the record has to end up in the canonical form,
    // whatever order the members were listed in above.
    return canonicalJSON(text);
}

Result<void> verifyArtifactSignature(const TrustAnchor& trust, std::string_view signature,
                                     const DesktopReleaseTrust& manifest) {
    if (signature.size() != 64) return fail("desktop artifact signature is not exactly 64 bytes");
    // Pins the signature file to the one the manifest names by hash. A different signature is
    // refused here even if it would verify.
    if (sha256Hex(signature) != manifest.Artifact.SignatureSHA256)
        return fail("desktop artifact signature SHA-256 differs from signed metadata");
    auto payload = HALVO_TRY(artifactSignaturePayload(manifest));
    // The jar is signed by the key its (verified) manifest names; another
    // trusted key's signature is as good as none.
    auto signer = HALVO_TRY(verifyReleaseSignature(trust, SigningContext::Artifact, payload, signature));
    if (signer != manifest.KeyID) return fail("Ed25519 release signature is invalid");
    return {};
}

// The signature is verified over the raw bytes before anything decodes them, so the JSON code sees
// only input signed by a known key. The field checks that follow build on each other: the
// version's form before the URLs, the hash's form before the release ID.
Result<TrustedDesktopRelease> parseTrustedDesktopRelease(const ReleaseEnvironment& env, std::string_view manifestBytes,
                                                         std::string_view signatureBytes) {
    if (manifestBytes.empty() || static_cast<std::int64_t>(manifestBytes.size()) > kClientManifestLimit)
        return fail("desktop release manifest has an invalid size");
    const std::string signer =
        HALVO_TRY(verifyReleaseSignature(env.trust, SigningContext::ClientManifest, manifestBytes, signatureBytes));
    auto canonical = canonicalJSON(manifestBytes);
    // Bytes that differ from their own canonical form are refused although their signature is
    // valid, so a manifest has one accepted spelling.
    if (!canonical || *canonical != manifestBytes) return fail("desktop release manifest is not canonical JSON");
    auto decoded = decodeReply<DesktopReleaseTrust>(manifestBytes);
    if (!decoded) return std::unexpected(decodeError("decode desktop release manifest", decoded.error()));
    const DesktopReleaseTrust& m = *decoded;

    if (m.Schema != 2 || m.Product != kClientProduct)
        return fail("desktop release manifest has an unknown schema or product");
    // The key that verified must be the key the manifest names. With several built-in keys, one of
    // them cannot sign on behalf of another.
    if (m.KeyID != signer || !validKeyID(m.KeyID)) return fail("desktop release manifest names an untrusted key ID");
    if (!validClientVersionText(m.Version) || !isLowerHex(m.SourceRevision, 40))
        return fail("desktop release manifest has invalid version identity");
    const DesktopArtifactTrust& a = m.Artifact;
    // The size must be positive, as it is later compared with the size of the jar on disk.
    if (a.Filename != kClientJarName || a.Size <= 0 || !isLowerHex(a.SHA256, 64) ||
        a.Signature != kClientJarSignatureName || !isLowerHex(a.SignatureSHA256, 64))
        return fail("desktop release manifest has invalid artifact metadata");
    if (!validateImmutableDesktopURL(env.endpoints, a.URL, m.Version, kClientJarName) ||
        !validateImmutableDesktopURL(env.endpoints, a.SignatureURL, m.Version, kClientJarSignatureName))
        return fail("desktop release manifest contains a non-immutable URL");
    if (m.ReleaseID != fmt::format("halvo-client-{}-{}", m.Version, a.SHA256.substr(0, 16)))
        return fail("desktop release ID is not bound to the protected artifact");
    if (!validRFC3339(m.ReleasedAt)) return fail("desktop release timestamp is invalid");
    // A malformed minimum version ends here too, because launcherMeetsMinimum returns false for
    // text it cannot parse.
    if (!launcherMeetsMinimum(env.launcherVersion, m.MinimumLauncherVersion))
        return fail(fmt::format("launcher v{} is older than required v{}", env.launcherVersion,
                                m.MinimumLauncherVersion));
    const DesktopProtectionTrust& p = m.Protection;
    // Tool and version are matched exactly, so a release made with another version needs a
    // launcher that accepts it. The protected hash must be the artifact's own and differ from the
    // raw one, which shows that the shipped jar is not the unprocessed input.
    if (p.Provider != "ProGuard" || p.ToolVersion != "7.9.1" || !p.ClassNamesObfuscated || !p.MemberNamesObfuscated ||
        p.ShrinkingEnabled || p.OptimizationEnabled || !p.DebugMetadataRemoved || !p.MethodParametersRemoved ||
        p.ProtectedSHA256 != a.SHA256 || p.RawSHA256 == p.ProtectedSHA256)
        return fail("desktop release lacks mandatory ProGuard obfuscation evidence");
    for (const std::string* hash :
         {&p.ConfigurationSHA256, &p.ReportSHA256, &p.MappingSHA256, &p.RawSHA256, &p.ProtectedSHA256})
        if (!isLowerHex(*hash, 64)) return fail("desktop protection evidence contains an invalid SHA-256");

    // The original bytes are kept beside the decoded record, because the signature covers them
    // exactly and can be verified again only with them.
    return TrustedDesktopRelease{m, std::string(manifestBytes), std::string(signatureBytes)};
}

// Runs from cheap to costly: file type and size, then the hash, then the signature, and the
// version inside the jar last.
Result<void> verifyTrustedClientArtifact(const TrustAnchor& trust, const fs::path& jarPath,
                                         const TrustedDesktopRelease* release, std::string_view artifactSignature) {
    if (!release) return fail("trusted desktop release metadata is missing");
    const DesktopReleaseTrust& m = release->Manifest;
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link in the jar's place is not a regular
    // file and is refused below, wherever it points.
    fs::file_status status = fs::symlink_status(jarPath, ec);
    if (ec || !fs::exists(status)) {
        // A missing file can show up as an error code or as a "not found" status without one. Both
        // end in the same error, whose last field is set only for a missing file.
        std::error_code why = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        return std::unexpected(Error{fmt::format("stat protected client: lstat {}: {}", jarPath.string(), why.message()),
                                     false, why == std::errc::no_such_file_or_directory});
    }
    // Anything but a regular file gets size 0 without asking the file system. A failing file_size
    // sets ec, which the next condition checks.
    std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(jarPath, ec) : 0;
    if (!fs::is_regular_file(status) || ec || static_cast<std::int64_t>(size) != m.Artifact.Size)
        return fail("protected client size differs from signed metadata");
    auto digest = fileSHA256(jarPath);
    if (!digest) return failWrapped("hash protected client", digest.error());
    if (*digest != m.Artifact.SHA256) return fail("protected client SHA-256 differs from signed metadata");
    HALVO_TRY(verifyArtifactSignature(trust, artifactSignature, m));
    // The jar's contents are read only now, after hash and signature matched, so the archive
    // reader never runs on a file that failed those checks.
    if (readJarImplementationVersion(jarPath) != m.Version)
        return fail("protected client version differs from signed metadata");
    return {};
}

namespace {

// Returns the file's bytes unchanged, and the error for a missing file has its last field set, as
// in verifyTrustedClientArtifact. An empty file is no error here: the size checks on manifests and
// signatures refuse it.
Result<std::string> readWholeFile(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        int err = errno;
        return std::unexpected(Error{fmt::format("open {}: {}", path.string(), std::generic_category().message(err)),
                                     false, err == ENOENT});
    }
    std::string out;
    char buffer[16384];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    // fread returns 0 both at the end and on failure; ferror tells them apart. errno is saved
    // before fclose can change it.
    bool failed = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (failed) return fail(fmt::format("read {}: {}", path.string(), std::generic_category().message(err)));
    return out;
}

}  // namespace

// The manifest is verified before the jar and its signature are looked at, since the expected
// size, hashes and key all come from it. The launcher's own version counts here as well: an
// installed client that requires a newer launcher is refused.
Result<TrustedClientBundle> readTrustedClientBundle(const ReleaseEnvironment& env, const fs::path& dir) {
    auto paths = trustedClientPaths(dir);
    auto manifest = readWholeFile(paths[2]);
    if (!manifest) return failWrapped("read installed desktop manifest", manifest.error());
    auto manifestSignature = readWholeFile(paths[3]);
    if (!manifestSignature) return failWrapped("read installed desktop manifest signature", manifestSignature.error());
    auto release = HALVO_TRY(parseTrustedDesktopRelease(env, *manifest, *manifestSignature));
    auto artifactSignature = readWholeFile(paths[1]);
    if (!artifactSignature) return failWrapped("read installed artifact signature", artifactSignature.error());
    HALVO_TRY(verifyTrustedClientArtifact(env.trust, paths[0], &release, *artifactSignature));
    // The release is moved only after verifyTrustedClientArtifact, which was given its address,
    // has finished with it.
    return TrustedClientBundle{std::move(release), std::move(*artifactSignature)};
}

// ---- fetching ----

Result<std::string> fetchTrustedReleaseFile(const ReleaseEnvironment& env, const std::string& url,
                                            std::int64_t limit) {
    // Fetches a small metadata file for the signature checks. The limit goes into the request and
    // again into readBoundedBody, and redirects are refused so that the address checked by the
    // caller is the one that answers.
    HttpRequest request;
    request.url = url;
    request.headers.set("User-Agent", launcherUserAgent());
    request.headers.set("Accept", "application/octet-stream");
    request.timeout = std::chrono::seconds(30);
    request.bodyLimit = limit;
    request.redirects = RedirectPolicy::Refuse;
    auto response = HALVO_TRY(env.http.roundTrip(request));
    const int status = response.status;
    // A redirect gets its own message only when it carries a Location header. Without one it falls
    // through to the plain status error, so it fails either way.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        response.headers.has("Location"))
        return fail("release redirects are not permitted");
    if (status != 200) return fail(fmt::format("release metadata returned HTTP {}", status));
    return readBoundedBody(response, limit);
}

// The reply carries no signature, so its client entry is only a claim until
// fetchTrustedDesktopRelease has compared it with the signed manifest.
Result<LauncherPayloadFull> fetchLauncherAPIFull(const ReleaseEnvironment& env) {
    return env.client.getJSONWithLimit<LauncherPayloadFull>(env.endpoints.service("/api/launcher"), "",
                                                            std::chrono::seconds(10), kOneMiB);
}

Result<TrustedDesktopRelease> fetchTrustedDesktopRelease(const ReleaseEnvironment& env,
                                                         const LauncherPayloadFull* announcement) {
    if (!announcement) return fail("launcher API release metadata is unavailable");
    const ClientAnnouncement& c = announcement->Client;
    // The version's form is checked first because the next step builds the expected URL paths from
    // it.
    if (!validClientVersionText(c.Version) || c.ManifestURL.empty() || c.ManifestSignatureURL.empty())
        return fail("launcher API lacks signed desktop release metadata");
    // Both addresses are checked before either is requested, so an announcement pointing to
    // another host or path causes no request there.
    if (!validateImmutableDesktopURL(env.endpoints, c.ManifestURL, c.Version, kClientManifestName) ||
        !validateImmutableDesktopURL(env.endpoints, c.ManifestSignatureURL, c.Version, kClientManifestSignatureName))
        return fail("launcher API contains an untrusted desktop manifest URL");
    auto manifest = HALVO_TRY(fetchTrustedReleaseFile(env, c.ManifestURL, kClientManifestLimit));
    auto signature = HALVO_TRY(fetchTrustedReleaseFile(env, c.ManifestSignatureURL, kSignatureFileLimit));
    auto release = HALVO_TRY(parseTrustedDesktopRelease(env, manifest, signature));
    const DesktopReleaseTrust& m = release.Manifest;
    // The signed manifest decides, and an announcement that disagrees on any of these values is
    // refused, for example one that names another valid release's manifest. Only the hash ignores
    // letter case, as the announced one has not been checked for lower case.
    if (c.Version != m.Version || c.URL != m.Artifact.URL || c.Size != m.Artifact.Size ||
        !iequals(c.SHA256, m.Artifact.SHA256))
        return fail("launcher API differs from the signed desktop release");
    return release;
}

// ---- the launcher release ----

namespace {

// The released build's own key list (recorded beside it by the release
// side) holds the key that signed its manifest, with the same public key
// this launcher verified the manifest with.
bool buildTrustsItsSigner(const TrustAnchor& trust, const LauncherReleaseTrust& m) {
    // Needs m.TrustedKeys to be present, which the caller tests. A build without its signer's key
    // could not verify later manifests signed with that key, and so would cut itself off from
    // those updates.
    auto ours = std::ranges::find(trust.keys, m.KeyID, &TrustedReleaseKey::keyId);
    if (ours == trust.keys.end()) return false;
    auto signing = decodePublicKey(ours->publicKey);
    // Decoded bytes are compared, not the text, so white space around a key makes no difference.
    // An entry that does not decode never matches, and an empty list gives false.
    return signing && std::ranges::any_of(*m.TrustedKeys, [&](const LauncherTrustedKey& k) {
               return k.KeyID == m.KeyID && decodePublicKey(k.PublicKey) == signing;
           });
}

}  // namespace

// Follows the order of parseTrustedDesktopRelease: size, signature over the raw bytes, canonical
// form, then the fields. Unlike there, the comparison with the announced values happens inside, so
// a result from here already agrees with the announcement.
Result<LauncherReleaseTrust> parseTrustedLauncherRelease(const ReleaseEnvironment& env, std::string_view manifestBytes,
                                                         std::string_view signatureBytes,
                                                         std::string_view announcedVersion,
                                                         std::string_view announcedURL,
                                                         std::string_view announcedSHA256,
                                                         std::int64_t announcedSize) {
    if (manifestBytes.empty() || static_cast<std::int64_t>(manifestBytes.size()) > kLauncherManifestLimit)
        return fail("launcher release manifest has an invalid size");
    const std::string signer =
        HALVO_TRY(verifyReleaseSignature(env.trust, SigningContext::LauncherManifest, manifestBytes, signatureBytes));
    auto canonical = canonicalJSON(manifestBytes);
    if (!canonical || *canonical != manifestBytes) return fail("launcher release manifest is not canonical JSON");
    auto decoded = decodeReply<LauncherReleaseTrust>(manifestBytes);
    if (!decoded) return std::unexpected(decodeError("decode launcher release manifest", decoded.error()));
    const LauncherReleaseTrust& m = *decoded;

    if (m.Schema != 2 || m.Product != kLauncherProduct)
        return fail("launcher release manifest has an unknown schema or product");
    if (m.KeyID != signer || !validKeyID(m.KeyID)) return fail("launcher release manifest names an untrusted key ID");
    // Must come before the artifact check, which puts the version into the expected URL path.
    if (!launcherVersionTuple(m.Version) || !isLowerHex(m.SourceRevision, 40))
        return fail("launcher release manifest has invalid version identity");
    const LauncherReleaseArtifactTrust& a = m.Artifact;
    if (a.Filename != kLauncherFileName || a.Size <= 0 || !isLowerHex(a.SHA256, 64) ||
        !validateImmutableLauncherURL(env.endpoints, a.URL, m.Version))
        return fail("launcher release manifest has invalid artifact metadata");
    if (m.DistributionSignature.Type != "Ed25519" ||
        m.DistributionSignature.Signature != kLauncherManifestSignatureName)
        return fail("launcher release lacks mandatory Ed25519 trust metadata");
    // A manifest without a key list skips this check; one with an empty list fails it.
    if (m.TrustedKeys && !buildTrustsItsSigner(env.trust, m))
        return fail("launcher release does not trust the key its updates are signed with");
    if (!validRFC3339(m.ReleasedAt)) return fail("launcher release timestamp is invalid");
    // The URL must match character for character, including any white space that the URL helpers
    // trim. Only the hash ignores letter case.
    if (announcedVersion != m.Version || announcedURL != a.URL || announcedSize != a.Size ||
        !iequals(announcedSHA256, a.SHA256))
        return fail("launcher API differs from the signed launcher release");
    return m;
}

// The manifest and its signature are looked for beside the announced executable. Both addresses
// are derived before the first request, so a URL that is not on the service host stops everything
// before any traffic.
Result<LauncherReleaseTrust> fetchTrustedLauncherRelease(const ReleaseEnvironment& env, std::string_view version,
                                                         std::string_view url, std::string_view sha256,
                                                         std::int64_t size) {
    auto manifestURL = HALVO_TRY(immutableLauncherReleaseFileURL(env.endpoints, url, kLauncherManifestName));
    auto signatureURL = HALVO_TRY(immutableLauncherReleaseFileURL(env.endpoints, url, kLauncherManifestSignatureName));
    auto manifest = HALVO_TRY(fetchTrustedReleaseFile(env, manifestURL, kLauncherManifestLimit));
    auto signature = HALVO_TRY(fetchTrustedReleaseFile(env, signatureURL, kSignatureFileLimit));
    return parseTrustedLauncherRelease(env, manifest, signature, version, url, sha256, size);
}

// Fetches and verifies the manifest anew, then measures the downloaded file against the signed
// size and hash instead of the announced ones. It needs the network even though the file is
// already on disk, and a failed fetch fails the whole check.
Result<void> verifyDownloadedLauncherRelease(const ReleaseEnvironment& env, std::string_view version,
                                             std::string_view url, std::string_view sha256, std::int64_t size,
                                             const fs::path& downloadedPath) {
    auto release = HALVO_TRY(fetchTrustedLauncherRelease(env, version, url, sha256, size));
    return verifyDownloadedArtifact(downloadedPath, release.Artifact.Size, release.Artifact.SHA256);
}

}  // namespace halvo
