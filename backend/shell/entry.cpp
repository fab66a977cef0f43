#include "shell/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/single_instance.hpp"
#include "platform/uri_scheme.hpp"
#include "shell/deeplink.hpp"
#include "shell/handoff.hpp"
#include "shell/launcher_core.hpp"
#include "state/paths.hpp"

namespace halvo {

int launcherMain(int argc, char** argv, const ShellRunner& runShell, ServiceEndpoints endpoints,
                 TrayStarter startTray) {
    std::vector<std::string> args(argv, argv + argc);
    setLogFileLocator([] { return logPath().string(); });

    // Parsed before anything else so a deep link is never lost, even when
    // this process only hands it over.
    PendingPlayToken startupToken;
    parsePlayTokenFromArgs(args, startupToken);

    if (!acquireSingleInstance()) {
        sendHandoffURI(firstHalvoArg(args));
        return 0;
    }

    registerURIScheme(appIconPath("default", "png"));

    LauncherCore core({}, std::move(endpoints));
    core.setTrayStarter(std::move(startTray));
    if (std::string token = startupToken.take(); !token.empty()) core.playToken.set(std::move(token));

    ShellLaunch launch{LauncherCore::windowOptions(), core.router(), core.shellHooks()};
    if (auto ran = runShell(launch); !ran) std::fprintf(stderr, "%s\n", ran.error().message.c_str());

    // The shell has shut down and the configuration is saved. Bound calls
    // that were still running keep going on their threads and use `core`, so
    // the process ends here instead of tearing the objects down under them.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace halvo
