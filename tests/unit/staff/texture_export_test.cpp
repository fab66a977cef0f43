// The texture export: its checks in order, the PNG header test, the save
// dialog and the file it writes (only ever what passed the checks).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "png_test_image.hpp"
#include "staff/base64.hpp"
#include "staff/png_header.hpp"
#include "staff/texture_export.hpp"
#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

using staff::encodeBase64;

// Puts the prefix in front of whatever bytes it gets, PNG or not, so a test can also build a
// correct data URL with wrong content.
std::string pngURL(const std::string& bytes) { return "data:image/png;base64," + encodeBase64(bytes); }

TEST(PngHeaderTest, ReadsOnlyWholeValidHeaders) {
    EXPECT_EQ(staff::readPngHeader(pngOfSize(128, 64)), (staff::PngSize{128, 64}));
    // The last two arguments are bit depth and colour type: one bit per pixel in greyscale, the
    // smallest valid combination.
    EXPECT_EQ(staff::readPngHeader(pngOfSize(1, 1, 1, 0)), (staff::PngSize{1, 1}));
    std::string good = pngOfSize(64, 64);
    std::string badCrc = good;
    // The signature takes 8 bytes, the chunk length and type 4 each and the IHDR data 13, so the
    // CRC fills bytes 29 to 32. Flipping a bit in byte 30 damages the CRC alone. By the same count
    // a whole header is 33 bytes, and the cut at 32 below loses just the last one.
    badCrc[30] ^= 1;
    std::string badSignature = good;
    badSignature[1] = 'Q';
    // PNG limits width and height to 2147483647, so 0x80000000 is the first value too large. It
    // would also turn negative in a signed 32-bit integer.
    const std::string bad[] = {
        "",
        good.substr(0, 32),             // cut inside the CRC
        badCrc,
        badSignature,
        pngOfSize(0, 64),               // no pixels
        pngOfSize(0x80000000u, 1),      // too wide
        pngOfSize(64, 64, 4, 6),        // RGBA in 4 bits does not exist
        pngOfSize(64, 64, 16, 3),       // nor a 16-bit palette
        std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IDAT", std::string(13, 0)),  // IHDR must come first
    };
    for (const auto& bytes : bad) EXPECT_FALSE(staff::readPngHeader(bytes)) << bytes.size();
}

TEST(Base64Test, RoundTripsAndRefusesWhatIsNotBase64) {
    // Lengths from 0 to 4 cover each kind of padding. The last text gives its length explicitly,
    // because it begins with a zero byte and would otherwise be taken as empty.
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("\x00\xff\x10\x80", 4)})
        EXPECT_EQ(staff::decodeBase64(encodeBase64(bytes)).value(), bytes);
    EXPECT_EQ(encodeBase64("fo"), "Zm8=");
    struct Case {
        std::string text, error;
    };
    // Positions count from 0. Missing padding is reported at the end of the text (3 for Zm8), and
    // text after complete padding at the padding itself. The row with a minus sign shows that the
    // URL-safe alphabet is refused.
    for (const auto& c : std::vector<Case>{{"Zm8", "illegal base64 data at input byte 3"},
                                           {"Zm8=Zm8=", "illegal base64 data at input byte 3"},
                                           {"Z===", "illegal base64 data at input byte 1"},
                                           {"Zm 8=", "illegal base64 data at input byte 2"},
                                           {"Zm-8", "illegal base64 data at input byte 2"},
                                           {"Zg=A", "illegal base64 data at input byte 3"}})
        EXPECT_EQ(staff::decodeBase64(c.text).error().message, c.error) << c.text;
}

TEST(TextureExportBytesTest, ChecksInOrder) {
    const std::string png128 = pngOfSize(128, 128);
    // 399998 letters and two quotes make exactly 400000 characters, the largest text accepted. The
    // space added in the second row keeps the JSON valid, so only the size can refuse it.
    std::string json400k = "\"" + std::string(399998, 'a') + "\"";
    // 400000 characters in 799998 bytes: the limit counts characters.
    std::string wide400k = "\"";
    for (int i = 0; i < 399998; ++i) wide400k += "\xc3\xa9";
    wide400k += "\"";
    struct Case {
        std::string format, data;
        std::string error;  // empty: accepted
    };
    // The 400001 letters x are no data URL either, but the expected error is the size, so that
    // check runs first. Only squares of 64 or 128 pixels pass here; 64 by 128 and 256 by 256 have
    // valid headers and still fail. The format name is case-sensitive, and a PNG without the data
    // URL prefix is refused before it is decoded.
    const Case cases[] = {
        {"json", json400k, ""},
        {"json", json400k + " ", "texture export is too large"},
        {"json", wide400k, ""},
        {"json", wide400k + " ", "texture export is too large"},
        {"png", std::string(400001, 'x'), "texture export is too large"},
        {"json", "{\"a\":", "invalid texture definition JSON"},
        {"json", "{\"width\":64}", ""},
        {"png", pngURL(pngOfSize(64, 64)), ""},
        {"png", pngURL(png128), ""},
        {"png", pngURL(pngOfSize(64, 128)), "invalid native texture PNG"},
        {"png", pngURL(pngOfSize(256, 256)), "invalid native texture PNG"},
        {"png", pngURL("GIF89a"), "invalid native texture PNG"},
        {"png", "data:image/png;base64,@@@@", "illegal base64 data at input byte 0"},
        {"png", encodeBase64(png128), "export must be PNG or JSON"},
        {"PNG", pngURL(png128), "export must be PNG or JSON"},
        {"bmp", "x", "export must be PNG or JSON"},
    };
    for (const auto& c : cases) {
        auto bytes = staff::textureExportBytes(c.format, c.data);
        if (c.error.empty()) {
            EXPECT_TRUE(bytes) << c.format << ": " << bytes.error().message;
        } else {
            ASSERT_FALSE(bytes) << c.format << " " << c.data.substr(0, 40);
            EXPECT_EQ(bytes.error().message, c.error);
        }
    }
    // The result is the decoded file, byte for byte, and not the data URL.
    EXPECT_EQ(staff::textureExportBytes("png", pngURL(png128)).value(), png128);
}

class TextureExportTest : public StaffFixture {};

TEST_F(TextureExportTest, SavesThroughTheDialogWithMode644) {
    signOut();  // the export needs no sign-in
    const auto target = home.path() / "exports" / "slot.png";
    // The export does not create folders, as the write failure test below shows, so the target's
    // folder must exist first.
    std::filesystem::create_directories(target.parent_path());
    writeFile(target, std::string(5000, 'z'));  // replaced, not appended to
    // Two answers, used in order: the path for the first export, and an empty one for the second,
    // which counts as cancelled.
    shell.setAnswers({{"saveFile", {target.string(), ""}}});

    const std::string png = pngOfSize(128, 128);
    EXPECT_EQ(call("CacheExportTexture", {17, "png", pngURL(png)}).value(), target.string());
    EXPECT_EQ(readFile(target), png);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    Json dialog = shell.record().back();
    EXPECT_EQ(dialog["op"], "saveFileDialog");
    EXPECT_EQ(dialog["title"], "Export texture");
    EXPECT_EQ(dialog["default_filename"], "texture-17.png");
    EXPECT_EQ(dialog["filters"], Json::parse(R"([{"name":"PNG files","pattern":"*.png"}])"));

    // A cancelled dialog: an empty path and no failure.
    EXPECT_EQ(call("CacheExportTexture", {3, "json", "{}"}).value(), "");
    EXPECT_EQ(shell.record().back()["filters"], Json::parse(R"([{"name":"JSON files","pattern":"*.json"}])"));
    EXPECT_EQ(shell.record().back()["default_filename"], "texture-3.json");
}

TEST_F(TextureExportTest, AFreshFileIsCreatedWithMode644) {
    // With no umask the created mode is exactly what the export asks for, so
    // a create mode other than 0644 shows here.
    const mode_t previous = ::umask(0);
    const auto target = home.path() / "fresh" / "texture-9.png";
    std::filesystem::create_directories(target.parent_path());
    shell.setAnswers({{"saveFile", {target.string()}}});
    // The result is stored and checked only after the old umask is back. The umask belongs to the
    // whole process, and a failed ASSERT leaves the test at once, so checking earlier could leave
    // later tests with no umask.
    auto saved = call("CacheExportTexture", {9, "png", pngURL(pngOfSize(64, 64))});
    ::umask(previous);
    ASSERT_TRUE(saved) << saved.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The wider mask also covers the set-user-ID, set-group-ID and sticky bits, so none of them
    // may be set.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(TextureExportTest, RefusedDataOpensNoDialogAndWritesNothing) {
    // An answer is ready although no dialog is expected. If one opened by mistake it would return
    // a usable path, and the check for the file would show the write.
    shell.setAnswers({{"saveFile", {(home.path() / "never.png").string()}}});
    struct Case {
        std::int64_t slot;
        std::string format, data, error;
    };
    const Case cases[] = {
        {65536, "png", pngURL(pngOfSize(128, 128)), "invalid texture slot"},
        {-1, "json", "{}", "invalid texture slot"},
        {1, "png", pngURL(pngOfSize(64, 128)), "invalid native texture PNG"},
        {1, "json", "nope", "invalid texture definition JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("CacheExportTexture", {c.slot, c.format, c.data}).error().message, c.error);
    EXPECT_TRUE(shell.record().empty());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "never.png"));

    // Slot, format and data are all wrong in this call, yet the error is about the window, so that
    // check comes before all others.
    host.set(nullptr);  // before the window shell started
    EXPECT_EQ(call("CacheExportTexture", {-1, "bmp", ""}).error().message, "no window context");
}

// The folder is never created, so opening the file fails after the dialog has returned its path.
// The message must hold the full path and the system's reason.
TEST_F(TextureExportTest, AWriteFailureIsReported) {
    const auto target = home.path() / "missing-folder" / "t.json";
    shell.setAnswers({{"saveFile", {target.string()}}});
    EXPECT_EQ(call("CacheExportTexture", {1, "json", "{}"}).error().message,
              "open " + target.string() + ": No such file or directory");
}

}  // namespace
}  // namespace halvo::test
