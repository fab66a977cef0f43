// Sprite groups: the list, a group's detail and frame images, its live
// targets (rows), and by hand the editor actions, the export to a file and
// the repack operations, which send the page's JSON text as it is.
#include "staff/sprite_requests.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "service/http_transport.hpp"
#include "staff/base64.hpp"
#include "staff/staff_rows.hpp"
#include "state/config.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kSpriteTimeout = 120s;
constexpr std::string_view kSpriteGroups = "/launcher/admin/cache/sprite-groups";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One to seven digits, no leading zero but a lone "0".
bool isKeyNumber(std::string_view text) {
    if (text.empty() || text.size() > 7) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    return text.size() == 1 || text[0] != '0';
}

const Shape kSpriteGroupList = record({{"total", integer()},
                                       {"page", integer()},
                                       {"per", integer()},
                                       {"items", listOf(record({{"status", text(), omitEmpty},
                                                                {"key", text()},
                                                                {"idx", integer()},
                                                                {"archive", integer()},
                                                                {"file", integer()},
                                                                {"frames", integer()},
                                                                {"maxWidth", integer()},
                                                                {"maxHeight", integer()}}))}});

const Shape kSpriteGroupDetail = record({{"document", object()},
                                         {"revision", text()},
                                         {"status", text()},
                                         {"key", text()},
                                         {"toml", text()},
                                         {"frames", listOf(integer())}});

// Returning nullopt lets the call pass, a text refuses it. The argument is looked up by name, so a
// row using this check needs a parameter called "key".
Check spriteKey() {
    return custom([](const CallArgs& args) -> std::optional<std::string> {
        if (isSpriteKey(args.text("key"))) return std::nullopt;
        return "invalid sprite key";
    });
}

// A JSON object, or the decoder's reason why not. Valid text is checked
// without building the document, so a batch of raw files is never held
// twice.
Result<void> checkJsonObject(std::string_view text) {
    // accept() only validates. Once the text is known to be valid JSON, its first character after
    // white space tells an object from any other value.
    if (Json::accept(text)) {
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && text[first] == '{') return {};
        return fail("expected a JSON object");
    }
    try {
        // Bad text is parsed a second time only for the exception, which carries the byte
        // position; the value is never used.
        Json ignored = Json::parse(text);
    } catch (const Json::parse_error& e) {
        return fail(fmt::format("invalid JSON at byte {}", e.byte));
    } catch (const Json::exception&) {
    }
    return fail("invalid JSON");
}

}  // namespace

// The shortest key is "4_0_0", hence the five. For "5_12_3" the numbers tested are "12" and "3";
// in "5_1_2_3" the second part is "2_3", which fails on its underscore.
bool isSpriteKey(std::string_view key) {
    if (key.size() < 5 || (key[0] != '4' && key[0] != '5') || key[1] != '_') return false;
    key.remove_prefix(2);
    const auto sep = key.find('_');
    if (sep == std::string_view::npos) return false;
    return isKeyNumber(key.substr(0, sep)) && isKeyNumber(key.substr(sep + 1));
}

// Upper-case hex is refused. As only digits and a to f pass, an accepted id can go into a URL path
// without escaping.
bool isBuildId(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

std::vector<StaffRequest> spriteRequests() {
    const std::string groups(kSpriteGroups);
    return {
        {.name = "CacheListSpriteGroups",
         .params = {textArg("search"), integerArg("page"), integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(groups, 10s, kOneMiB),
         .query = {{"search", always}, {"page", pageRule}, {"per", perRule}},
         .reply = json(kSpriteGroupList)},
        // The key goes out as a path segment as it is; only the editor
        // endpoint holds it to the key pattern.
        {.name = "CacheGetSpriteGroup",
         .params = {textArg("key")},
         .checks = {signedIn(), notEmpty("key", "empty key")},
         .request = getJSONWithLimit(groups + "/{key}", kSpriteTimeout, 32 * kOneMiB),
         .reply = json(kSpriteGroupDetail)},
        {.name = "CacheFetchSpriteGroupFramePng",
         .params = {textArg("key"), integerArg("frame")},
         .checks = {signedIn(), notEmpty("key", "empty key")},
         .request = getRaw(groups + "/{key}/frame/{frame}.png"),
         .reply = pngDataURL()},
        {.name = "CacheSpriteLiveTargets",
         .params = {textArg("key")},
         .checks = {signedIn(), spriteKey()},
         .request = getJSONWithLimit(groups + "/{key}/targets", kSpriteTimeout, 32 * kOneMiB),
         .reply = json(object())},
    };
}

// An accepted key holds only digits and underscores, so it is joined to the path without escaping.
Result<std::string> spriteEditorEndpoint(const StaffEnv& env, std::string_view key) {
    if (env.config.token().empty()) return fail("not signed in");
    if (!isSpriteKey(key)) return fail("invalid sprite key");
    return env.apiURL(std::string(kSpriteGroups) + "/" + std::string(key));
}

// Sends one request for both the editor and the repack operations and returns the reply's JSON
// object. It builds the headers itself and calls the transport directly. Callers check the size
// and form of `body` beforehand; it is moved through to the request, so a large batch is not
// copied.
Result<Json> spriteEditorRequest(const StaffEnv& env, std::string_view method, const std::string& url,
                                 std::string body) {
    // One copy of the token serves both the Authorization header and responseError, so the two
    // agree even if the configuration changes during the call.
    const std::string token = env.config.token();
    HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    request.timeout = kSpriteTimeout;
    request.bodyLimit = kSpriteReplyLimit;
    request.errorBodyLimit = kSpriteErrorReplyLimit;
    request.redirects = RedirectPolicy::Follow;
    request.body = std::move(body);
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Accept", "application/json");
    // Servers differ on a body sent with GET: some read it, others leave it
    // in the connection to be taken for the next request. Such a connection
    // is never used again.
    if (request.method == "GET" && !request.body.empty()) request.headers.add("Connection", "close");
    // The callback returns copies, not references, so the values outlive the read; an empty one
    // adds no header.
    auto [deviceHash, installUUID] =
        env.config.read([](const LauncherConfig& c) { return std::pair{c.DeviceHash, c.InstallUUID}; });
    request.headers.add("User-Agent", launcherUserAgent());
    if (!deviceHash.empty()) request.headers.add("X-Device-Hash", deviceHash);
    if (!installUUID.empty()) request.headers.add("X-Install-UUID", installUUID);
    request.headers.add("Authorization", "Bearer " + token);
    // The transport's own mark, set here so that a batch of raw sprites is
    // not copied only to add it.
    request.headers.add("X-Halvo-Client-Release", "1");

    auto response = env.client.transport().roundTrip(request);
    if (!response) return std::unexpected(std::move(response.error()));
    const int status = response->status;
    // Read before the status is judged, because an error reply's text is wanted too; limitFor
    // picks the limit by status.
    auto bytes = readBoundedBody(*response, request.limitFor(status));
    if (status >= 400) {
        // A bad status counts for more than a body that could not be read: responseError then gets
        // an empty text and the read failure beside it.
        std::optional<Error> readFailure;
        if (!bytes) readFailure = bytes.error();
        return std::unexpected(env.client.responseError(status, bytes ? *bytes : std::string{}, readFailure, token));
    }
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto value = parseReply(*bytes);
    if (!value) return std::unexpected(std::move(value.error()));
    // Callers rely on an object: halvoImportRawFolder adds "ignored" by key, which nlohmann would
    // answer with an exception on an array.
    if (!value->is_object()) return fail("invalid JSON reply: not an object");
    return std::move(*value);
}

Result<Json> spriteEditorAction(const StaffEnv& env, std::string_view key, std::string_view action,
                                std::string body) {
    auto endpoint = spriteEditorEndpoint(env, key);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (body.size() > static_cast<std::size_t>(kSpriteBodyLimit)) return fail("sprite request exceeds 32 MiB");
    if (auto object = checkJsonObject(body); !object) return failWrapped("invalid sprite request", object.error());

    // The group's own URL takes the save, while the other actions add a segment. `action` enters
    // the URL only after matching one of the fixed names, and an unknown one is reported only once
    // key and body have passed.
    if (action == "save") return spriteEditorRequest(env, "PUT", *endpoint, std::move(body));
    if (action == "export" || action == "import" || action == "preview" || action == "publish")
        return spriteEditorRequest(env, "POST", *endpoint + "/" + std::string(action), std::move(body));
    if (action == "discard") return spriteEditorRequest(env, "DELETE", *endpoint + "/draft", std::move(body));
    return fail("unsupported sprite operation");
}

namespace {

// Accepts a plain file name with one of four lower-case endings. The last dot splits it: "a.b.png"
// has the stem "a.b" and the ending "png", while ".png" has no stem and is refused.
bool isExportName(std::string_view name) {
    if (name.size() > kMaxExportNameChars) return false;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext != "png" && ext != "json" && ext != "dat" && ext != "zip") return false;
    // No slash is allowed, so the name cannot carry a folder. The ending needs no such test, being
    // one of the four above.
    for (char c : name.substr(0, dot)) {
        const bool allowed = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                             c == '.' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

Result<std::string> saveSpriteExport(const StaffEnv& env, Host* host, const std::string& fileName,
                                     std::string_view base64Data) {
    if (env.config.token().empty()) return fail("not signed in");
    if (!isExportName(fileName)) return fail("invalid export filename");
    // The limit is on the Base64 characters, and is tested before decoding so that no oversized
    // buffer is made.
    if (base64Data.size() > kMaxExportDataChars) return fail("sprite export exceeds 64 MiB");
    auto bytes = decodeBase64(base64Data);
    if (!bytes) return fail("invalid export data");
    if (host == nullptr) return fail("no window context");

    SaveDialogOptions options;
    options.title = "Save exported file";
    options.defaultFilename = fileName;
    auto path = host->saveFileDialog(options);
    if (!path) return std::unexpected(path.error());
    // An empty path means that the dialog was cancelled; the answer is then an empty string, not
    // an error.
    if (path->empty()) return std::string{};
    if (auto written = writeLauncherFile(*path, *bytes); !written) return std::unexpected(written.error());
    return std::move(*path);
}

// A sprite key starts with 4 or 5, so "repack" in the same place of the path cannot be taken for
// one.
std::string repackBase(const StaffEnv& env) { return env.apiURL(std::string(kSpriteGroups) + "/repack"); }

// Maps an operation to its HTTP method and URL without sending anything. `id` is looked at only by
// "status", "delete" and "abort-import"; the others ignore it, which is why the import passes an
// empty one to them.
Result<RepackEndpoint> halvoRepackEndpoint(const StaffEnv& env, std::string_view operation, std::string_view id) {
    if (env.config.token().empty()) return fail("not signed in");
    const std::string base = repackBase(env);
    // Checks the id before it joins the URL: "abort-import" gives DELETE on base, "/raw/" and the
    // 32 characters, "status" gives GET on base, "/" and the same.
    auto withId = [&](std::string method, std::string prefix) -> Result<RepackEndpoint> {
        if (!isBuildId(id)) return fail("invalid cache build identifier");
        return RepackEndpoint{std::move(method), base + prefix + std::string(id)};
    };
    if (operation == "list") return RepackEndpoint{"GET", base};
    if (operation == "start") return RepackEndpoint{"POST", base};
    if (operation == "status") return withId("GET", "/");
    if (operation == "delete") return withId("DELETE", "/");
    if (operation == "begin-import" || operation == "import-files" || operation == "finish-import")
        return RepackEndpoint{"POST", base + "/" + std::string(operation)};
    if (operation == "abort-import") return withId("DELETE", "/raw/");
    if (operation == "clear-import") return RepackEndpoint{"DELETE", base + "/raw"};
    return fail("unsupported cache repack operation");
}

Result<Json> repackAction(const StaffEnv& env, std::string_view operation, std::string_view id, std::string body) {
    auto endpoint = halvoRepackEndpoint(env, operation, id);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (body.size() > static_cast<std::size_t>(kSpriteBodyLimit)) return fail("raw sprite batch exceeds 32 MiB");
    // An empty body is not valid JSON and fails here, so even operations without data, such as
    // "begin-import", must pass "{}". With "status" and "list" this makes a GET with a body, which
    // spriteEditorRequest sends with "Connection: close". The decoder's reason is dropped, unlike
    // in spriteEditorAction.
    if (!checkJsonObject(body)) return fail("invalid cache repack request");
    return spriteEditorRequest(env, endpoint->method, endpoint->url, std::move(body));
}

}  // namespace halvo::staff
