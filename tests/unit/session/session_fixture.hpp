// What the game session tests share: signed releases and a scripted service
// (from the release tests), a context that records events, a crash-report
// recorder, and a stand-in "java": a shell script that writes its working
// folder and arguments to a file and then exits with a chosen code, or
// sleeps until it is killed.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../release/release_fixture.hpp"
#include "session/game_session.hpp"
#include "support/recording_shell.hpp"

namespace halvo::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each report the crash hook received.
class CrashRecorder {
public:
    void record(int code, std::chrono::system_clock::time_point started) {
        std::lock_guard lock(mu_);
        reports_.emplace_back(code, started);
        changed_.notify_all();
    }
    // Waits up to 10 s for at least `n` reports.
    std::vector<std::pair<int, std::chrono::system_clock::time_point>> waitFor(std::size_t n) {
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, 10s, [&] { return reports_.size() >= n; });
        return reports_;
    }
    std::size_t count() {
        std::lock_guard lock(mu_);
        return reports_.size();
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::pair<int, std::chrono::system_clock::time_point>> reports_;
};

// How the stand-in client ends: with `exitCode`, or (kSleepUntilKilled)
// only when it is killed.
inline constexpr int kSleepUntilKilled = -1;

class SessionFixture : public ReleaseFixture {
protected:
    void SetUp() override {
        ReleaseFixture::SetUp();
        slot.set(&shell);
        hooks.ipcEndpoint = [this] { return endpoint; };
        hooks.reportJVMCrash = [this](int code, std::chrono::system_clock::time_point started) {
            crashes.record(code, started);
        };
    }

    // No stand-in client outlives its test.
    void TearDown() override {
        if (session_ && session_->IsGameRunning()) stopAndWait();
    }

    // Kills the running stand-in and waits for its end and for the crash
    // report the kill files, so the recorder never outlives a report.
    void stopAndWait() {
        const std::size_t reports = crashes.count();
        shell.clear();
        ASSERT_TRUE(session().stopGame());
        ASSERT_TRUE(waitForEvent("game:stopped"));
        ASSERT_EQ(crashes.waitFor(reports + 1).size(), reports + 1);
    }

    fs::path root() const { return home.root(); }
    fs::path argsFile() const { return home.path() / "java-args.txt"; }
    std::string log() const { return readFile(root() / "launcher.log"); }

    // Made on first use, so a test can change `env` and `hooks` before.
    GameSession& session() {
        if (!session_) session_ = std::make_unique<GameSession>(env, config, slot, SessionPaths::standard(), hooks);
        return *session_;
    }

    // A runtime folder whose "java" is the stand-in.
    void installJava(const fs::path& runtimeDir, int exitCode = 0) {
        std::string script = fmt::format(
            "#!/bin/sh\n"
            "{{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }} > '{0}.tmp'\n"
            "mv '{0}.tmp' '{0}'\n",
            argsFile().string());
        script += exitCode == kSleepUntilKilled ? "exec sleep 60\n" : fmt::format("exit {}\n", exitCode);
        writeFile(runtimeDir / "bin" / "java", script);
        fs::permissions(runtimeDir / "bin" / "java", fs::perms::owner_all);
        writeFile(runtimeDir / "lib" / "jvm.cfg", "-server KNOWN\n");
    }

    // A verified client in the install root; returns the release.
    SignedClient installClient(const std::string& version = "1.2.3.4") {
        SignedClient c = signedClient(version);
        placeBundle(root(), c);
        return c;
    }

    // The working folder and the arguments the stand-in received.
    std::vector<std::string> receivedLines() const {
        std::vector<std::string> lines;
        std::string text = readFile(argsFile());
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    std::vector<Json> events(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& e : shell.events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

    // The "loader:progress" payloads of one row, in order.
    std::vector<Json> row(const std::string& loader) const {
        std::vector<Json> out;
        for (const Json& p : events("loader:progress"))
            if (p["loader"] == loader) out.push_back(p);
        return out;
    }

    std::optional<Json> waitForEvent(const std::string& name, std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (auto found = events(name); !found.empty()) return found.back();
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    RecordingShell shell;
    HostSlot slot;
    GameSessionHooks hooks;
    std::optional<std::pair<int, std::string>> endpoint;
    CrashRecorder crashes;
    std::unique_ptr<GameSession> session_;
};

}  // namespace halvo::test
