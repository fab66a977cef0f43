#include "service/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/url.hpp"
#include "service/net_address.hpp"
#include "service/redirect_rule.hpp"

namespace halvo {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutMs = 30'000;
constexpr long kSinkBufferSize = 64 * 1024;

// The receive buffer of a streamed body. Each time libcurl wakes it reads
// whatever the socket holds, up to a hundred buffers, and only then looks
// at a speed limit; with full-size buffers a limited download moves in
// bursts of megabytes (its first few at full speed). Under a limit the
// buffer is 1/400 of a second's bytes, so no burst exceeds a quarter
// second's worth, within libcurl's bounds of 1 KiB and the usual size.
long sinkBufferSize(std::int64_t maxBytesPerSecond) {
    if (maxBytesPerSecond <= 0) return kSinkBufferSize;
    return static_cast<long>(std::clamp<std::int64_t>(maxBytesPerSecond / 400, 1024, kSinkBufferSize));
}

// Go-style operation name in transport failures: "Post", "Get".
std::string opName(std::string_view method) {
    std::string out = toLower(method);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

Error transportError(const HttpRequest& request, std::string_view detail) {
    return Error{fmt::format("{} {}: {}", opName(request.method), quoted(request.url), detail)};
}

std::unexpected<Error> failTransport(const HttpRequest& request, std::string_view detail) {
    return std::unexpected(transportError(request, detail));
}

bool hasControl(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool validFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c <= ' ' || c == ':' || c == 0x7f) return false;
    return true;
}

Result<void> validateRequest(const HttpRequest& request) {
    if (!validFieldName(request.method)) return fail(fmt::format("invalid method {}", quoted(request.method)));
    for (const auto& [name, value] : request.headers.fields()) {
        if (!validFieldName(name)) return fail(fmt::format("invalid header field name {}", quoted(name)));
        if (hasControl(value)) return fail(fmt::format("invalid header field value for {}", quoted(name)));
    }
    auto url = parseUrl(request.url);
    if (!url) return failTransport(request, url.error().message);
    if (url->scheme != "http" && url->scheme != "https")
        return failTransport(request, fmt::format("unsupported protocol scheme {}", quoted(url->scheme)));
    if (url->host.empty()) return failTransport(request, "no host in request URL");
    return {};
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Loopback hosts are never proxied; whatever the environment excludes stays
// excluded.
std::string noProxyList() {
    const char* env = std::getenv("NO_PROXY");
    if (!env || !*env) env = std::getenv("no_proxy");
    std::string list = env ? env : "";
    if (trim(list) == "*") return "*";
    if (!list.empty()) list += ",";
    return list + "localhost,127.0.0.0/8,::1";
}

std::string readWholeFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The system store plus the extra file, as one PEM blob. Empty when there
// is no extra file: libcurl's own defaults then apply unchanged.
std::string caBundle(const std::string& extraFile) {
    if (extraFile.empty()) return {};
    bool ok = false;
    std::string extra = readWholeFile(extraFile, ok);
    if (!ok || extra.empty()) {
        logLine(fmt::format("http: extra CA file {} unreadable; trusting the system store only", quoted(extraFile)));
        return {};
    }
    std::string bundle;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->cainfo) {
        bool systemOk = false;
        bundle = readWholeFile(info->cainfo, systemOk);
        if (!systemOk) bundle.clear();
    }
    bundle += "\n";
    bundle += extra;
    return bundle;
}

}  // namespace

// One request on its way: the current hop's request, what has arrived so
// far, and the caller's promise. Touched only by the transport thread once
// handed over.
struct Transfer {
    HttpRequest request;
    std::promise<Result<HttpResponse>> done;
    std::chrono::steady_clock::time_point deadline{};
    bool hasDeadline = false;
    int redirects = 0;
    // The caller's request carried credentials: every hop of this exchange
    // stays on https, even after a hop to another origin dropped them (a 307
    // carries the caller's body on).
    bool credentialed = false;
    std::string refusedAddress;  // a redirected hop connected to an address that is not public

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    bool headersDone = false;     // the final answer's header block is complete
    bool headersShown = false;    // the caller's onHeaders hook has run
    bool followPending = false;   // this answer is a redirect we will follow
    bool cutAtLimit = false;      // stopped one byte past the caller's limit
    std::optional<Error> sinkError;
    std::uint64_t kept = 0;

    void releaseHandle() {
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
        if (headerList) curl_slist_free_all(headerList);
        headerList = nullptr;
    }
    ~Transfer() { releaseHandle(); }
};

struct CurlTransport::Impl {
    CurlTransportOptions options;
    std::string caBlob;
    std::string noProxy;
    CURLM* multi = nullptr;

    std::mutex mu;
    std::deque<std::unique_ptr<Transfer>> submitted;
    bool closed = false;

    std::list<std::unique_ptr<Transfer>> active;  // transport thread only
    std::jthread thread;

    ~Impl() {
        if (multi) curl_multi_cleanup(multi);
    }

    void run(std::stop_token stop);
    void start(std::unique_ptr<Transfer> t);
    Result<void> setUp(Transfer& t);
    void finished(Transfer* t, CURLcode code);
    void followRedirect(Transfer& t);
    void complete(Transfer* t, Result<HttpResponse> result);

    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static int onConnected(void* user, char* primaryIP, char* localIP, int primaryPort, int localPort);
};

CurlTransport::CurlTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<CurlTransport>> CurlTransport::create(CurlTransportOptions options) {
    static std::once_flag globalInit;
    static CURLcode globalResult = CURLE_OK;
    std::call_once(globalInit, [] { globalResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (globalResult != CURLE_OK)
        return fail(fmt::format("http transport: {}", curl_easy_strerror(globalResult)));

    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    if (!impl->multi) return fail("http transport: curl_multi_init failed");
    curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, options.maxConnectionsPerHost);
    curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, options.maxConnections);
    impl->caBlob = caBundle(options.extraCAFile);
    impl->noProxy = noProxyList();
    impl->options = std::move(options);
    Impl* raw = impl.get();
    impl->thread = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
    return std::unique_ptr<CurlTransport>(new CurlTransport(std::move(impl)));
}

CurlTransport::~CurlTransport() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->closed = true;
    }
    impl_->thread.request_stop();
    curl_multi_wakeup(impl_->multi);
    impl_->thread.join();
}

Result<HttpResponse> CurlTransport::roundTrip(const HttpRequest& request) {
    if (auto valid = validateRequest(request); !valid) return std::unexpected(valid.error());
    auto transfer = std::make_unique<Transfer>();
    transfer->request = request;
    transfer->credentialed = carriesCredentials(request.headers);
    if (request.timeout.count() > 0) {
        transfer->hasDeadline = true;
        transfer->deadline = std::chrono::steady_clock::now() + request.timeout;
    }
    auto answer = transfer->done.get_future();
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->closed) return fail("http transport is shut down");
        impl_->submitted.push_back(std::move(transfer));
    }
    curl_multi_wakeup(impl_->multi);
    return answer.get();
}

void CurlTransport::Impl::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::deque<std::unique_ptr<Transfer>> fresh;
        {
            std::lock_guard lock(mu);
            fresh.swap(submitted);
        }
        for (auto& t : fresh) start(std::move(t));

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, msg->easy_handle);
            finished(t, code);
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // Shutting down: nobody is left waiting.
    std::deque<std::unique_ptr<Transfer>> left;
    {
        std::lock_guard lock(mu);
        left.swap(submitted);
    }
    for (auto& t : left) t->done.set_value(fail("http transport is shut down"));
    for (auto& t : active) {
        if (t->easy) curl_multi_remove_handle(multi, t->easy);
        t->done.set_value(fail("http transport is shut down"));
    }
    active.clear();
}

void CurlTransport::Impl::start(std::unique_ptr<Transfer> t) {
    Transfer* raw = t.get();
    active.push_back(std::move(t));
    if (auto ready = setUp(*raw); !ready) complete(raw, std::unexpected(ready.error()));
}

Result<void> CurlTransport::Impl::setUp(Transfer& t) {
    t.releaseHandle();
    t.response = HttpResponse{};
    t.headersDone = t.followPending = t.cutAtLimit = t.headersShown = false;
    t.sinkError.reset();
    t.refusedAddress.clear();
    t.kept = 0;
    t.errorText[0] = '\0';

    long timeoutMs = 0;
    if (t.hasDeadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return failTransport(t.request, "deadline exceeded while following redirects");
        timeoutMs = static_cast<long>(left.count());
    }

    CURL* e = curl_easy_init();
    if (!e) return failTransport(t.request, "curl_easy_init failed");
    t.easy = e;
    const HttpRequest& r = t.request;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, by policy
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs > 0 ? std::min(timeoutMs, kConnectTimeoutMs) : kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idleConnectionTimeout.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBlob.empty()) {
        curl_blob blob{caBlob.data(), caBlob.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (r.maxBytesPerSecond > 0)
        curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(r.maxBytesPerSecond));
    if (auto stall = effectiveStall(r)) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::int64_t>(stall->minBytesPerSecond, 1)));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(stall->window.count(), 1)));
    }
    // Where a redirect may only lead to public addresses, the address is
    // checked once the connection stands (new or reused), before the request
    // is sent: a name that resolves to a private address is refused too.
    if (t.redirects > 0 && r.redirectTargets == RedirectTargets::PublicHttpsOnly) {
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::onConnected);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    }
    // Streamed bodies (downloads) are large: fewer, bigger chunks cost less.
    if (r.sink) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, sinkBufferSize(r.maxBytesPerSecond));

    if (r.method == "GET" && r.body.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (!r.body.empty() || r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        }
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    // The caller's fields in order; libcurl's own defaults that the caller
    // did not ask for are switched off ("Name:" removes, "Name;" sends empty).
    auto append = [&t](const std::string& line) { t.headerList = curl_slist_append(t.headerList, line.c_str()); };
    for (const auto& [name, value] : r.headers.fields())
        append(value.empty() ? name + ";" : name + ": " + value);
    if (!r.headers.has("Accept")) append("Accept:");
    if (!r.headers.has("Expect")) append("Expect:");
    if (!r.body.empty() && !r.headers.has("Content-Type")) append("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    if (curl_multi_add_handle(multi, e) != CURLM_OK)
        return failTransport(t.request, "curl_multi_add_handle failed");
    return {};
}

size_t CurlTransport::Impl::onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {  // a new answer begins (after 1xx, say)
        t.response.headers = HttpHeaders{};
        t.headersDone = t.followPending = false;
        return length;
    }
    std::string_view text = trim(line);
    if (text.empty()) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            t.response.status = static_cast<int>(status);
            t.followPending = t.request.redirects == RedirectPolicy::Follow && isRedirect(status) &&
                              t.response.headers.has("Location");
            t.headersDone = !t.followPending;
            // A trailer block after a chunked body ends with a blank line
            // too; the hook sees the header block only.
            if (t.headersDone && !t.headersShown && t.request.onHeaders) {
                t.headersShown = true;
                t.response.url = t.request.url;
                if (auto accepted = t.request.onHeaders(t.response); !accepted) {
                    t.sinkError = accepted.error();
                    return 0;
                }
            }
        }
        return length;
    }
    auto colon = text.find(':');
    if (colon != std::string_view::npos)
        t.response.headers.add(std::string(trim(text.substr(0, colon))), std::string(trim(text.substr(colon + 1))));
    return length;
}

int CurlTransport::Impl::onConnected(void* user, char* primaryIP, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    if (isPublicAddress(primaryIP ? primaryIP : "")) return CURL_PREREQFUNC_OK;
    t.refusedAddress = primaryIP ? primaryIP : "";
    return CURL_PREREQFUNC_ABORT;
}

size_t CurlTransport::Impl::onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t.followPending) return length;  // the body of a redirect we follow is dropped

    const std::int64_t limit = t.request.limitFor(t.response.status);
    const std::uint64_t keep = limit < 0 ? 0 : static_cast<std::uint64_t>(limit) + 1;
    const std::uint64_t room = keep > t.kept ? keep - t.kept : 0;
    const size_t take = static_cast<size_t>(std::min<std::uint64_t>(length, room));
    if (take > 0) {
        if (t.request.sink) {
            if (auto accepted = t.request.sink(std::string_view(data, take)); !accepted) {
                t.sinkError = accepted.error();
                return 0;
            }
        } else {
            t.response.body.append(data, take);
        }
        t.kept += take;
    }
    if (take < length) {
        t.cutAtLimit = true;  // enough to tell "too long"; the rest is never read
        return 0;
    }
    return length;
}

void CurlTransport::Impl::finished(Transfer* t, CURLcode code) {
    std::string detail = t->errorText[0] ? std::string(t->errorText) : std::string(curl_easy_strerror(code));
    // libcurl reports both its deadline and its low-speed limit as a time-out;
    // before the deadline it can only be the low-speed limit.
    const bool stalled = code == CURLE_OPERATION_TIMEDOUT && t->request.stall &&
                         (!t->hasDeadline || std::chrono::steady_clock::now() < t->deadline);
    if (stalled) {
        const StallLimit rule = *effectiveStall(t->request);
        detail = fmt::format("stalled: less than {} bytes/s for {} s", rule.minBytesPerSecond, rule.window.count());
    }
    if (!t->refusedAddress.empty()) {
        complete(t, failTransport(t->request, fmt::format("refusing redirect to {}: {} is not a public address",
                                                           quoted(t->request.url), t->refusedAddress)));
    } else if (t->sinkError) {
        t->response.readError = t->sinkError;
        complete(t, std::move(t->response));
    } else if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->cutAtLimit)) {
        if (t->followPending)
            followRedirect(*t);
        else
            complete(t, std::move(t->response));
    } else if (t->headersDone) {
        t->response.readError = Error{"read response body: " + detail, stalled};
        complete(t, std::move(t->response));
    } else {
        Error error = transportError(t->request, detail);
        error.retryable = stalled;
        complete(t, std::unexpected(std::move(error)));
    }
}

// The next hop of a redirect (redirect_rule.hpp has the rule). Either
// starts the next hop or completes the transfer.
void CurlTransport::Impl::followRedirect(Transfer& t) {
    char* target = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target);
    std::string next = target ? target : "";
    if (next.empty()) return complete(&t, std::move(t.response));
    if (++t.redirects > kMaxRedirects) return complete(&t, failTransport(t.request, "stopped after 10 redirects"));
    auto hop = redirectedRequest(t.request, t.response.status, next, t.credentialed);
    if (!hop) return complete(&t, failTransport(t.request, hop.error().message));
    t.request = std::move(*hop);
    if (auto ready = setUp(t); !ready) complete(&t, std::unexpected(ready.error()));
}

void CurlTransport::Impl::complete(Transfer* t, Result<HttpResponse> result) {
    t->releaseHandle();
    if (result) result->url = t->request.url;
    t->done.set_value(std::move(result));
    active.remove_if([t](const std::unique_ptr<Transfer>& p) { return p.get() == t; });
}

}  // namespace halvo
