/*
 * Stands in for a real window in browser tests: window and dialog calls are appended to a JSON
 * record, and those with a scripted outcome take it from the answers the test set. Events take
 * another path: they are encoded once, copied into a queue for each live subscriber, and pulled
 * out by the thread that writes that page's stream. The shell holds subscribers weakly, so a
 * subscription ends when its stream lets go. One mutex guards the shell's record, answers and
 * subscriber list, and each queue has its own.
 */
#include "shell/webshell/fake_shell.hpp"

#include "bridge/protocol.hpp"

namespace halvo {

void EventSubscriber::push(std::string encoded) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        // At the limit the oldest event makes room for the new one, so the sender does not wait
        // for a slow page.
        if (queue_.size() >= kMaxQueued) queue_.pop_front();
        queue_.push_back(std::move(encoded));
    }
    cv_.notify_one();
}

std::optional<std::string> EventSubscriber::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping and after each wake-up, so an event already queued
    // returns at once and a spurious wake-up does not end the wait.
    cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    // Closing wins over queued events: those still waiting are not delivered.
    if (closed_ || queue_.empty()) return std::nullopt;
    std::string out = std::move(queue_.front());
    queue_.pop_front();
    return out;
}

void EventSubscriber::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool EventSubscriber::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

void FakeShell::setAnswers(const Json& answers) {
    std::lock_guard lock(mu_);
    // Anything but an object is replaced by an empty one, because nextAnswer looks answers up by
    // key.
    answers_ = answers.is_object() ? answers : Json::object();
}

Json FakeShell::record() const {
    std::lock_guard lock(mu_);
    return record_;
}

void FakeShell::clearRecord() {
    std::lock_guard lock(mu_);
    record_ = Json::array();
}

std::shared_ptr<EventSubscriber> FakeShell::subscribe() {
    auto sub = std::make_shared<EventSubscriber>();
    std::lock_guard lock(mu_);
    // publish merely skips subscribers that are gone; sweeping them here keeps the list from
    // growing with each page reload.
    std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
    subscribers_.push_back(sub);
    return sub;
}

void FakeShell::closeSubscribers() {
    std::lock_guard lock(mu_);
    // The shell's lock is held while each subscriber's is taken. Subscribers never call back into
    // the shell, so the opposite order does not arise.
    for (auto& weak : subscribers_)
        if (auto sub = weak.lock()) sub->close();
}

void FakeShell::note(Json entry) {
    std::lock_guard lock(mu_);
    record_.push_back(std::move(entry));
}

// Takes one answer off the front of the list: ["a", "b"] gives "a", then "b", then an empty
// string. An entry that is not a string is used up too and reads as empty.
std::string FakeShell::nextAnswer(const char* kind) {
    std::lock_guard lock(mu_);
    auto it = answers_.find(kind);
    if (it == answers_.end() || !it->is_array() || it->empty()) return {};
    Json first = it->front();
    it->erase(0);
    return first.is_string() ? first.get<std::string>() : std::string{};
}

void FakeShell::emit(const std::string& name, const Json& payload) { publish(encodeBridgeEvent(name, payload)); }

void FakeShell::emitText(const std::string& name, const JsonText& payload) {
    publish(encodeBridgeEvent(name, payload));
}

void FakeShell::publish(std::string encoded) {
    // Strong references are collected under the lock and served after it, so a subscriber stays
    // alive through its push even if its stream ends meanwhile, and the shell's lock is not held
    // during the pushes.
    std::vector<std::shared_ptr<EventSubscriber>> live;
    {
        std::lock_guard lock(mu_);
        for (auto& weak : subscribers_)
            if (auto sub = weak.lock()) live.push_back(std::move(sub));
    }
    for (auto& sub : live) sub->push(encoded);
}

void FakeShell::showWindow() { note({{"op", "show"}}); }
void FakeShell::hideWindow() { note({{"op", "hide"}}); }
void FakeShell::restoreWindow() { note({{"op", "restore"}}); }
void FakeShell::setAlwaysOnTop(bool onTop) { note({{"op", "alwaysOnTop"}, {"value", onTop}}); }
void FakeShell::minimiseWindow() { note({{"op", "minimise"}}); }
void FakeShell::toggleMaximiseWindow() { note({{"op", "toggleMaximise"}}); }
void FakeShell::quit() { note({{"op", "quit"}}); }

Result<std::string> FakeShell::saveFileDialog(const SaveDialogOptions& options) {
    Json filters = Json::array();
    for (const auto& f : options.filters) filters.push_back({{"name", f.displayName}, {"pattern", f.pattern}});
    note({{"op", "saveFileDialog"},
          {"title", options.title},
          {"default_filename", options.defaultFilename},
          {"filters", filters}});
    // An empty answer is still a successful result; it is how a cancelled dialog looks to the
    // caller.
    return nextAnswer("saveFile");
}

Result<std::string> FakeShell::chooseFolderDialog(const FolderDialogOptions& options) {
    note({{"op", "chooseFolderDialog"}, {"title", options.title}});
    return nextAnswer("chooseFolder");
}

Result<std::string> FakeShell::messageDialog(const MessageDialogOptions& options) {
    note({{"op", "messageDialog"}, {"title", options.title}, {"message", options.message}, {"buttons", options.buttons}});
    return nextAnswer("message");
}

Result<void> FakeShell::openURL(const std::string& url) {
    note({{"op", "openURL"}, {"url", url}});
    // Here the scripted answer is an error text, so an empty or missing one means success.
    if (std::string error = nextAnswer("openURL"); !error.empty()) return fail(error);
    return {};
}

Result<void> FakeShell::setClipboardText(const std::string& text) {
    note({{"op", "clipboard"}, {"text", text}});
    return {};
}

void FakeShell::notify(const std::string& title, const std::string& body) {
    note({{"op", "notify"}, {"title", title}, {"body", body}});
}

Result<void> FakeShell::toast(const std::string& title, const std::string& body, const std::string& imagePath) {
    note({{"op", "toast"}, {"title", title}, {"body", body}, {"image", imagePath}});
    if (std::string error = nextAnswer("toast"); !error.empty()) return fail(error);
    return {};
}

void FakeShell::setWindowIcon(const std::string& pngPath, std::function<void(Result<void>)> done) {
    note({{"op", "windowIcon"}, {"path", pngPath}});
    std::string error = nextAnswer("windowIcon");
    // The callback runs before this method returns, on the caller's thread and with no lock held,
    // so it may call the shell again.
    done(error.empty() ? Result<void>{} : fail(error));
}

Result<void> FakeShell::openDeveloperTools() {
    note({{"op", "devtools"}});
    if (std::string error = nextAnswer("devtools"); !error.empty()) return fail(error);
    return {};
}

}  // namespace halvo
