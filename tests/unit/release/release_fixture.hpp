// Signed client releases made on the spot with a key of the test's own, and
// a release host that serves them: what the manifest, install and recovery
// tests share. The signing here is written independently of the release
// tool, so the two agree only if both follow the format.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zip.h>

#include <array>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../service/fake_transport.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "release/canonical_json.hpp"
#include "release/manifest.hpp"
#include "service/service_client.hpp"
#include "state/config.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {

inline const ServiceEndpoints kReleaseEndpoints{"https://releases.test", "https://web.test", "", {}};

inline std::string sha256Hex(std::string_view bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return hexEncode(digest);
}

inline std::string toUpperHex(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One progress report as a sink receives it.
struct Report {
    std::string title;
    std::string detail;
    int pct;
    bool operator==(const Report&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "(" << r.title << ", " << r.detail << ", " << r.pct << ")";
}

// An Ed25519 key pair and its trust anchor.
class TestKey {
public:
    explicit TestKey(std::string keyId = "halvo-release-20261215-0123456789ab") : keyId_(std::move(keyId)) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        key_.reset(key);
    }
    // This key as one entry of a launcher's key list.
    [[nodiscard]] TrustedReleaseKey trusted() const {
        std::array<unsigned char, 32> raw{};
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
        std::array<unsigned char, 45> text{};
        EVP_EncodeBlock(text.data(), raw.data(), 32);
        return {keyId_, std::string(reinterpret_cast<const char*>(text.data()), 44)};
    }
    // A launcher that trusts this key alone.
    [[nodiscard]] TrustAnchor anchor() const { return TrustAnchor{{trusted()}}; }
    // This key as a launcher manifest records it among its build's keys.
    [[nodiscard]] Json record() const { return Json{{"key_id", keyId_}, {"public_key", trusted().publicKey}}; }
    [[nodiscard]] std::string sign(SigningContext context, std::string_view payload) const {
        std::string message(signingTag(context));
        message.push_back('\0');
        message.append(payload);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return signature;
    }
    [[nodiscard]] const std::string& keyId() const { return keyId_; }

private:
    std::string keyId_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// A jar (a zip) whose manifest declares `version`, plus a class file so
// versions differ in more than one line.
inline std::string makeJar(const std::filesystem::path& scratch, const std::string& version,
                           const std::string& filler = "class bytes") {
    std::filesystem::create_directories(scratch.parent_path());
    int err = 0;
    zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::string manifest = "Manifest-Version: 1.0\r\nImplementation-Version: " + version + "\r\n\r\n";
    auto add = [&](const char* name, const std::string& bytes) {
        zip_source_t* source = zip_source_buffer(archive, strdup(bytes.c_str()), bytes.size(), 1);
        zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    };
    add("META-INF/MANIFEST.MF", manifest);
    add("halvo/Client.class", filler + version);
    zip_close(archive);
    std::string bytes = readFile(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

// One signed client release: the jar, its artifact signature, the manifest
// and the manifest's signature, as the release host serves them.
struct SignedClient {
    std::string version;
    std::string jar;
    std::string jarSignature;
    std::string manifest;
    std::string manifestSignature;
    Json manifestJson;

    [[nodiscard]] std::string base() const {
        return fmt::format("{}/client-releases/{}/artifacts/", kReleaseEndpoints.serviceBase, version);
    }
};

class ReleaseFixture : public ::testing::Test {
protected:
    // A manifest as the release side would write it for `jar`, before
    // signing; tests change it to play an attack.
    Json clientManifest(const std::string& version, const std::string& jar, const std::string& jarSignature) const {
        const std::string sha = sha256Hex(jar);
        const std::string base = fmt::format("{}/client-releases/{}/artifacts/", kReleaseEndpoints.serviceBase, version);
        return Json{
            {"schema", 2},
            {"product", "Halvo"},
            {"release_id", fmt::format("halvo-client-{}-{}", version, sha.substr(0, 16))},
            {"version", version},
            {"artifact",
             {{"filename", "Halvo.jar"},
              {"url", base + "Halvo.jar"},
              {"size", jar.size()},
              {"sha256", sha},
              {"signature", "Halvo.jar.ed25519"},
              {"signature_url", base + "Halvo.jar.ed25519"},
              {"signature_sha256", sha256Hex(jarSignature)}}},
            {"source_revision", std::string(40, 'a')},
            {"released_at", "2026-12-01T10:00:00Z"},
            {"key_id", key.keyId()},
            {"minimum_launcher_version", "3.10"},
            {"protection",
             {{"provider", "ProGuard"},
              {"tool_version", "7.9.1"},
              {"configuration_sha256", std::string(64, '1')},
              {"report_sha256", std::string(64, '2')},
              {"mapping_sha256", std::string(64, '3')},
              {"raw_sha256", std::string(64, '4')},
              {"protected_sha256", sha},
              {"class_names_obfuscated", true},
              {"member_names_obfuscated", true},
              {"shrinking_enabled", false},
              {"optimization_enabled", false},
              {"debug_metadata_removed", true},
              {"method_parameters_removed", true}}},
        };
    }

    static std::string identityRecord(const Json& manifest) {
        Json record{{"filename", "Halvo.jar"},
                    {"product", "Halvo"},
                    {"sha256", manifest["artifact"]["sha256"]},
                    {"size", manifest["artifact"]["size"]},
                    {"source_revision", manifest["source_revision"]},
                    {"version", manifest["version"]}};
        return *canonicalJSON(record.dump());
    }

    // A correctly signed release of `version`. `edit` may change the
    // manifest before it is printed and signed; `jarVersion` is what the
    // jar itself declares.
    SignedClient signedClient(const std::string& version, const std::function<void(Json&)>& edit = {},
                              const std::string& filler = "class bytes", std::string jarVersion = {}) {
        SignedClient c;
        c.version = version;
        c.jar = makeJar(home.path() / "scratch.jar", jarVersion.empty() ? version : jarVersion, filler);
        Json manifest = clientManifest(version, c.jar, "");
        c.jarSignature = key.sign(SigningContext::Artifact, identityRecord(manifest));
        manifest["artifact"]["signature_sha256"] = sha256Hex(c.jarSignature);
        if (edit) edit(manifest);
        c.manifestJson = manifest;
        c.manifest = *canonicalJSON(manifest.dump());
        c.manifestSignature = key.sign(SigningContext::ClientManifest, c.manifest);
        return c;
    }

    // Serves the release's four files under its immutable folder.
    void publish(const SignedClient& c) {
        serve(c.base() + "Halvo.jar", c.jar);
        serve(c.base() + "Halvo.jar.ed25519", c.jarSignature);
        serve(c.base() + "Halvo.jar.release.json", c.manifest);
        serve(c.base() + "Halvo.jar.release.json.ed25519", c.manifestSignature);
    }

    // The launcher API's announcement of a release.
    static LauncherPayloadFull announce(const SignedClient& c) {
        LauncherPayloadFull a;
        a.Client.Version = c.version;
        a.Client.URL = c.base() + "Halvo.jar";
        a.Client.SHA256 = sha256Hex(c.jar);
        a.Client.Size = static_cast<std::int64_t>(c.jar.size());
        a.Client.ManifestURL = c.base() + "Halvo.jar.release.json";
        a.Client.ManifestSignatureURL = c.base() + "Halvo.jar.release.json.ed25519";
        return a;
    }

    // Writes the release's bundle files into `dir` as an installed bundle.
    static void placeBundle(const std::filesystem::path& dir, const SignedClient& c) {
        std::filesystem::create_directories(dir);
        writeFile(dir / "Halvo.jar", c.jar);
        writeFile(dir / "Halvo.jar.ed25519", c.jarSignature);
        writeFile(dir / "Halvo.jar.release.json", c.manifest);
        writeFile(dir / "Halvo.jar.release.json.ed25519", c.manifestSignature);
    }

    void serve(const std::string& url, std::string body, int status = 200, HttpHeaders headers = {}) {
        std::lock_guard lock(filesMu);
        files[url] = {status, std::move(body), std::move(headers)};
    }

    // How many requests asked for a URL ending in `suffix`.
    int requestsFor(std::string_view suffix) const {
        int n = 0;
        for (const auto& r : wire.requests())
            if (std::string_view(r.url).ends_with(suffix)) ++n;
        return n;
    }

    void SetUp() override {
        // Bodies reach a request's sink in pieces, as the real transport
        // delivers them; otherwise they are buffered in the response.
        wire.answer([this](const HttpRequest& r) -> Result<HttpResponse> {
            Served found;
            {
                std::lock_guard lock(filesMu);
                auto it = files.find(r.url);
                if (it == files.end()) return reply(404, "not found");
                found = it->second;
            }
            HttpResponse response = reply(found.status);
            response.headers = found.headers;
            response.url = r.url;
            if (r.onHeaders)
                if (auto accepted = r.onHeaders(response); !accepted) {
                    response.readError = accepted.error();
                    return response;
                }
            std::int64_t limit = r.limitFor(found.status);
            std::string body = found.body;
            if (limit >= 0 && static_cast<std::int64_t>(body.size()) - 1 > limit)
                body.resize(static_cast<std::size_t>(limit) + 1);
            if (r.sink) {
                for (std::size_t at = 0; at < body.size(); at += 4096)
                    if (auto accepted = r.sink(std::string_view(body).substr(at, 4096)); !accepted) {
                        response.readError = accepted.error();
                        break;
                    }
            } else {
                response.body = std::move(body);
            }
            return response;
        });
    }

    struct Served {
        int status = 200;
        std::string body;
        HttpHeaders headers;
    };

    TempHome home;
    MemoryTokenStore tokens;
    MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    FakeTransport wire;
    ServiceClient client{wire, config, {}};
    TestKey key;
    ReleaseEnvironment env{wire, client, kReleaseEndpoints, key.anchor(), "3.10", {}};
    std::mutex filesMu;
    std::map<std::string, Served> files;
};

}  // namespace halvo::test
