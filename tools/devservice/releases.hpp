// The releases the dev service publishes: client jars and launcher builds,
// each signed at start-up with the dev release key (the URLs inside the
// manifests name the port the service listens on, known only then), the
// Java runtime archive, the Android package, and the launcher API's
// announcement of the current client and launcher.
//
// A ReleaseCatalog is made once before the servers start and never changes
// afterwards; handlers on any thread read it without locking. What is
// announced lives in ServiceData (under the state mutex), so tests can
// switch it.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control.hpp"
#include "release_manifests.hpp"
#include "state.hpp"

namespace halvo::devservice {

namespace fs = std::filesystem;

// Where the published files come from.
struct ReleaseSources {
    fs::path keyDir;  // the release key folder (signing-key.pem, key-id, public-key)
    // One folder per client version, as the reference client build leaves
    // them: Halvo.jar, raw/Halvo.jar, proguard/{configuration.pro,
    // report.txt, mapping.txt} and release-info.json.
    fs::path clientDir;
    std::vector<std::pair<std::string, fs::path>> launchers;  // version, executable; missing files are skipped
    // Launcher releases signed elsewhere, one folder each: the executable,
    // its manifest and the manifest's signature under their release names.
    std::vector<fs::path> signedLaunchers;
    fs::path runtimeArchive;
};

struct PublishedClient {
    std::string version;
    std::string jar;  // client jars are small enough to keep in memory
    signer::ArtifactDigest digest;
    signer::SignedClientRelease files;
};

struct PublishedLauncher {
    std::string version;
    fs::path executable;  // served from disk: a launcher build is tens of MiB
    signer::ArtifactDigest digest;
    signer::SignedLauncherRelease files;
};

class ReleaseCatalog {
public:
    // Signs what `sources` holds, with URLs under `baseURL`
    // ("https://127.0.0.1:PORT"). What cannot be published is described in
    // `warnings` and left out; the service runs without it.
    [[nodiscard]] static ReleaseCatalog publish(const ReleaseSources& sources, std::string baseURL,
                                                std::string currentLauncherVersion, std::vector<std::string>& warnings);

    [[nodiscard]] const PublishedClient* client(std::string_view version) const;
    [[nodiscard]] const PublishedLauncher* launcher(std::string_view version) const;
    [[nodiscard]] const fs::path& runtimeArchive() const { return runtimeArchive_; }
    [[nodiscard]] std::int64_t runtimeArchiveSize() const { return runtimeArchiveSize_; }

    // The payload of GET /api/launcher under `settings`.
    [[nodiscard]] Json announcement(const Announcement& settings) const;
    // Everything published, for GET /_dev/releases.
    [[nodiscard]] Json describe() const;

private:
    std::string baseURL_;
    std::string currentLauncherVersion_;
    std::string keyId_;
    std::string publicKey_;
    std::vector<PublishedClient> clients_;  // oldest version first
    std::vector<PublishedLauncher> launchers_;
    fs::path runtimeArchive_;
    std::int64_t runtimeArchiveSize_ = 0;  // 0: no archive
};

// The release files, "/runtimes/", "/Halvo.apk" and GET "/api/launcher".
void registerReleases(Routes& server, DevState& state, const ReleaseCatalog& catalog);
// GET/POST "/_dev/launcher" and GET "/_dev/releases".
void registerReleaseControl(httplib::Server& server, DevState& state, const ReleaseCatalog& catalog);

}  // namespace halvo::devservice
