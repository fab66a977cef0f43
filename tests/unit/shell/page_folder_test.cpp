// Page files from a folder: only plain GETs of files below the folder, never
// a path that climbs out of it or one of the window's own routes.
#include "shell/page_folder.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

ShellRequest request(const char* method, const char* path) {
    ShellRequest request;
    request.method = method;
    request.path = path;
    return request;
}

TEST(PageFolder, AnswersOnlyPlainFilesBelowTheFolder) {
    test::TempHome home;
    const auto page = home.path() / "page";
    test::writeFile(page / "index.html", "<!doctype html>");
    test::writeFile(page / "css" / "app.css", "body{}");
    test::writeFile(page / "_halvo" / "ipc", "not a route");
    test::writeFile(home.path() / "secret.txt", "outside");
    std::filesystem::create_directories(page / "js");

    struct Case {
        const char* method;
        const char* path;
        const char* body;  // nullptr: left to the built-in files
        const char* type = "";
    };
    const Case cases[] = {
        {"GET", "/", "<!doctype html>", "text/html; charset=utf-8"},
        {"GET", "/index.html", "<!doctype html>", "text/html; charset=utf-8"},
        {"GET", "/css/app.css", "body{}", "text/css; charset=utf-8"},
        {"GET", "/js/missing.js", nullptr},
        {"GET", "/js", nullptr},  // a folder
        {"GET", "/../secret.txt", nullptr},
        {"GET", "/css/../../secret.txt", nullptr},
        {"GET", "/css\\app.css", nullptr},
        {"GET", "/_halvo/ipc", nullptr},
        {"GET", "", nullptr},
        {"POST", "/index.html", nullptr},
    };
    for (const auto& c : cases) {
        auto answer = pageFileFromFolder(page, request(c.method, c.path));
        if (!c.body) {
            EXPECT_FALSE(answer) << c.method << " " << c.path;
            continue;
        }
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, 200) << c.path;
        EXPECT_EQ(answer->body, c.body) << c.path;
        EXPECT_EQ(answer->header("Content-Type"), c.type) << c.path;
        EXPECT_EQ(answer->header("Cache-Control"), "no-cache") << c.path;
    }
    // No folder: everything comes from the built-in files.
    EXPECT_FALSE(pageFileFromFolder({}, request("GET", "/index.html")));
}

}  // namespace
}  // namespace halvo
