// Serving what the catalog published: the release-file layout, the runtime
// archive, the Android package and the launcher API's announcement, plus
// the test control of that announcement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "api.hpp"
#include "crypto.hpp"
#include "releases.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

// Release files never change under their versioned path.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// The Android client: the launcher only links to it, so an empty zip
// archive (its end-of-directory record alone) stands in.
const std::string& androidPackage() {
    // The record is 22 bytes, 4 of signature and 18 of zeros, so its counts, sizes and comment
    // length all read as zero. The static is built once, and the returned reference stays valid
    // for later requests.
    static const std::string bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    return bytes;
}

void notFound(Response& res) {
    send(res, Reply::error(404, "Not found."));
}

// Release files carry a strong validator, so a download that broke off can
// continue with a Range request (which httplib answers with a 206).
void sendBytes(Response& res, const std::string& bytes, const char* contentType) {
    res.set_header("Cache-Control", kImmutable);
    // The tag is the first 32 hex digits of the content's SHA-256, in the quotes HTTP requires. It
    // depends on the bytes alone, so a restart that serves the same bytes gives the same tag and
    // an interrupted download can still resume.
    res.set_header("ETag", "\"" + sha256Hex(bytes).substr(0, 32) + "\"");
    res.set_content(bytes, contentType);
}

// Streams `size` bytes of `path` in blocks, so a large file is never held in
// memory per request. A file that shrank since it was published ends the
// connection early, as a broken transfer would.
void sendFile(Response& res, const fs::path& path, std::int64_t size, const char* contentType,
              const char* cacheControl) {
    struct OpenFile {
        int fd = -1;
        std::vector<char> buffer = std::vector<char>(256 * 1024);
        ~OpenFile() {
            if (fd >= 0) ::close(fd);
        }
    };
    // httplib calls the content provider after this function has returned, so the descriptor and
    // buffer must outlive it. The lambda holds a shared pointer because its wrapper has to be
    // copyable; the file closes when the last copy goes away.
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // This return comes before Cache-Control is set, so an error reply is not marked as cacheable
    // for a year. The descriptor is still -1 here, and the destructor then skips close.
    if (file->fd < 0) return send(res, Reply::error(500, "The dev service cannot read " + path.string()));
    res.set_header("Cache-Control", cacheControl);
    struct stat info {};
    // The tag joins the modification time and the published size in hex, which spares hashing a
    // large file on each request. When fstat fails the reply goes out without a tag.
    if (::fstat(file->fd, &info) == 0)
        res.set_header("ETag", fmt::format("\"{:x}-{:x}\"", static_cast<long long>(info.st_mtime), size));
    res.set_content_provider(static_cast<std::size_t>(size), contentType,
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // httplib passes the current offset and the bytes still to send,
                                 // and calls again until all are sent. With 600 KiB left, the
                                 // blocks are 256, 256 and 88 KiB. A Range request only starts at
                                 // another offset, which pread takes directly.
                                 std::size_t want = std::min(length, file->buffer.size());
                                 ssize_t got = ::pread(file->fd, file->buffer.data(), want, static_cast<off_t>(offset));
                                 // A short read is fine, since the next call continues after the
                                 // bytes written. End of file (0) or a read error (-1) returns
                                 // false, which makes httplib give up the transfer.
                                 return got > 0 && sink.write(file->buffer.data(), static_cast<std::size_t>(got));
                             });
}

// Applies the members present in `body` to `settings`; false with `error`
// set when one has the wrong type.
bool patchAnnouncement(Announcement& settings, const Json& body, std::string& error) {
    // Members are applied one by one, so those before a bad one have already changed `settings`
    // when this returns false. Callers must therefore pass a copy and drop it on failure.
    for (const auto& [key, value] : body.items()) {
        bool ok = true;
        if (key == "client_version" || key == "maintenance_message" || key == "motd") {
            ok = value.is_string();
            if (ok && key == "client_version") settings.clientVersion = value.get<std::string>();
            if (ok && key == "maintenance_message") settings.maintenanceMessage = value.get<std::string>();
            if (ok && key == "motd") settings.motd = value.get<std::string>();
        } else if (key == "launcher_version") {
            ok = value.is_string() || value.is_null();
            // Null clears the choice, and ReleaseCatalog::announcement then falls back to the
            // current launcher version.
            if (ok) settings.launcherVersion = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
        } else if (key == "maintenance") {
            ok = value.is_boolean();
            if (ok) settings.maintenance = value.get<bool>();
        } else if (key == "overrides") {
            ok = value.is_object() || value.is_null();
            // The new object replaces the earlier overrides as a whole and is not merged into
            // them; null resets them to an empty object.
            if (ok) settings.overrides = value.is_null() ? Json::object() : value;
        } else {
            error = "unknown announcement member \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "wrong type for \"" + key + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace

// The handlers keep references to `state` and `catalog`, so both must outlive the server.
void registerReleases(Routes& server, DevState& state, const ReleaseCatalog& catalog) {
    server.Get("/api/launcher", [&state, &catalog](const Request&, Response& res) {
        // The settings are copied out under the state lock and the payload is built after its
        // release. That works because the catalog does not change once it is published.
        Announcement settings = state.with([](ServiceData& data) { return data.announcement; });
        send(res, Reply::ok(catalog.announcement(settings)));
    });

    // The first group is the version and the second the file name. An unknown version and an
    // unknown name under a known version both end in the same 404.
    server.Get(R"(/client-releases/([^/]+)/artifacts/([^/]+))", [&catalog](const Request& req, Response& res) {
        const PublishedClient* client = catalog.client(req.matches[1].str());
        const std::string name = req.matches[2].str();
        if (!client) return notFound(res);
        if (name == signer::kClientJarName) return sendBytes(res, client->jar, "application/java-archive");
        if (name == signer::kClientJarSignatureName) {
            return sendBytes(res, client->files.artifactSignature, "application/octet-stream");
        }
        if (name == signer::kClientManifestName) return sendBytes(res, client->files.manifest, "application/json");
        if (name == signer::kClientManifestSignatureName) {
            return sendBytes(res, client->files.manifestSignature, "application/octet-stream");
        }
        notFound(res);
    });

    server.Get(R"(/launcher-releases/([^/]+)/([^/]+))", [&catalog](const Request& req, Response& res) {
        const PublishedLauncher* launcher = catalog.launcher(req.matches[1].str());
        const std::string name = req.matches[2].str();
        if (!launcher) return notFound(res);
        if (name == signer::kLauncherFileName) {
            // The length sent is the size measured at publishing, not the file's present size, so
            // the executable must stay unchanged while the service runs.
            return sendFile(res, launcher->executable, launcher->digest.size, "application/octet-stream", kImmutable);
        }
        if (name == signer::kLauncherManifestName) return sendBytes(res, launcher->files.manifest, "application/json");
        if (name == signer::kLauncherManifestSignatureName) {
            return sendBytes(res, launcher->files.manifestSignature, "application/octet-stream");
        }
        notFound(res);
    });

    server.Get(R"(/runtimes/([^/]+))", [&catalog](const Request& req, Response& res) {
        // A size of 0 means that no archive was found. Otherwise the requested name must equal the
        // archive's own file name; it is only compared and does not become part of a path.
        if (catalog.runtimeArchiveSize() == 0 || req.matches[1].str() != catalog.runtimeArchive().filename().string()) {
            return notFound(res);
        }
        // This URL holds just a file name, so another archive could later appear under it;
        // no-store keeps clients from reusing an old copy, where release files are immutable.
        sendFile(res, catalog.runtimeArchive(), catalog.runtimeArchiveSize(), "application/zip", "no-store");
    });

    server.Get("/Halvo.apk", [](const Request&, Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(androidPackage(), "application/vnd.android.package-archive");
    });
}

void registerReleaseControl(httplib::Server& server, DevState& state, const ReleaseCatalog& catalog) {
    server.Get("/_dev/releases",
               [&catalog](const Request&, Response& res) { send(res, Reply::ok(catalog.describe())); });

    server.Get("/_dev/launcher", [&state, &catalog](const Request&, Response& res) {
        Announcement settings = state.with([](ServiceData& data) { return data.announcement; });
        send(res, Reply::ok({{"announcement", catalog.announcement(settings)}}));
    });

    server.Post("/_dev/launcher", [&state, &catalog](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        // Reading, patching and storing happen in one locked step, so two simultaneous posts
        // cannot lose each other's changes. The patch works on a copy that is stored only when
        // every member was accepted: {"maintenance": true, "motd": 5} answers 400 and leaves
        // maintenance as it was.
        send(res, state.with([&](ServiceData& data) {
            Announcement settings = data.announcement;
            std::string error;
            if (!patchAnnouncement(settings, *body, error)) return Reply::error(400, error);
            data.announcement = settings;
            return Reply::ok({{"announcement", catalog.announcement(settings)}});
        }));
    });
}

}  // namespace halvo::devservice
