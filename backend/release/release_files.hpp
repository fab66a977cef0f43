// The names of release files, shared by the launcher and the release side:
// the four files of a client bundle and the launcher's release files.
#pragma once

#include <string_view>

namespace halvo {

inline constexpr std::string_view kClientProduct = "Halvo";
inline constexpr std::string_view kLauncherProduct = "Halvo Launcher";
inline constexpr std::string_view kClientJarName = "Halvo.jar";
inline constexpr std::string_view kClientJarSignatureName = "Halvo.jar.ed25519";
inline constexpr std::string_view kClientManifestName = "Halvo.jar.release.json";
inline constexpr std::string_view kClientManifestSignatureName = "Halvo.jar.release.json.ed25519";
inline constexpr std::string_view kLauncherFileName = "Halvo-Veverovo-Diro.exe";
inline constexpr std::string_view kLauncherManifestName = "Halvo-Veverovo-Diro.exe.release.json";
inline constexpr std::string_view kLauncherManifestSignatureName = "Halvo-Veverovo-Diro.exe.release.json.ed25519";

}  // namespace halvo
