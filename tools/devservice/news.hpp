// The launcher's news and the images around it: GET /api/launcher/updates
// with its /_dev/news control, news covers on both servers, item icons and
// the world map page on the web site. See README "News, images and the map".
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "control.hpp"
#include "state.hpp"

namespace halvo::devservice {

// `service` and `web` carry the faulted routes, `controlServer` the /_dev/
// ones. `serviceBase` is "https://127.0.0.1:PORT" of the service port; the
// web site's base is read from the state. The JPEG cover is read from
// `dataDir`; when it cannot be, a line goes into `warnings` and the JPEG
// paths answer 404.
void registerNews(Routes& service, Routes& web, httplib::Server& controlServer, DevState& state,
                  const std::string& serviceBase, const std::filesystem::path& dataDir,
                  std::vector<std::string>& warnings);

// GET /map on the web site: the world map page the launcher shows in a
// frame (map_page.cpp).
void registerMapPage(Routes& web);

}  // namespace halvo::devservice
