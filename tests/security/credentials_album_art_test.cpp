// The album-art proxy fetches an image URL that came in Spotify's reply;
// where a redirect from there leads is outside the launcher's trust. It may
// follow one only over https and only to a public address: never in clear,
// never to the player's own machine or network.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "music_fixture.hpp"

namespace halvo::test {
namespace {

// A plain-HTTP image server on loopback that counts what reaches it: where
// a refused redirect would have taken the launcher.
class PlainImageServer {
public:
    PlainImageServer() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            static const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 25);
            res.set_content(png, "image/png");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PlainImageServer() {
        server_.stop();
        thread_.join();
    }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int hits() const { return hits_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> hits_{0};
};

class AlbumArtRedirects : public MusicTest {
protected:
    void SetUp() override {
        MusicTest::SetUp();
        ASSERT_TRUE(signIn(kSpotifyUser, kSpotifyUserPassword)["success"]);
        BrowserPage page = connect();
        ASSERT_NE(page.body.find("Spotify connected"), std::string::npos) << page.body;
        setPlayer({{"images", 3}});
        auto track = music("SpotifyNowPlaying");
        ASSERT_TRUE(track) << track.error().message;
        art = (*track)["album_art_url"].get<std::string>();
        ASSERT_TRUE(art.starts_with(dev().serviceBase())) << art;
    }

    std::string art;  // the URL handed out, on the dev service (loopback: the first URL may be)
};

TEST_F(AlbumArtRedirects, FollowsNoRedirectOffTlsNorToALocalAddress) {
    // The handed-out URL itself is fetched, loopback or not.
    auto direct = spotify->albumArt(art);
    ASSERT_TRUE(direct) << direct.error().message;

    PlainImageServer plain;
    const std::string path = art.substr(dev().serviceBase().size());
    const std::string servicePort = dev().serviceBase().substr(dev().serviceBase().rfind(':') + 1);
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {
        {"plain http", fmt::format("http://127.0.0.1:{}/art.png", plain.port())},
        {"https to a loopback address", fmt::format("https://127.0.0.1:{}{}", servicePort, path)},
        {"https to a name of a loopback address", fmt::format("https://localhost:{}{}", servicePort, path)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dev().fault({{"path", path}, {"redirect", c.target}});
        auto image = spotify->albumArt(art);
        EXPECT_FALSE(image) << "followed to " << c.target;
        if (!image) {
            EXPECT_EQ(image.error().message, "image unavailable");
        }
    }
    EXPECT_EQ(plain.hits(), 0) << "the plain-http target was reached";
}

}  // namespace
}  // namespace halvo::test
