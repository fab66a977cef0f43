// Outside text in the launcher log: whatever a local program sends to the
// handoff port ends up as exactly one entry, its control characters and
// broken UTF-8 visible as escapes, so it cannot forge entries in the log
// that crash reports and support bundles carry to staff.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/handoff.hpp"
#include "shell/webshell/fake_shell.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {
namespace {

std::vector<std::string> logLines(const TempHome& home) {
    std::istringstream in(readFile(home.root() / "launcher.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogInjection, AForgedHandoffPayloadIsOneEscapedEntry) {
    TempHome home;
    FakeShell shell;
    HostSlot context;
    context.set(&shell);
    PendingPlayToken pending;

    // Short, so that however the handoff cuts long payloads, this one is
    // whole: a carriage return and a line feed that would start a forged
    // entry, a terminal escape, broken UTF-8 and a C1 control.
    const std::string forged = "hi\r1Z a\n2Z b\x1b[2K\xff\xc2\x9b";
    handleHandoffLine(forged, pending, context);

    const std::vector<std::string> lines = logLines(home);
    ASSERT_EQ(lines.size(), 1u) << readFile(home.root() / "launcher.log");
    const std::string& line = lines[0];
    EXPECT_NE(line.find("handoff: unknown payload, treating as wake: hi\\r1Z a\\n2Z b\\x1b[2K\\xff\\u009b"),
              std::string::npos)
        << line;
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "raw control byte " << int(c);
}

}  // namespace
}  // namespace halvo::test
