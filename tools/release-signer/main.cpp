// halvo-release-signer: makes release keys and signs client and launcher
// releases for the service's release-file layout.
//
//   halvo-release-signer keygen --out DIR [--date YYYY-MM-DD]
//   halvo-release-signer show-key --key DIR
//   halvo-release-signer sign-client --key DIR --out DIR --jar FILE --version V
//       --base-url https://HOST --source-revision REV --raw-jar FILE
//       --proguard-configuration FILE --proguard-report FILE --proguard-mapping FILE
//       [--released-at RFC3339] [--minimum-launcher-version 3.10]
//   halvo-release-signer sign-launcher --key DIR --out DIR --executable FILE --version V
//       --base-url https://HOST --source-revision REV --trusted-keys FILE [--released-at RFC3339]
//
// --trusted-keys is the released build's key list (its generated
// trusted-release-keys file); it must hold the signing key.
//
// Exit codes: 0 done, 1 the work failed (the reason on standard error),
// 2 a usage error.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_io.hpp"
#include "platform/posix_file.hpp"
#include "release_manifests.hpp"
#include "signing_key.hpp"

namespace {

using namespace halvo;
using namespace halvo::signer;

// Printed after each usage error. It is separate from the table in commands(), so an option added
// there needs adding here too.
constexpr const char* kUsage =
    "usage: halvo-release-signer keygen --out DIR [--date YYYY-MM-DD]\n"
    "       halvo-release-signer show-key --key DIR\n"
    "       halvo-release-signer sign-client --key DIR --out DIR --jar FILE --version V --base-url URL\n"
    "           --source-revision REV --raw-jar FILE --proguard-configuration FILE --proguard-report FILE\n"
    "           --proguard-mapping FILE [--released-at TIME] [--minimum-launcher-version V]\n"
    "       halvo-release-signer sign-launcher --key DIR --out DIR --executable FILE --version V --base-url URL\n"
    "           --source-revision REV --trusted-keys FILE [--released-at TIME]\n";

// std::exit does not unwind the stack, so destructors of the callers' locals do not run. The calls
// sit in argument checks, before a key is made or a file is written. Since this never returns,
// callers can carry on after a check without a return of their own.
[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "halvo-release-signer: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

using Options = std::map<std::string, std::string>;

// "--name value" pairs; every name must be one the command knows, and every
// required one must be present.
Options parseOptions(const std::vector<std::string>& args, const std::set<std::string>& required,
                     const std::set<std::string>& optional) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) usage("unexpected argument " + arg);
        std::string name = arg.substr(2);
        if (!required.contains(name) && !optional.contains(name)) usage("unknown option " + arg);
        if (i + 1 >= args.size()) usage(arg + " needs a value");
        // Steps over the value as well as storing it, so a value may itself begin with "--". A
        // name given twice keeps its last value.
        options[name] = args[++i];
    }
    // Checks presence alone: an empty value counts as given. The handlers rely on this when they
    // call options.at() without a check of their own.
    for (const auto& name : required) {
        if (!options.contains(name)) usage("--" + name + " is required");
    }
    return options;
}

std::string optionOr(const Options& options, const std::string& name, std::string fallback) {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

// A given time is passed on as it stands; checkCommon tests it when the release is signed. The
// default is the current time in UTC.
std::string releasedAt(const Options& options) {
    return optionOr(options, "released-at", rfc3339Seconds(std::chrono::system_clock::now()));
}

// Writes in list order and stops at the first failure, which leaves the files already written in
// place. The views do not own their bytes, so the strings behind them must live until this
// returns.
Result<void> writeFiles(const fs::path& dir, const std::vector<std::pair<std::string_view, std::string_view>>& files) {
    HALVO_TRY(makeDirectories(dir, 0755));
    for (const auto& [name, bytes] : files) HALVO_TRY(writeWholeFile(dir / name, bytes));
    return {};
}

Result<void> keygen(const Options& options) {
    auto date = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    if (auto it = options.find("date"); it != options.end()) {
        int y = 0;
        unsigned m = 0, d = 0;
        std::chrono::year_month_day ymd{};
        // ymd is built only once all three numbers have been read, and ok() then refuses days the
        // calendar lacks: 30 February reads as three numbers but is still a usage error.
        if (std::sscanf(it->second.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3 ||
            !(ymd = std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)).ok()) {
            usage("--date must be YYYY-MM-DD");
        }
        date = std::chrono::sys_days(ymd);
    }
    auto key = HALVO_TRY(createReleaseKey(options.at("out"), date));
    std::printf("key_id: %s\npublic_key: %s\n", key.keyId.c_str(), key.key.publicKeyBase64().c_str());
    return {};
}

Result<void> showKey(const Options& options) {
    auto key = HALVO_TRY(loadReleaseKey(options.at("key")));
    std::printf("key_id: %s\npublic_key: %s\n", key.keyId.c_str(), key.key.publicKeyBase64().c_str());
    return {};
}

// Loads the key and jar, gathers the evidence, signs, and only then touches the output directory,
// so a release refused by signClientRelease leaves no files there. The digest is taken from the
// same bytes that are written out, so the manifest describes exactly the jar in the bundle.
Result<void> signClient(const Options& options) {
    auto key = HALVO_TRY(loadReleaseKey(options.at("key")));
    // Client jars are small; the copy in the bundle is written from memory.
    auto jar = HALVO_TRY(readWholeFile(options.at("jar"), std::size_t{1} << 30));
    ClientReleaseInput input{
        .version = options.at("version"),
        .baseURL = options.at("base-url"),
        .sourceRevision = options.at("source-revision"),
        .releasedAt = releasedAt(options),
        .minimumLauncherVersion = optionOr(options, "minimum-launcher-version", "3.10"),
        .jar = digestOf(jar),
        .protection = HALVO_TRY(protectionEvidence(options.at("raw-jar"), options.at("proguard-configuration"),
                                                   options.at("proguard-report"), options.at("proguard-mapping"))),
    };
    auto release = HALVO_TRY(signClientRelease(key, input));
    HALVO_TRY(writeFiles(options.at("out"), {{kClientJarName, jar},
                                             {kClientJarSignatureName, release.artifactSignature},
                                             {kClientManifestName, release.manifest},
                                             {kClientManifestSignatureName, release.manifestSignature}}));
    // Standard output gets the signed manifest bytes with no newline added, so they match the
    // file.
    std::fputs(release.manifest.c_str(), stdout);
    return {};
}

// Unlike signClient, this hashes the executable in blocks and does not copy it: the output
// directory receives just the manifest and its signature.
Result<void> signLauncher(const Options& options) {
    auto key = HALVO_TRY(loadReleaseKey(options.at("key")));
    LauncherReleaseInput input{
        .version = options.at("version"),
        .baseURL = options.at("base-url"),
        .sourceRevision = options.at("source-revision"),
        .releasedAt = releasedAt(options),
        .executable = HALVO_TRY(digestFile(options.at("executable"))),
        .trustedKeys = {},
    };
    // A list over 4096 bytes is refused. The keys go into the manifest and are searched for the
    // signing key, so they must be parsed before signLauncherRelease is called.
    auto list = HALVO_TRY(readWholeFile(options.at("trusted-keys"), 4096));
    input.trustedKeys = HALVO_TRY(parseTrustedKeyList(list));
    auto release = HALVO_TRY(signLauncherRelease(key, input));
    HALVO_TRY(writeFiles(options.at("out"), {{kLauncherManifestName, release.manifest},
                                             {kLauncherManifestSignatureName, release.manifestSignature}}));
    std::fputs(release.manifest.c_str(), stdout);
    return {};
}

// Option names are stored without their leading dashes, as parseOptions looks them up.
struct Command {
    std::set<std::string> required;
    std::set<std::string> optional;
    std::function<Result<void>(const Options&)> run;
};

// The table is built on the first call and lives until the program ends, so main can keep an
// iterator into it. The handlers use options.at() just for names listed as required, so moving a
// name to the optional set means changing its handler as well.
const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"keygen", {{"out"}, {"date"}, keygen}},
        {"show-key", {{"key"}, {}, showKey}},
        {"sign-client",
         {{"key", "out", "jar", "version", "base-url", "source-revision", "raw-jar", "proguard-configuration",
           "proguard-report", "proguard-mapping"},
          {"released-at", "minimum-launcher-version"},
          signClient}},
        {"sign-launcher",
         {{"key", "out", "executable", "version", "base-url", "source-revision", "trusted-keys"},
          {"released-at"},
          signLauncher}},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    // Guards argv[1] below and argv + 2 further on. With argc at 2 the option range is empty.
    if (argc < 2) usage("no command given");
    auto command = commands().find(argv[1]);
    if (command == commands().end()) usage(std::string("unknown command ") + argv[1]);
    Options options = parseOptions(std::vector<std::string>(argv + 2, argv + argc), command->second.required,
                                   command->second.optional);
    if (auto done = command->second.run(options); !done) {
        std::fprintf(stderr, "halvo-release-signer %s: %s\n", argv[1], done.error().message.c_str());
        return 1;
    }
    return 0;
}
