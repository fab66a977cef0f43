/*
 * Checks the paths the launcher derives, for Java by operating system name and for its own files
 * under the home folder. The temporary home lets the expected paths be compared without using the
 * real one.
 */
#include "state/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

TEST(JavaRelativePath, FollowsTheOperatingSystemLayout) {
    struct Case {
        const char* os;
        fs::path expected;
    };
    const Case cases[] = {
        {"windows", fs::path("bin") / "javaw.exe"},
        {"darwin", fs::path("Contents") / "Home" / "bin" / "java"},
        {"linux", fs::path("bin") / "java"},
        {"freebsd", fs::path("bin") / "java"},
    };
    for (const auto& c : cases) EXPECT_EQ(javaRelativePath(c.os), c.expected) << c.os;
}

TEST(InstallPaths, FollowHomeOnEveryCallWithoutTouchingDisk) {
    test::TempHome home;
    EXPECT_EQ(launcherTokenPath(), home.path() / "Halvo" / "security" / "launcher-authorization.halvo");
    EXPECT_EQ(javaBinPath(), home.path() / "Halvo" / "jre" / "bin" / "java");
    EXPECT_EQ(configPath(), home.path() / "Halvo" / "config.json");
    // Asking for a path must not create any folder on the way.
    EXPECT_FALSE(fs::exists(home.root()));

    // A home with a trailing separator still gives clean paths.
    test::TempHome other;
    // HOME changes within one process, so an install root cached from the first home would fail
    // here.
    setenv("HOME", (other.path().string() + "//").c_str(), 1);
    EXPECT_EQ(installRoot(), other.path() / "Halvo");
    EXPECT_EQ(installRoot().string().find("//"), std::string::npos);
}

}  // namespace
}  // namespace halvo
