// The installed client: first install, upgrades and refused transitions,
// recovery from the recovery copy and from a swap cut short at any step,
// the client's own version, and the install-folder clean-up.
#include "release/client_install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "release/runtime.hpp"
#include "release_fixture.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::Report;
using test::SignedClient;
using test::writeFile;

// Gives the tests three views of an install: ensure runs the whole check and records its progress,
// installed verifies again what is on disk, and workingFolders shows what a run left behind.
class ClientInstall : public test::ReleaseFixture {
protected:
    fs::path root() const { return home.root(); }
    fs::path jar() const { return root() / "Halvo.jar"; }

    // Clears the old reports first, so front and back belong to the latest call. A null
    // announcement stands for a service that supplied no release metadata.
    Result<InstalledClient> ensure(const LauncherPayloadFull* announcement) {
        reports.clear();
        return ensureClient(env, root(), jar(), announcement, [this](std::string_view t, std::string_view d, int p) {
            // The views are copied into strings because the text behind them need not outlive the
            // callback.
            reports.push_back({std::string(t), std::string(d), p});
        });
    }
    Result<InstalledClient> ensure(const SignedClient& announced) {
        // Held in a local so that the pointer stays valid for the whole call.
        LauncherPayloadFull a = announce(announced);
        return ensure(&a);
    }
    // The installed bundle's version, or the error that it does not verify.
    std::string installed() {
        auto bundle = readTrustedClientBundle(env, root());
        return bundle ? bundle->release.Manifest.Version : "unverified: " + bundle.error().message;
    }
    // Skips client-recovery, which is meant to stay, so an empty list means no staging or rollback
    // folder was left. Plain files are not seen. Iteration order is unspecified, so comparing
    // exact lists works only while at most one folder is expected.
    std::vector<std::string> workingFolders() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root()))
            if (e.is_directory() && e.path().filename() != "client-recovery") out.push_back(e.path().filename());
        return out;
    }
    std::string log() const { return readFile(root() / "launcher.log"); }

    std::vector<Report> reports;
};

TEST_F(ClientInstall, InstallsFromNothingAndThenKeepsTheSameRelease) {
    SignedClient c = signedClient("1.2.3.4");
    publish(c);
    auto first = ensure(c);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(installed(), "1.2.3.4");
    EXPECT_EQ(readFile(root() / "version.txt"), "1.2.3.4");
    EXPECT_EQ(reports.front(), (Report{"Installing client", "Checking protected package seed", 0}));
    EXPECT_EQ(reports.back(), (Report{"Halvo.jar", "Ready · verified v1.2.3.4", 100}));
    EXPECT_TRUE(workingFolders().empty());
    EXPECT_EQ(requestsFor("/Halvo.jar"), 1);

    // The announced release is already in place, so the single ready report is all this call
    // produces.
    auto again = ensure(c);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(requestsFor("/Halvo.jar"), 1);  // nothing downloaded
    EXPECT_EQ(reports, (std::vector<Report>{{"Halvo.jar", "Ready · verified v1.2.3.4", 100}}));
}

TEST_F(ClientInstall, UpgradesInNumericOrderAndKeepsTheOldBundleAsRecoveryCopy) {
    SignedClient old = signedClient("1.2.3.9");
    SignedClient next = signedClient("1.2.3.10");
    publish(old);
    publish(next);
    ASSERT_TRUE(ensure(old));
    auto upgraded = ensure(next);
    ASSERT_TRUE(upgraded) << upgraded.error().message;
    EXPECT_EQ(installed(), "1.2.3.10");
    EXPECT_EQ(reports.front(), (Report{"Update available", "v1.2.3.9 → v1.2.3.10", 0}));
    EXPECT_EQ(reports.back(), (Report{"Halvo.jar", "Ready · verified v1.2.3.10", 100}));
    // The copy must verify as a bundle by itself, since a later restore has to work from it
    // without the service.
    auto recovery = readTrustedClientBundle(env, root() / "client-recovery");
    ASSERT_TRUE(recovery) << recovery.error().message;
    EXPECT_EQ(recovery->release.Manifest.Version, "1.2.3.9");
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(ClientInstall, RefusesRollbacksAmbiguousVersionsAndChangedBytes) {
    SignedClient current = signedClient("1.2.3.9");
    publish(current);
    ASSERT_TRUE(ensure(current));
    struct Case {
        SignedClient announced;
        std::string message;
    };
    const std::vector<Case> cases = {
        {signedClient("1.2.3.8"), "signed client rollback refused: v1.2.3.9 -> v1.2.3.8"},
        {signedClient("1.2.3.09"), "signed client release uses an ambiguous numeric version"},
        {signedClient("1.2.3.9", {}, "rebuilt bytes"), "immutable signed client version changed bytes"},
        {signedClient("1.2.3.9", [](Json& m) { m["released_at"] = "2026-12-02T10:00:00Z"; }),
         "immutable signed client version changed bytes"},
    };
    for (const auto& c : cases) {
        publish(c.announced);
        auto result = ensure(c.announced);
        ASSERT_FALSE(result) << c.announced.version;
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(installed(), "1.2.3.9");
        // Publishes the installed release again, so the next case starts from the same served
        // files.
        publish(current);
    }
    // Still the one download of the first install: the refusals come before any jar is fetched.
    EXPECT_EQ(requestsFor("/Halvo.jar"), 1);
}

// Without a verified bundle (the jar purged or damaged, the recovery copy
// gone) an older signed release is still refused: the floor is the highest
// version ever verified here, not the bundle that happens to be there.
TEST_F(ClientInstall, AnOlderReleaseIsRefusedEvenWithoutAVerifiedBundle) {
    SignedClient current = signedClient("1.2.3.9");
    publish(current);
    ASSERT_TRUE(ensure(current));
    // Lies beside the bundle and not in it, so it survives the loss of both the jar and the
    // recovery copy in the loop below.
    EXPECT_EQ(readFile(root() / "client-version-floor.txt"), "1.2.3.9");
    for (const char* loss : {"purged jar", "damaged jar"}) {
        // With a recovery copy in place the lost jar could be restored from it, and the floor
        // would not be what decides. Removing a folder that does not exist is no error.
        fs::remove_all(root() / "client-recovery");
        if (std::string_view(loss) == "purged jar") fs::remove(jar());
        else writeFile(jar(), "damaged");
        SignedClient older = signedClient("1.2.3.8");
        publish(older);
        auto result = ensure(older);
        ASSERT_FALSE(result) << loss;
        EXPECT_EQ(result.error().message, "signed client rollback refused: v1.2.3.9 -> v1.2.3.8") << loss;
        publish(current);
        ASSERT_TRUE(ensure(current)) << loss;  // the same version installs again
        EXPECT_EQ(installed(), "1.2.3.9") << loss;
    }
}

TEST_F(ClientInstall, WithoutAnyVerifiedClientTheFailureIsReturned) {
    // Neither an announcement nor anything on disk: the message joins the missing client with the
    // reason why no release could be fetched.
    auto result = ensure(nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no verified Halvo client is available: launcher API release metadata is unavailable");

    SignedClient c = signedClient("1.2.3.4");
    publish(c);
    // The same length as the real jar, so the size check passes and the hash has to catch the
    // change.
    serve(c.base() + "Halvo.jar", std::string(c.jar.size(), 'x'));
    EXPECT_EQ(ensure(c).error().message, "downloaded artifact SHA-256 mismatch");
    EXPECT_FALSE(fs::exists(jar()));
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(ClientInstall, RefusesAJarPathOutsideTheInstallRootBeforeTouchingAnything) {
    SignedClient c = signedClient("1.2.3.4");
    LauncherPayloadFull a = announce(c);
    auto result = ensureClient(env, root(), root() / "sub" / "Halvo.jar", &a, {});
    EXPECT_EQ(result.error().message, "client path is outside the canonical Halvo install bundle");
    // Not even the root folder has been created and no request was sent, so the path is checked
    // ahead of both.
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_TRUE(wire.requests().empty());
    // The dot disappears when the path is normalised, so this names the accepted jar and the call
    // gets as far as the missing client.
    EXPECT_TRUE(ensureClient(env, root(), root() / "." / "Halvo.jar", nullptr, {}).error().message.starts_with(
        "no verified Halvo client is available"));
}

TEST_F(ClientInstall, RestoresTheRecoveryCopyBeforeAskingTheService) {
    SignedClient old = signedClient("1.2.3.4");
    SignedClient next = signedClient("1.2.3.5");
    publish(old);
    publish(next);
    ASSERT_TRUE(ensure(old));
    ASSERT_TRUE(ensure(next));
    fs::remove(jar());
    const auto before = wire.requests().size();

    auto result = ensure(nullptr);  // the service is out of reach
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(installed(), "1.2.3.4");
    // An unchanged request count shows that the restore worked from disk alone.
    EXPECT_EQ(wire.requests().size(), before);
    EXPECT_NE(log().find("signed release refresh unavailable; using last verified client: launcher API release "
                         "metadata is unavailable"),
              std::string::npos);
    EXPECT_EQ(reports.back(), (Report{"Halvo.jar", "Ready · verified v1.2.3.4", 100}));
}

TEST_F(ClientInstall, AFailedUpdateKeepsTheVerifiedClient) {
    SignedClient old = signedClient("1.2.3.4");
    SignedClient next = signedClient("1.2.3.5");
    publish(old);
    publish(next);
    ASSERT_TRUE(ensure(old));
    // Everything else of the new release stays available; one missing signature is enough to give
    // up the update, yet the call still succeeds with the old client.
    serve(next.base() + "Halvo.jar.ed25519", "", 503);
    auto result = ensure(next);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(installed(), "1.2.3.4");
    EXPECT_NE(log().find("signed client update failed; retaining last verified client: download client signature: "
                         "release metadata returned HTTP 503"),
              std::string::npos);
    // The row names the version that is installed and that the update was refused.
    EXPECT_EQ(result->version, "1.2.3.4");
    EXPECT_EQ(result->updateRefused, "download client signature: release metadata returned HTTP 503");
    LauncherPayloadFull announced = announce(next);
    // The announcement is the same in all three calls, so the change from refused to ready comes
    // from the result that is passed in.
    EXPECT_EQ(clientReadyText(*result, &announced), "Ready · v1.2.3.4 · update to v1.2.3.5 refused");
    EXPECT_EQ(clientReadyText(*ensure(next), &announced), "Ready · v1.2.3.4 · update to v1.2.3.5 refused");
    // A refused update is not marked as failed for good. Once the signature is served, the next
    // check installs it.
    serve(next.base() + "Halvo.jar.ed25519", next.jarSignature);
    EXPECT_EQ(clientReadyText(*ensure(next), &announced), "Ready · v1.2.3.5");
    EXPECT_TRUE(workingFolders().empty());
}

TEST_F(ClientInstall, AFinalCheckThatFailsPutsThePreviousBundleBack) {
    SignedClient old = signedClient("1.2.3.4");
    SignedClient next = signedClient("1.2.3.5");
    // Bundles are placed on disk directly, so the swap is exercised without the download path.
    placeBundle(root(), old);
    placeBundle(home.path() / "source", next);
    // The new jar is damaged right after the last move, before the check.
    setClientSwapStepHookForTesting([&](int step) {
        if (step == 8) writeFile(jar(), "damaged");
    });
    auto result = installTrustedClientBundle(env, home.path() / "source", root());
    // The hook stays set beyond the call and captures this test object, so it is cleared at once;
    // otherwise the second install below would have its jar damaged too.
    setClientSwapStepHookForTesting({});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("verify installed client bundle: ")) << result.error().message;
    EXPECT_EQ(installed(), "1.2.3.4");
    auto recovery = readTrustedClientBundle(env, root() / "client-recovery");
    EXPECT_TRUE(recovery);
    ASSERT_TRUE(fs::is_directory(root() / ".client-release-rollback"));
    // Empty because the old files have been moved back to the root; only the folder itself
    // remains.
    EXPECT_TRUE(fs::is_empty(root() / ".client-release-rollback"));

    // The next install clears the leftover folder at its recovery step.
    placeBundle(home.path() / "source2", next);
    // Uses a fresh source folder, since an install moves the bundle out of its source and the
    // first attempt has already done so.
    ASSERT_TRUE(installTrustedClientBundle(env, home.path() / "source2", root()));
    EXPECT_EQ(installed(), "1.2.3.5");
    EXPECT_FALSE(fs::exists(root() / ".client-release-rollback"));
}

// The process installing a new bundle dies after each step of the swap; the
// next ensureClient always ends with one verified bundle, the previous or
// the new one, never a mix.
TEST_F(ClientInstall, ASwapCutShortAtAnyStepIsResolvedByTheNextCheck) {
    SignedClient old = signedClient("1.2.3.4");
    SignedClient next = signedClient("1.2.3.5");
    for (int step = 1; step <= 8; ++step) {
        SCOPED_TRACE(step);
        // Each round starts from a complete old bundle, so the outcome depends on the interrupted
        // step alone.
        fs::remove_all(root());
        placeBundle(root(), old);
        placeBundle(home.path() / "source", next);
        // The swap runs in a child because it has to end in the middle. _exit skips destructors
        // and exit handlers, so no clean-up code in the installer gets to tidy the half-done
        // state.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setClientSwapStepHookForTesting([step](int done) {
                // Exit code 0 says that the chosen step was reached. Code 3 means the swap
                // returned without stopping there, and the parent treats that as a failure.
                if (done == step) _exit(0);
            });
            (void)installTrustedClientBundle(env, home.path() / "source", root());
            _exit(3);  // not reached: the swap has eight steps
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Must hold after every step, the first included, so the next check finds the folder
        // wherever the swap stopped.
        ASSERT_TRUE(fs::exists(root() / ".client-release-rollback"));

        // No announcement is passed, so the result can come only from what the child left on disk.
        auto result = ensure(nullptr);
        ASSERT_TRUE(result) << result.error().message;
        // Only after the last move does the new bundle verify as a whole.
        EXPECT_EQ(installed(), step == 8 ? "1.2.3.5" : "1.2.3.4");
        // A finished swap leaves its rollback folder for the next install.
        EXPECT_EQ(workingFolders(), step == 8 ? std::vector<std::string>{".client-release-rollback"}
                                              : std::vector<std::string>{});
        // After an early stop part of the new bundle is still here; it must not mix with the one
        // placed in the next round.
        fs::remove_all(home.path() / "source");
    }
}

// A swap cut short while the jar was damaged or purged leaves a previous
// bundle that cannot be rebuilt: the next verified install discards it
// instead of refusing every install until someone deletes a hidden folder.
TEST_F(ClientInstall, ARollbackThatCannotBeRebuiltIsDiscardedByTheNextInstall) {
    SignedClient old = signedClient("1.2.3.4");
    SignedClient next = signedClient("1.2.3.5");
    for (const char* state : {"purged jar", "damaged jar", "rollback is a file"}) {
        fs::remove_all(root());
        fs::create_directories(root());
        fs::remove_all(home.path() / "source");
        placeBundle(home.path() / "source", next);  // the install moves it in
        placeBundle(root(), old);
        const std::string_view name = state;
        if (name == "rollback is a file") {
            // The old bundle in the root is whole in this state; only the name of the rollback
            // folder is taken, by a plain file.
            writeFile(root() / ".client-release-rollback", "");
        } else {
            fs::create_directory(root() / ".client-release-rollback");
            // Imitates a swap stopped after the signature was set aside but before the jar was.
            // With the jar then lost or damaged, the pieces in the two places no longer add up to
            // a bundle that verifies.
            fs::rename(root() / "Halvo.jar.ed25519", root() / ".client-release-rollback" / "Halvo.jar.ed25519");
            if (name == "purged jar") fs::remove(root() / "Halvo.jar");  // gone from both places
            else writeFile(root() / "Halvo.jar", "damaged");
        }
        auto result = installTrustedClientBundle(env, home.path() / "source", root());
        ASSERT_TRUE(result) << state << ": " << result.error().message;
        EXPECT_EQ(installed(), "1.2.3.5") << state;
        EXPECT_TRUE(workingFolders().empty()) << state;
        // workingFolders lists folders only, so a plain file left under this name has to be looked
        // for separately.
        EXPECT_FALSE(fs::exists(root() / ".client-release-rollback")) << state;
    }
    // The log lies in the root, which each round deletes at its start, so this line has to come
    // from the last state, the plain file.
    EXPECT_NE(log().find("discarding an interrupted client install that cannot be restored: "), std::string::npos);
}

TEST(ClientVersions, NumericOrderOfReleaseVersions) {
    struct Case {
        const char* a;
        const char* b;
        // Positive when a is newer, negative when it is older, zero when both have the same value,
        // and empty when there is no valid order.
        std::optional<int> order;
    };
    for (const Case& c : {Case{"1.2.3.10", "1.2.3.9", 1}, Case{"1.2.3", "0.0.0.1", -1}, Case{"1.02.3.4", "1.2.3.4", 0},
                          Case{"99999999999999999999.1", "99999999999999999998.9", 1}, Case{"0.0.0.1", "0.0.0.1", 0},
                          Case{"0.0", "1", std::nullopt}, Case{"", "1", std::nullopt}, Case{"1..2", "1", std::nullopt},
                          Case{"1.-2", "1", std::nullopt}, Case{"+1", "1", std::nullopt}, Case{"1.2a", "1", std::nullopt},
                          Case{"1.٣", "1", std::nullopt}, Case{"1.", "1", std::nullopt}})
        EXPECT_EQ(compareClientReleaseVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST_F(ClientInstall, ReadsTheClientVersionFromVersionFileOrJar) {
    fs::create_directories(root());
    // Neither source exists yet; an unknown version is an empty string and not an error.
    EXPECT_EQ(readLocalClientVersion(root()), "");
    writeFile(jar(), test::makeJar(home.path() / "j.jar", "2.0.0.1"));
    EXPECT_EQ(readLocalClientVersion(root()), "2.0.0.1");
    // A version file holding only blanks counts as absent, so the jar still answers.
    writeFile(root() / "version.txt", " \n");
    EXPECT_EQ(readLocalClientVersion(root()), "2.0.0.1");
    saveLocalClientVersion(root(), "2.0.0.2");
    EXPECT_EQ(readFile(root() / "version.txt"), "2.0.0.2");
    EXPECT_EQ(readLocalClientVersion(root()), "2.0.0.2");

    // A damaged jar and a missing one give the same empty answer, so callers cannot tell them
    // apart by it.
    writeFile(jar(), "not a zip");
    EXPECT_EQ(readJarImplementationVersion(jar()), "");
    EXPECT_EQ(readJarImplementationVersion(root() / "missing.jar"), "");
}

TEST_F(ClientInstall, CleanupRemovesStaleEntriesOnly) {
    fs::create_directories(root() / "jdk-21-jre" / "bin");
    writeFile(root() / "Halvo-v1.0.jar", "old");
    writeFile(root() / "notes.tmp", "tmp");
    SignedClient c = signedClient("1.2.3.4");
    placeBundle(root(), c);
    fs::create_directories(root() / "client-recovery");
    fs::create_directories(root() / "jre" / "bin");
    // Begins like the jar but must not be taken for a stale version of it; the count of 3 below
    // leaves no room for it.
    writeFile(root() / "Halvo.jar.keep", "");

    std::vector<Report> seen;
    int removed = cleanupInstallDir(root(), [&](std::string_view t, std::string_view d, int p) {
        seen.push_back({std::string(t), std::string(d), p});
    });
    EXPECT_EQ(removed, 3);
    // The number is the share finished before each removal, rounded down: with three entries 0,
    // 100/3 = 33 and 200/3 = 66. The total must therefore be known before the first removal. Names
    // come in byte order, so the capital H precedes j and n.
    EXPECT_EQ(seen, (std::vector<Report>{{"cleanup", "Scanning install directory", 0},
                                         {"cleanup", "Removing Halvo-v1.0.jar (old versioned JAR)", 0},
                                         {"cleanup", "Removing jdk-21-jre/ (orphan JRE)", 33},
                                         {"cleanup", "Removing notes.tmp", 66}}));
    EXPECT_FALSE(fs::exists(root() / "jdk-21-jre"));
    EXPECT_FALSE(fs::exists(root() / "notes.tmp"));
    EXPECT_EQ(installed(), "1.2.3.4");
    EXPECT_TRUE(fs::exists(root() / "client-recovery"));
    EXPECT_TRUE(fs::exists(root() / "jre"));
    // A folder that does not exist counts as nothing to remove, and an empty callback is accepted.
    EXPECT_EQ(cleanupInstallDir(home.path() / "nowhere", {}), 0);
}

TEST_F(ClientInstall, CleanupLeavesTheRuntimeInstallersWorkAlone) {
    fs::create_directories(root() / "jdk-17-jre");
    writeFile(root() / "jre-linux-x64.zip", "partial");
    writeFile(root() / "a.bak", "");
    {
        // The installer is running: its archive and folder are in use.
        std::lock_guard installing(runtimeInstallLock());
        int found = 0;
        // Runs on a second thread, so the lock is held by someone else, as during a real install.
        // The join happens while the guard is still alive, so a clean-up that waited for the lock
        // would hang here.
        std::thread([&] { found = cleanupInstallDir(root(), {}); }).join();
        // Counts the entries found, not those removed: a.bak goes, the archive and the runtime
        // folder stay, and the result is still 3.
        EXPECT_EQ(found, 3);
    }
    EXPECT_TRUE(fs::exists(root() / "jdk-17-jre"));
    EXPECT_TRUE(fs::exists(root() / "jre-linux-x64.zip"));
    EXPECT_FALSE(fs::exists(root() / "a.bak"));
    // With the lock free the two spared entries are removed; a.bak is already gone, hence 2.
    EXPECT_EQ(cleanupInstallDir(root(), {}), 2);
    EXPECT_FALSE(fs::exists(root() / "jdk-17-jre"));
    EXPECT_FALSE(fs::exists(root() / "jre-linux-x64.zip"));
}

}  // namespace
}  // namespace halvo
