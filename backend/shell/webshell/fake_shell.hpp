// The browser test shell's application context: window operations and
// dialogs are recorded and answered from a script the test sets; events fan
// out to every page subscribed over server-sent events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace halvo {

// One page's event stream. Events wait here until the stream writes them.
class EventSubscriber {
public:
    void push(std::string encoded);
    // The next event text, or nullopt after `timeout` (send a keep-alive) or
    // when closed (`closed()` then says so).
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    void close();
    [[nodiscard]] bool closed() const;

private:
    static constexpr std::size_t kMaxQueued = 10000;  // a stalled page drops old events
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
};

class FakeShell final : public Host {
public:
    // Dialog answers, consumed in order per kind:
    // {"saveFile": ["/tmp/a.txt", ""], "chooseFolder": [...], "message": ["Got it"],
    //  "openURL": ["error text"], "toast": [...], "windowIcon": [...],
    //  "devtools": [...]}; a missing answer means "cancelled" (an empty
    // path / empty button), and for the last four success.
    void setAnswers(const Json& answers);
    // Everything recorded so far: [{"op": "show"}, {"op": "saveFileDialog", ...}, ...].
    [[nodiscard]] Json record() const;
    void clearRecord();

    std::shared_ptr<EventSubscriber> subscribe();
    void closeSubscribers();

    void emit(const std::string& name, const Json& payload) override;
    void emitText(const std::string& name, const JsonText& payload) override;
    void showWindow() override;
    void hideWindow() override;
    void restoreWindow() override;
    void setAlwaysOnTop(bool onTop) override;
    void minimiseWindow() override;
    void toggleMaximiseWindow() override;
    void quit() override;
    Result<std::string> saveFileDialog(const SaveDialogOptions& options) override;
    Result<std::string> chooseFolderDialog(const FolderDialogOptions& options) override;
    Result<std::string> messageDialog(const MessageDialogOptions& options) override;
    Result<void> openURL(const std::string& url) override;
    Result<void> setClipboardText(const std::string& text) override;
    void notify(const std::string& title, const std::string& body) override;
    Result<void> toast(const std::string& title, const std::string& body, const std::string& imagePath) override;
    void setWindowIcon(const std::string& pngPath, std::function<void(Result<void>)> done) override;
    Result<void> openDeveloperTools() override;

private:
    void note(Json entry);
    void publish(std::string encoded);
    std::string nextAnswer(const char* kind);

    mutable std::mutex mu_;
    Json record_ = Json::array();
    Json answers_ = Json::object();
    std::vector<std::weak_ptr<EventSubscriber>> subscribers_;
};

}  // namespace halvo
