// Publishing: finds the client versions, launcher builds and runtime
// archive, and signs each release for the service's own address.
#include "releases.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "release/trusted_release_keys.hpp"

namespace halvo::devservice {

namespace {

// "1.0.0.10" sorts after "1.0.0.9".
std::vector<long> versionKey(std::string_view version) {
    std::vector<long> parts;
    std::size_t at = 0;
    while (at <= version.size()) {
        std::size_t dot = std::min(version.find('.', at), version.size());
        parts.push_back(std::strtol(std::string(version.substr(at, dot - at)).c_str(), nullptr, 10));
        at = dot + 1;
    }
    return parts;
}

// The release time of a launcher build: when its executable was written.
std::string modificationTime(const fs::path& path) {
    struct stat info {};
    // Without a readable time the present moment is used, so the time then differs from one start
    // to the next.
    if (::stat(path.c_str(), &info) != 0) return signer::rfc3339Seconds(std::chrono::system_clock::now());
    return signer::rfc3339Seconds(std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec));
}

// A stand-in for the commit a build came from: fixed per product and
// version, so a restart signs the same manifest again.
std::string sourceRevisionOf(std::string_view product, std::string_view version) {
    // 40 hex digits is the length of a Git SHA-1 commit id.
    return signer::sha256Hex(fmt::format("{} {}", product, version)).substr(0, 40);
}

// Builds one client release from its folder: checks release-info.json against the folder name,
// loads and hashes the jar, gathers the protection evidence and signs the result. A failure is
// returned as an error, which ReleaseCatalog::publish turns into a warning before going on with
// the next folder.
Result<PublishedClient> publishClient(const signer::ReleaseKey& key, const fs::path& dir, const std::string& baseURL) {
    auto infoText = HALVO_TRY(signer::readWholeFile(dir / "release-info.json", 64 * 1024));
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next check.
    Json info = Json::parse(infoText, nullptr, false);
    if (!info.is_object()) return fail((dir / "release-info.json").string() + " is not a JSON object");
    PublishedClient client;
    client.version = info.value("version", "");
    // The folder name is what publish tested as a client version, while the version in the file
    // goes into URLs and lookups, so the two must agree. A missing "version" reads as empty and is
    // refused here as well.
    if (client.version != dir.filename().string()) {
        return fail(fmt::format("{} names version \"{}\"", (dir / "release-info.json").string(), client.version));
    }
    // The limit is 256 MiB. These bytes stay in memory and are the ones sendBytes later serves, so
    // the digest taken from them matches the download.
    client.jar = HALVO_TRY(signer::readWholeFile(dir / "Halvo.jar", 256u << 20));
    client.digest = signer::digestOf(client.jar);
    const fs::path proguard = dir / "proguard";
    signer::ClientReleaseInput input{
        .version = client.version,
        .baseURL = baseURL,
        .sourceRevision = info.value("source_revision", ""),
        .releasedAt = info.value("released_at", ""),
        .jar = client.digest,
        .protection = HALVO_TRY(signer::protectionEvidence(dir / "raw" / "Halvo.jar", proguard / "configuration.pro",
                                                           proguard / "report.txt", proguard / "mapping.txt")),
    };
    client.files = HALVO_TRY(signer::signClientRelease(key, input));
    return client;
}

// Signs a launcher executable that remains on disk; only its path and digest are kept. The trusted
// keys must be filled in before signing, because they are part of the signed input.
Result<PublishedLauncher> publishLauncher(const signer::ReleaseKey& key, const std::string& version,
                                          const fs::path& executable, const std::string& baseURL) {
    PublishedLauncher launcher;
    launcher.version = version;
    launcher.executable = executable;
    launcher.digest = HALVO_TRY(signer::digestFile(executable));
    signer::LauncherReleaseInput input{
        .version = version,
        .baseURL = baseURL,
        .sourceRevision = sourceRevisionOf("halvo-launcher", version),
        .releasedAt = modificationTime(executable),
        .executable = launcher.digest,
        .trustedKeys = {},
    };
    // The launcher builds published here are this build's: they trust the
    // keys compiled into it.
    for (const build::BuiltInReleaseKey& trusted : build::trustedReleaseKeys())
        input.trustedKeys.push_back({std::string(trusted.keyId), std::string(trusted.publicKey)});
    launcher.files = HALVO_TRY(signer::signLauncherRelease(key, input));
    return launcher;
}

// A release as tools/release.sh leaves it: served as it is, never signed
// again; the version is the one its manifest names.
Result<PublishedLauncher> loadSignedLauncher(const fs::path& dir) {
    // The manifest and signature are kept byte for byte, since a signature covers exact bytes;
    // parsing serves only to learn the version. No base URL is taken, as changing the manifest's
    // URLs would break that signature.
    PublishedLauncher launcher;
    launcher.files.manifest = HALVO_TRY(signer::readWholeFile(dir / signer::kLauncherManifestName, 64 * 1024));
    launcher.files.manifestSignature =
        HALVO_TRY(signer::readWholeFile(dir / signer::kLauncherManifestSignatureName, 1024));
    Json manifest = Json::parse(launcher.files.manifest, nullptr, false);
    // The order matters: a failed parse is not an object and stops at the first test, and
    // contains() comes before the index, which would otherwise add a null member.
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
        return fail((dir / signer::kLauncherManifestName).string() + " names no version");
    launcher.version = manifest["version"].get<std::string>();
    launcher.executable = dir / signer::kLauncherFileName;
    launcher.digest = HALVO_TRY(signer::digestFile(launcher.executable));
    return launcher;
}

// A published client as the launcher API announces it.
Json clientJson(const std::string& baseURL, const PublishedClient& client) {
    // Both announcement and describe use this object. The placeholder in announcement has the same
    // members, so a member added here belongs there too.
    const std::string& v = client.version;
    return Json{{"version", v},
                {"url", signer::clientReleaseURL(baseURL, v, signer::kClientJarName)},
                {"sha256", client.digest.sha256},
                {"size", client.digest.size},
                {"manifest_url", signer::clientReleaseURL(baseURL, v, signer::kClientManifestName)},
                {"manifest_signature_url", signer::clientReleaseURL(baseURL, v, signer::kClientManifestSignatureName)}};
}

}  // namespace

ReleaseCatalog ReleaseCatalog::publish(const ReleaseSources& sources, std::string baseURL,
                                       std::string currentLauncherVersion, std::vector<std::string>& warnings) {
    ReleaseCatalog catalog;
    catalog.baseURL_ = std::move(baseURL);
    catalog.currentLauncherVersion_ = std::move(currentLauncherVersion);

    std::error_code ec;
    // The error-code overload makes a missing file a warning instead of an exception. An empty
    // file counts as missing too, because size 0 is the catalog's mark for no archive. This runs
    // before the key is loaded, so the runtime is available even without one.
    if (auto size = fs::file_size(sources.runtimeArchive, ec); !ec && size > 0) {
        catalog.runtimeArchive_ = sources.runtimeArchive;
        catalog.runtimeArchiveSize_ = static_cast<std::int64_t>(size);
    } else {
        warnings.push_back("no Java runtime archive at " + sources.runtimeArchive.string());
    }

    // Without a key the catalog returns early with at most the runtime archive. Lookups then find
    // no release, and announcements carry empty URLs.
    auto key = signer::loadReleaseKey(sources.keyDir);
    if (!key) {
        warnings.push_back("releases not published: " + key.error().message);
        return catalog;
    }
    catalog.keyId_ = key->keyId;
    catalog.publicKey_ = key->key.publicKeyBase64();

    // If the folder cannot be opened, `ec` is set and the loop has nothing to visit; the check for
    // an empty list below then reports it.
    for (const auto& entry : fs::directory_iterator(sources.clientDir, ec)) {
        // Plain files and folders whose names are not client versions are passed over without a
        // warning.
        if (!entry.is_directory() || !signer::isClientVersion(entry.path().filename().string())) continue;
        if (auto client = publishClient(*key, entry.path(), catalog.baseURL_)) {
            catalog.clients_.push_back(std::move(*client));
        } else {
            warnings.push_back("client release not published: " + client.error().message);
        }
    }
    if (catalog.clients_.empty()) warnings.push_back("no client releases in " + sources.clientDir.string());
    std::ranges::sort(catalog.clients_, {}, [](const PublishedClient& c) { return versionKey(c.version); });

    for (const auto& [version, executable] : sources.launchers) {
        // A build without the window has no launcher to publish.
        if (!fs::is_regular_file(executable, ec)) continue;
        if (auto launcher = publishLauncher(*key, version, executable, catalog.baseURL_)) {
            catalog.launchers_.push_back(std::move(*launcher));
        } else {
            warnings.push_back("launcher release not published: " + launcher.error().message);
        }
    }
    for (const fs::path& dir : sources.signedLaunchers) {
        if (auto launcher = loadSignedLauncher(dir)) {
            // A release that was already signed replaces the one signed above for the same
            // version, and a later folder replaces an earlier one. The launcher lookup returns the
            // first match, so a leftover entry would hide the replacement.
            std::erase_if(catalog.launchers_, [&](const PublishedLauncher& l) { return l.version == launcher->version; });
            catalog.launchers_.push_back(std::move(*launcher));
        } else {
            warnings.push_back("signed launcher release not published: " + launcher.error().message);
        }
    }
    return catalog;
}

// Matches the exact text, so "1.0" does not find "1.0.0". The pointer refers into the catalog's
// own list and is valid only while the catalog lives; null means not published.
const PublishedClient* ReleaseCatalog::client(std::string_view version) const {
    auto it = std::ranges::find(clients_, version, &PublishedClient::version);
    return it == clients_.end() ? nullptr : &*it;
}

const PublishedLauncher* ReleaseCatalog::launcher(std::string_view version) const {
    auto it = std::ranges::find(launchers_, version, &PublishedLauncher::version);
    return it == launchers_.end() ? nullptr : &*it;
}

// Builds the payload in three steps: the client entry, the launcher entry, then the overrides on
// top. An unpublished version does not fail; it is announced with empty URLs and hash and size 0.
Json ReleaseCatalog::announcement(const Announcement& settings) const {
    Json client{{"version", settings.clientVersion}, {"url", ""}, {"sha256", ""}, {"size", 0}, {"manifest_url", ""},
                {"manifest_signature_url", ""}};
    // An empty setting picks the newest client, or none when the list is empty. A set version is
    // looked up exactly and does not fall back to the newest: an unpublished "9.9" is announced as
    // "9.9" without a download.
    const PublishedClient* published = settings.clientVersion.empty() ? (clients_.empty() ? nullptr : &clients_.back())
                                                                      : this->client(settings.clientVersion);
    if (published) client = clientJson(baseURL_, *published);

    // An unset version means the current launcher version, while a set one is used as given, even
    // when empty.
    std::string launcherVersion = settings.launcherVersion.value_or(currentLauncherVersion_);
    Json next{{"version", launcherVersion}, {"url", ""}, {"sha256", ""}, {"size", 0}};
    if (const PublishedLauncher* build = launcher(launcherVersion)) {
        next["url"] = signer::launcherReleaseURL(baseURL_, launcherVersion, signer::kLauncherFileName);
        next["sha256"] = build->digest.sha256;
        next["size"] = build->digest.size;
    }

    Json payload{{"client", std::move(client)},
                 {"launcher_next", std::move(next)},
                 {"maintenance", settings.maintenance},
                 {"maintenance_message", settings.maintenanceMessage},
                 {"motd", settings.motd}};
    // Merge-patch rules apply: objects merge, null removes a member, other values replace.
    // {"client": {"size": 1}, "motd": null} changes only the client's size and drops motd. Coming
    // last, overrides win over the other settings. A patch that is not an object would replace the
    // whole payload, which is why patchAnnouncement accepts only an object or null, stored as {}.
    payload.merge_patch(settings.overrides);
    return payload;
}

Json ReleaseCatalog::describe() const {
    Json clients = Json::array();
    for (const auto& c : clients_) {
        Json entry = clientJson(baseURL_, c);
        // The jar's own signature is listed only here; the announcement does not include its URL.
        entry["signature_url"] = signer::clientReleaseURL(baseURL_, c.version, signer::kClientJarSignatureName);
        clients.push_back(std::move(entry));
    }
    Json launchers = Json::array();
    for (const auto& l : launchers_) {
        launchers.push_back(
            {{"version", l.version},
             {"url", signer::launcherReleaseURL(baseURL_, l.version, signer::kLauncherFileName)},
             {"sha256", l.digest.sha256},
             {"size", l.digest.size},
             {"manifest_url", signer::launcherReleaseURL(baseURL_, l.version, signer::kLauncherManifestName)},
             {"executable", l.executable.string()}});
    }
    // Stays JSON null when there is no archive, so the member is present in either case.
    Json runtime = nullptr;
    if (runtimeArchiveSize_ > 0) {
        // Must match the "/runtimes/" route, which compares the request with this same file name.
        runtime = {{"url", baseURL_ + "/runtimes/" + runtimeArchive_.filename().string()},
                   {"size", runtimeArchiveSize_},
                   {"path", runtimeArchive_.string()}};
    }
    return Json{{"key_id", keyId_},
                {"public_key", publicKey_},
                {"clients", std::move(clients)},
                {"launchers", std::move(launchers)},
                {"runtime", std::move(runtime)},
                {"current_launcher_version", currentLauncherVersion_}};
}

}  // namespace halvo::devservice
