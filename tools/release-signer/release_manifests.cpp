/*
 * Builds the signed documents of a client or launcher release and holds the format checks they
 * rest on. Both signing functions check their input, build a JSON document, put it in canonical
 * form and sign those exact bytes. A client release first signs a small identity record for the
 * jar, because the manifest carries the hash of that signature. A launcher release instead carries
 * the keys the build trusts and must find its signing key among them. No state is kept between
 * calls.
 */
#include "release_manifests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "halvo/build_settings.hpp"
#include "release/canonical_json.hpp"

namespace halvo::signer {

namespace {

using Json = nlohmann::json;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLowerHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

// True for empty text, so callers that need at least one digit must test for that themselves, as
// isClientVersion does.
bool allOf(std::string_view text, bool (*pred)(char)) {
    return std::ranges::all_of(text, pred);
}

// The value of `count` digits at `at`, or -1 when they are not all digits.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // Refuses a span that runs past the end, so the loop can index freely.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The document printed by nlohmann, then canonicalised: the canonical
// printer is the same code the launcher checks with, so what is signed is
// canonical by construction.
Result<std::string> canonical(const Json& document) {
    auto bytes = canonicalJSON(document.dump());
    if (!bytes) return failWrapped("print canonical JSON", bytes.error());
    return bytes;
}

Result<void> checkBaseURL(std::string_view baseURL) {
    constexpr std::string_view kScheme = "https://";
    // substr throws when its start lies past the end, so the start is capped: for "http" it is 4,
    // not 8, and the authority comes out empty.
    std::string_view authority = baseURL.substr(std::min(baseURL.size(), kScheme.size()));
    if (!baseURL.starts_with(kScheme) || authority.empty() ||
        authority.find_first_of("/?#@ ") != std::string_view::npos) {
        return fail(fmt::format("base URL must be https://HOST[:PORT], not \"{}\"", baseURL));
    }
    return {};
}

// The checks both kinds of release share. Later code leans on them: signClientRelease takes the
// first 16 characters of the hash without testing its length.
Result<void> checkCommon(std::string_view baseURL, std::string_view sourceRevision, std::string_view releasedAt,
                         const ArtifactDigest& artifact) {
    HALVO_TRY(checkBaseURL(baseURL));
    if (!isSourceRevision(sourceRevision)) {
        return fail(fmt::format("source revision must be 40 lower-case hex digits, not \"{}\"", sourceRevision));
    }
    if (!isRFC3339(releasedAt)) {
        return fail(fmt::format("release time must be an RFC 3339 date-time, not \"{}\"", releasedAt));
    }
    if (artifact.size <= 0 || !isSHA256Hex(artifact.sha256))
        return fail("the artifact is empty or its SHA-256 is malformed");
    return {};
}

}  // namespace

std::string clientReleaseURL(std::string_view baseURL, std::string_view version, std::string_view fileName) {
    return fmt::format("{}/client-releases/{}/artifacts/{}", baseURL, version, fileName);
}

std::string launcherReleaseURL(std::string_view baseURL, std::string_view version, std::string_view fileName) {
    return fmt::format("{}/launcher-releases/{}/{}", baseURL, version, fileName);
}

Result<ProtectionEvidence> protectionEvidence(const fs::path& rawJar, const fs::path& configuration,
                                              const fs::path& report, const fs::path& mapping) {
    ProtectionEvidence evidence;
    evidence.rawSHA256 = HALVO_TRY(digestFile(rawJar)).sha256;
    evidence.configurationSHA256 = HALVO_TRY(digestFile(configuration)).sha256;
    evidence.reportSHA256 = HALVO_TRY(digestFile(report)).sha256;
    evidence.mappingSHA256 = HALVO_TRY(digestFile(mapping)).sha256;
    return evidence;
}

// The jar's signature covers this record rather than the jar's bytes, which it ties down through
// their size and SHA-256. Changing a field here changes what is signed.
Result<std::string> artifactIdentityRecord(std::string_view version, std::string_view sourceRevision,
                                           const ArtifactDigest& jar) {
    return canonical(Json{
        {"filename", kClientJarName},
        {"product", kClientProduct},
        {"sha256", jar.sha256},
        {"size", jar.size},
        {"source_revision", sourceRevision},
        {"version", version},
    });
}

Result<SignedClientRelease> signClientRelease(const ReleaseKey& key, const ClientReleaseInput& in) {
    if (!isClientVersion(in.version)) {
        return fail(fmt::format("client version must be four dot-separated numbers, not \"{}\"", in.version));
    }
    HALVO_TRY(checkCommon(in.baseURL, in.sourceRevision, in.releasedAt, in.jar));
    if (!isLauncherVersion(in.minimumLauncherVersion)) {
        return fail(fmt::format("minimum launcher version must read like 3.10, not \"{}\"", in.minimumLauncherVersion));
    }
    const ProtectionEvidence& p = in.protection;
    for (const std::string* hash : {&p.configurationSHA256, &p.reportSHA256, &p.mappingSHA256, &p.rawSHA256}) {
        if (!isSHA256Hex(*hash)) return fail("protection evidence holds a malformed SHA-256");
    }
    // The launcher takes equal hashes as proof that nothing was obfuscated.
    if (p.rawSHA256 == in.jar.sha256) return fail("the shipped jar is the unprotected build output");

    SignedClientRelease release;
    // This must come before the manifest, which holds the hash of the artifact signature as
    // signature_sha256.
    std::string identity = HALVO_TRY(artifactIdentityRecord(in.version, in.sourceRevision, in.jar));
    release.artifactSignature = HALVO_TRY(key.key.sign(build::kArtifactTag, identity));

    Json manifest{
        {"schema", 2},
        {"product", kClientProduct},
        {"release_id", fmt::format("halvo-client-{}-{}", in.version, in.jar.sha256.substr(0, 16))},
        {"version", in.version},
        {"source_revision", in.sourceRevision},
        {"released_at", in.releasedAt},
        {"key_id", key.keyId},
        {"minimum_launcher_version", in.minimumLauncherVersion},
        {"artifact",
         {
             {"filename", kClientJarName},
             {"url", clientReleaseURL(in.baseURL, in.version, kClientJarName)},
             {"size", in.jar.size},
             {"sha256", in.jar.sha256},
             {"signature", kClientJarSignatureName},
             {"signature_url", clientReleaseURL(in.baseURL, in.version, kClientJarSignatureName)},
             {"signature_sha256", sha256Hex(release.artifactSignature)},
         }},
        {"protection",
         {
             {"provider", "ProGuard"},
             {"tool_version", "7.9.1"},
             {"configuration_sha256", p.configurationSHA256},
             {"report_sha256", p.reportSHA256},
             {"mapping_sha256", p.mappingSHA256},
             {"raw_sha256", p.rawSHA256},
             {"protected_sha256", in.jar.sha256},
             {"class_names_obfuscated", true},
             {"member_names_obfuscated", true},
             {"shrinking_enabled", false},
             {"optimization_enabled", false},
             {"debug_metadata_removed", true},
             {"method_parameters_removed", true},
         }},
    };
    // The returned text is the very string that gets signed, so reformatting it afterwards would
    // break the signature.
    release.manifest = HALVO_TRY(canonical(manifest));
    release.manifestSignature = HALVO_TRY(key.key.sign(build::kClientManifestTag, release.manifest));
    return release;
}

// Expects one key per line, the id and the public key split by a single space. Blank lines are
// skipped; any other line that does not fit fails the whole list.
Result<std::vector<TrustedKeyRecord>> parseTrustedKeyList(std::string_view text) {
    std::vector<TrustedKeyRecord> keys;
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack a newline: find then gives npos, which is cut to the text's
        // length, and `at` moves past the end to stop the loop.
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        std::size_t space = line.find(' ');
        TrustedKeyRecord key;
        if (space != std::string_view::npos)
            key = {std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
        // An Ed25519 public key has 32 bytes, which base64 writes as 11 groups of 4: 44 characters
        // with one '=' at the end. A line without a space leaves the id empty and fails the prefix
        // test.
        if (!key.keyId.starts_with("halvo-release-") || key.publicKey.size() != 44 || !key.publicKey.ends_with('=') ||
            key.publicKey.find(' ') != std::string::npos) {
            return fail(fmt::format("not a trusted key line (KEY-ID PUBLIC-KEY): \"{}\"", line));
        }
        keys.push_back(std::move(key));
    }
    if (keys.empty() || keys.size() > 2) return fail("a build trusts one or two release keys");
    return keys;
}

Result<SignedLauncherRelease> signLauncherRelease(const ReleaseKey& key, const LauncherReleaseInput& in) {
    if (!isLauncherVersion(in.version)) {
        return fail(fmt::format("launcher version must read like 3.10, not \"{}\"", in.version));
    }
    HALVO_TRY(checkCommon(in.baseURL, in.sourceRevision, in.releasedAt, in.executable));
    const std::string publicKey = key.key.publicKeyBase64();
    // Id and public key must both match in the same entry, so a listed id with another key does
    // not count.
    if (std::ranges::none_of(in.trustedKeys, [&](const TrustedKeyRecord& k) {
            return k.keyId == key.keyId && k.publicKey == publicKey;
        })) {
        return fail(
            fmt::format("the build does not trust {}, the key this release is signed with: launchers that "
                        "installed it could never update again",
                        key.keyId));
    }
    Json trusted = Json::array();
    for (const TrustedKeyRecord& k : in.trustedKeys)
        trusted.push_back({{"key_id", k.keyId}, {"public_key", k.publicKey}});
    Json manifest{
        {"schema", 2},
        {"product", kLauncherProduct},
        {"version", in.version},
        {"source_revision", in.sourceRevision},
        {"key_id", key.keyId},
        {"artifact",
         {
             {"filename", kLauncherFileName},
             {"url", launcherReleaseURL(in.baseURL, in.version, kLauncherFileName)},
             {"size", in.executable.size},
             {"sha256", in.executable.sha256},
         }},
        {"released_at", in.releasedAt},
        {"distribution_signature", {{"type", "Ed25519"}, {"signature", kLauncherManifestSignatureName}}},
        {"trusted_keys", std::move(trusted)},
    };
    SignedLauncherRelease release;
    release.manifest = HALVO_TRY(canonical(manifest));
    release.manifestSignature = HALVO_TRY(key.key.sign(build::kLauncherManifestTag, release.manifest));
    return release;
}

bool isClientVersion(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (true) {
        std::size_t dot = std::min(text.find('.', at), text.size());
        std::string_view part = text.substr(at, dot - at);
        if (part.empty() || !allOf(part, isDigit)) return false;
        ++parts;
        if (dot == text.size()) return parts == 4;
        at = dot + 1;
    }
}

// Splits at the first dot and wants exactly two digits after it: "3.10" passes, "3.9" does not,
// and "3.1.0" fails because its rest, "1.0", is three characters long.
bool isLauncherVersion(std::string_view text) {
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view major = text.substr(0, dot);
    std::string_view minor = text.substr(dot + 1);
    return allOf(major, isDigit) && minor.size() == 2 && allOf(minor, isDigit);
}

bool isSourceRevision(std::string_view text) {
    return text.size() == 40 && allOf(text, isLowerHex);
}

bool isSHA256Hex(std::string_view text) {
    return text.size() == 64 && allOf(text, isLowerHex);
}

// The shortest accepted text has 20 characters: 10 of date, the T, 8 of time and the Z. The length
// test comes first so that the fixed indexes stay inside the text. A seconds value of 60 is
// refused.
bool isRFC3339(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    const int year = digitsAt(t, 0, 4), month = digitsAt(t, 5, 2), day = digitsAt(t, 8, 2);
    const int hour = digitsAt(t, 11, 2), minute = digitsAt(t, 14, 2), second = digitsAt(t, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return false;
    }
    // February's last day depends on the year, so the day limit is worked out here, once the month
    // is known to be in range.
    const auto lastDay = std::chrono::year_month_day_last(std::chrono::year(year),
                                                          std::chrono::month_day_last(std::chrono::month(month)));
    if (static_cast<unsigned>(day) > static_cast<unsigned>(lastDay.day())) return false;
    // Index 19 follows the seconds. On a dot the loop steps past it and counts digits, leaving
    // `at` on the first character of the zone; for ".250Z" that is 23.
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        std::size_t digits = 0;
        while (++at < t.size() && isDigit(t[at])) ++digits;
        if (digits == 0) return false;
    }
    std::string_view zone = t.substr(at);
    if (zone == "Z") return true;
    // An offset such as +05:30 has its sign at 0, hours at 1, colon at 3 and minutes at 4. An
    // empty zone fails here on its length.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
    int offsetHour = digitsAt(zone, 1, 2), offsetMinute = digitsAt(zone, 4, 2);
    return offsetHour >= 0 && offsetHour <= 23 && offsetMinute >= 0 && offsetMinute <= 59;
}

std::string rfc3339Seconds(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds towards the past, so half a second before the epoch becomes 23:59:59 of the day
    // before, not a negative time of day. The std::chrono:: prefixes are needed because the local
    // variables hide the type names.
    auto seconds = floor<std::chrono::seconds>(when);
    auto days = floor<std::chrono::days>(seconds);
    year_month_day ymd(days);
    hh_mm_ss time(seconds - days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

}  // namespace halvo::signer
