// An application context that only records the events it is sent (with the
// moment each arrived) and the notifications it is asked to show; every
// other operation is a harmless no-op.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host.hpp"

namespace halvo::test {

// The payload is copied in, so a test can look at it after the sender's own object has changed or
// gone.
struct RecordedEvent {
    std::string name;
    Json payload;
    std::chrono::steady_clock::time_point at;
};

// Events and notes can arrive on any thread while the test reads them, so both lists are touched
// only under the one mutex.
class RecordingShell : public Host {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mu_);
        // The time is taken while the lock is held, so along the list the moments never run
        // backwards.
        events_.push_back({name, payload, std::chrono::steady_clock::now()});
    }
    // Returns a copy, so the caller can walk it while other threads go on emitting.
    [[nodiscard]] std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Forgets the events only; recorded notes stay.
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

    void showWindow() override {}
    void hideWindow() override {}
    void restoreWindow() override {}
    void setAlwaysOnTop(bool) override {}
    void minimiseWindow() override {}
    void toggleMaximiseWindow() override {}
    void quit() override {}
    // The dialogs succeed with an empty string, so code under test gets an answer without waiting
    // for a person.
    Result<std::string> saveFileDialog(const SaveDialogOptions&) override { return std::string(); }
    Result<std::string> chooseFolderDialog(const FolderDialogOptions&) override { return std::string(); }
    Result<std::string> messageDialog(const MessageDialogOptions&) override { return std::string(); }
    Result<void> openURL(const std::string&) override { return {}; }
    Result<void> setClipboardText(const std::string&) override { return {}; }
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mu_);
        notes_.emplace_back(title, body);
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> notes() const {
        std::lock_guard lock(mu_);
        return notes_;
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mu_;
    std::vector<RecordedEvent> events_;
    std::vector<std::pair<std::string, std::string>> notes_;
};

}  // namespace halvo::test
