/*
 * Checks how machine facts become text, and how the device hash is fetched, kept and sent. Fixed
 * strings and a made-up DRM folder pin exact results, while the run on the real machine can check
 * shapes alone. The DeviceTest cases replace the collector with constant facts so the request body
 * can be compared exactly, then follow the hash from the reply into the config and on to the
 * headers of a later request.
 */
#include "service/device.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "service_fixture.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

TEST(DeviceFactsTest, TextShapes) {
    const std::pair<const char*, const char*> versions[] = {
        {"6.1.0-18-amd64", " 6.1 build 0"},
        {"5.15.153.1-microsoft-standard-WSL2", " 5.15 build 153"},
        {"6.8", " 6.8 build 0"},
        {"6.10.12+rpt-rpi-v8", " 6.10 build 12"},
        {"6", ""},
        {"linux", ""},
        {"", ""},
    };
    for (const auto& [release, text] : versions) EXPECT_EQ(osVersionText(release), text) << release;

    // The first "model name" line wins and its trailing spaces go. Without such a line the name is
    // empty, and cpuText then falls back to the form with "(amd64)".
    EXPECT_EQ(cpuModelName("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz  \n"
                           "processor\t: 1\nmodel name\t: second\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(cpuModelName("processor : 0\nHardware : BCM2835\n"), "");
    EXPECT_EQ(cpuText("Intel(R) Xeon(R)", 8), "Intel(R) Xeon(R) · 8 cores");
    EXPECT_EQ(cpuText("", 4), "4 cores (amd64)");
}

TEST(DeviceFactsTest, ThisMachineGivesTheSameShapes) {
    // Must exist before the facts are collected: the Java expectation below rests on an empty
    // HOME.
    test::TempHome home;
    SystemFingerprint facts = collectSystemFingerprint();
    EXPECT_TRUE(std::regex_match(facts.OS, std::regex(R"(linux/amd64( \d+\.\d+ build \d+)?)"))) << facts.OS;
    EXPECT_TRUE(std::regex_match(facts.CPU, std::regex(R"((.+ · \d+ cores)|(\d+ cores \(amd64\)))"))) << facts.CPU;
    EXPECT_GE(facts.CPUCores, 1);
    // The count inside the text and the separate number have to agree.
    EXPECT_NE(facts.CPU.find(std::to_string(facts.CPUCores) + " cores"), std::string::npos);
    EXPECT_GT(facts.RAMBytes, 0u);
    EXPECT_FALSE(facts.TimeZone.empty());
    EXPECT_EQ(facts.Java, "not installed") << "nothing under the test's HOME";
}

// A DRM class folder as the kernel lays it out: cards with a device link,
// connectors with a status file.
class DrmTree {
public:
    DrmTree() : root_(home_.path() / "drm") {}
    void card(const std::string& name, const std::string& vendor, const std::string& driver) {
        fs::create_directories(root_ / name / "device");
        // An empty vendor or driver leaves its entry out, which is how a card without a bound
        // driver is set up.
        if (!vendor.empty()) test::writeFile(root_ / name / "device" / "vendor", vendor + "\n");
        if (!driver.empty()) {
            fs::create_directories(home_.path() / "drivers" / driver);
            // The driver is a link, and its name is the last part of the link's target.
            fs::create_directory_symlink(home_.path() / "drivers" / driver, root_ / name / "device" / "driver");
        }
    }
    void connector(const std::string& name, const std::string& status) {
        test::writeFile(root_ / name / "status", status + "\n");
    }
    const fs::path& root() const { return root_; }

private:
    // Declared before root_, which is built from its path; members are initialised in declaration
    // order.
    test::TempHome home_;
    fs::path root_;
};

TEST(DeviceFactsTest, DisplayAdaptersComeFromConnectedConnectors) {
    DrmTree drm;
    drm.card("card0", "0x8086", "i915");
    drm.card("card1", "0x10de", "");
    drm.card("card2", "0xabcd", "simpledrm");
    drm.connector("card0-eDP-1", "connected");
    drm.connector("card0-HDMI-A-1", "connected");
    drm.connector("card0-DP-1", "disconnected");
    drm.connector("card1-DP-2", "connected");
    drm.connector("card2-Virtual-1", "unknown");
    fs::create_directories(drm.root() / "renderD128");
    // card0 counts twice for eDP-1 and HDMI-A-1, and its disconnected DP-1 adds nothing. card1 has
    // no driver, so the vendor name stands alone. card2 is left out because its status is
    // "unknown", not "connected".
    EXPECT_EQ(gpuInfoFrom(drm.root()), "Intel (i915); Intel (i915); NVIDIA")
        << "two screens on one adapter name it twice";
    EXPECT_EQ(gpuInfoFrom(drm.root() / "missing"), "");
}

class DeviceTest : public test::ServiceFixture {
protected:
    // The last argument stands in for the real collector; 8589934592 bytes are 8 GiB.
    Device device{client, config, test::kTestEndpoints, [] {
                      return SystemFingerprint{"linux/amd64 6.1 build 0", "not installed", "Chip · 4 cores", 4,
                                               8589934592ULL, "CET"};
                  }};
};

TEST_F(DeviceTest, ObservesOnceAndKeepsTheHash) {
    config.update([](LauncherConfig& c) { c.InstallUUID = "iu"; });
    // A reply without device_hash is a success with an empty value, so the next call asks again.
    route("/api/launcher/observe", 200, R"({"other":1})");
    EXPECT_EQ(device.ObserveDevice().value(), "");
    EXPECT_EQ(config.snapshot().DeviceHash, "") << "an empty reply stores nothing";
    HttpRequest sent = wire.last();
    EXPECT_EQ(sent.body, R"({"install_uuid":"iu","os":"linux/amd64 6.1 build 0","timezone":"CET",)"
                         R"("cpu_model":"Chip · 4 cores","cpu_cores":4,"ram_bytes":8589934592,"launcher_version":"3.10"})");
    // Nobody has signed in yet at this point: observing works without a token and identifies the
    // install by its UUID.
    EXPECT_FALSE(sent.headers.has("Authorization"));
    EXPECT_EQ(sent.headers.get("X-Install-UUID"), "iu");

    route("/api/launcher/observe", 200, R"({"device_hash":"dh-1"})");
    EXPECT_EQ(device.ObserveDevice().value(), "dh-1");
    std::size_t sentSoFar = wire.count();
    EXPECT_EQ(device.ObserveDevice().value(), "dh-1");
    EXPECT_EQ(wire.count(), sentSoFar) << "a stored hash is returned without asking";
    // The hash has to reach the config file on disk, not just the copy in memory.
    EXPECT_NE(test::readFile(configPath()).find("\"device_hash\": \"dh-1\""), std::string::npos);

    // GetAccount sends nothing without a token, so signing in comes first. Its result is ignored
    // because the header it sent is what counts.
    test::ServiceFixture::signedInAs(std::string(40, 't'));
    (void)account.GetAccount();
    EXPECT_EQ(wire.last().headers.get("X-Device-Hash"), "dh-1") << "later requests carry it";
}

TEST_F(DeviceTest, AFailedObservationIsReturnedAndTriedAgainLater) {
    // The body is not JSON, so the message comes from the status alone. The failure is not
    // remembered, and the second call sends a new request.
    route("/api/launcher/observe", 500, "oops");
    EXPECT_EQ(device.ObserveDevice().error().message, "HTTP 500");
    route("/api/launcher/observe", 200, R"({"device_hash":"dh-2"})");
    EXPECT_EQ(device.ObserveDevice().value(), "dh-2");
}

}  // namespace
}  // namespace halvo
