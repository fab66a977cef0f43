/*
 * Fills one fixed HTML template with a title word, an optional inline font, a heading and a
 * paragraph. The font travels inside the style sheet as a base64 data URL. Heading and paragraph
 * are escaped as they go in, since a failure text can quote what the callback request carried.
 */
#include "music/return_page.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "base/html.hpp"

namespace halvo {
namespace {

std::string base64(std::span<const unsigned char> bytes) {
    // Padded base64 takes four characters per started group of three bytes: 4 bytes give 4 * (6 /
    // 3) = 8. EVP_EncodeBlock also writes a NUL after them, which lands on the string's own
    // terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

}  // namespace

std::string spotifyReturnPage(SpotifyOutcome outcome, std::string_view failure,
                              std::span<const unsigned char> serifFont) {
    const bool ok = outcome == SpotifyOutcome::Connected;
    const std::string heading = ok ? "Spotify connected" : "Couldn't finish Spotify sign-in";
    const std::string paragraph = ok ? "You can close this tab and head back to your launcher." : std::string(failure);
    std::string fontFace;
    // Without font bytes the whole rule is left out and the page falls back to Georgia.
    if (!serifFont.empty())
        fontFace = "@font-face{font-family:\"Instrument Serif\";font-style:normal;font-weight:400;"
                   "src:url(data:font/woff2;base64," +
                   base64(serifFont) + ") format(\"woff2\");}\n";
    // Doubled braces are literal braces to fmt; CSS added here must double its own. The single
    // pairs are filled in the order of the arguments below.
    return fmt::format(
        R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Halvo · Spotify · {}</title>
<style>
{}html,body{{margin:0;height:100%;}}
body{{background:#0B0716;color:#EFE7D8;font-family:"Instrument Serif",Georgia,"Times New Roman",serif;display:flex;align-items:center;justify-content:center;}}
.card{{max-width:440px;margin:24px;padding:36px 40px;border:1px solid rgba(212,163,74,0.45);border-radius:14px;background:rgba(239,231,216,0.03);box-shadow:0 0 0 1px rgba(212,163,74,0.08),0 24px 60px rgba(0,0,0,0.45);text-align:center;}}
.mark{{display:block;margin:0 auto 18px;width:44px;height:2px;background:#D4A34A;}}
h1{{margin:0 0 12px;font-size:30px;font-weight:400;color:#D4A34A;letter-spacing:0.01em;}}
p{{margin:0;font-size:18px;line-height:1.45;color:#A89D89;overflow-wrap:anywhere;}}
</style>
</head>
<body>
<main class="card"><span class="mark"></span><h1>{}</h1><p>{}</p></main>
</body>
</html>
)",
        ok ? "connected" : "error", fontFace, htmlEscape(heading), htmlEscape(paragraph));
}

}  // namespace halvo
