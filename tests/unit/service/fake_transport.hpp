// A scripted transport for tests above the wire: it records every request
// and answers from a function the test sets (by default an empty 200).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "service/http_transport.hpp"

namespace halvo::test {

// An answer with a status and a body.
inline HttpResponse reply(int status, std::string body = {}) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

class FakeTransport final : public HttpTransport {
public:
    using Handler = std::function<Result<HttpResponse>(const HttpRequest&)>;

    Result<HttpResponse> roundTrip(const HttpRequest& request) override {
        Handler handler;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(request);
            handler = handler_;
        }
        Result<HttpResponse> answer = handler ? handler(request) : reply(200);
        if (answer && answer->url.empty()) answer->url = request.url;
        return answer;
    }

    void answer(Handler handler) {
        std::lock_guard lock(mu_);
        handler_ = std::move(handler);
    }
    // Every request answered with this status and body.
    void answer(int status, std::string body) {
        answer([status, body](const HttpRequest&) -> Result<HttpResponse> {
            return reply(status, body);
        });
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::size_t count() const {
        std::lock_guard lock(mu_);
        return requests_.size();
    }
    HttpRequest last() const {
        std::lock_guard lock(mu_);
        return requests_.back();
    }

private:
    mutable std::mutex mu_;
    Handler handler_;
    std::vector<HttpRequest> requests_;
};

}  // namespace halvo::test
