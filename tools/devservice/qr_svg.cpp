/*
 * Draws a 25 by 25 module picture that looks like a QR code, with its pattern taken from the
 * SHA-256 of the URI. Corner modules follow the fixed finder shape and the rest read one bit each
 * from a row-by-row bit list, so the same URI gives the same picture.
 */
#include "qr_svg.hpp"

#include <vector>

#include "api.hpp"
#include "crypto.hpp"

namespace halvo::devservice {

namespace {

constexpr int kModules = 25;

bool inFinder(int x, int y) {
    auto near = [](int v, int origin) { return v >= origin && v < origin + 7; };
    return (near(x, 0) && near(y, 0)) || (near(x, kModules - 7) && near(y, 0)) || (near(x, 0) && near(y, kModules - 7));
}

// A finder square: a dark ring, a light ring, a dark 3x3 centre.
bool finderDark(int x, int y) {
    // Folds the far squares back onto 0 to 6, so one test serves all three: x = 18 becomes 0 and x
    // = 24 becomes 6. The result has meaning only for modules that inFinder accepts.
    int fx = x < 7 ? x : x - (kModules - 7);
    int fy = y < 7 ? y : y - (kModules - 7);
    bool ring = fx == 0 || fx == 6 || fy == 0 || fy == 6;
    bool centre = fx >= 2 && fx <= 4 && fy >= 2 && fy <= 4;
    return ring || centre;
}

}  // namespace

std::string enrolmentSvg(std::string_view otpauthUri) {
    // Enough pseudo-random bits for the grid, from chained digests of the URI.
    std::vector<bool> bits;
    std::string digest = sha256Hex(otpauthUri);
    // The grid needs 625 bits and a digest gives 64 hex digits of 4 bits, or 256, so three rounds
    // run and the last 143 bits stay unused.
    while (bits.size() < kModules * kModules) {
        for (char c : digest) {
            int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
            for (int b = 0; b < 4; ++b) bits.push_back(((nibble >> b) & 1) != 0);
        }
        digest = sha256Hex(digest);
    }
    // The 8 extra units are a margin of 4 modules on each side, matched by the + 4 on each
    // module's position.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(kModules + 8) + " " +
                      std::to_string(kModules + 8) + "\" width=\"200\" height=\"200\" shape-rendering=\"crispEdges\">";
    svg += "<title>Authenticator enrolment</title><desc>" + markupEscape(otpauthUri) + "</desc>";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    for (int y = 0; y < kModules; ++y) {
        for (int x = 0; x < kModules; ++x) {
            bool dark = inFinder(x, y) ? finderDark(x, y) : bits[static_cast<std::size_t>(y * kModules + x)];
            if (dark) svg += "M" + std::to_string(x + 4) + " " + std::to_string(y + 4) + "h1v1h-1z";
        }
    }
    svg += "\"/></svg>";
    return svg;
}

}  // namespace halvo::devservice
