// The enrolment picture of the 2fa/qr-code reply.
#pragma once

#include <string>
#include <string_view>

namespace halvo::devservice {

// An SVG in the shape of a QR code (finder squares, a module grid) whose
// modules are derived from `otpauthUri`, with the URI itself as its <desc>.
// It is not a scannable QR code: the dev service only needs a valid picture
// that differs per secret; the secret is entered by hand or read with
// GET /_dev/totp.
[[nodiscard]] std::string enrolmentSvg(std::string_view otpauthUri);

}  // namespace halvo::devservice
