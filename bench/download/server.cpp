// A loopback HTTPS file server for the download benchmark: serves the files
// of one folder (GET /NAME, with Content-Length) on 127.0.0.1 and an
// ephemeral port, which it prints as its first line.
//
//   halvo-bench-download-server CERT KEY FOLDER
#include <fcntl.h>
#include <httplib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// One served file, mapped for as long as a response is being sent.
struct Mapped {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    ~Mapped() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

std::shared_ptr<Mapped> mapFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    auto mapped = std::make_shared<Mapped>();
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        mapped->size = static_cast<std::size_t>(info.st_size);
        mapped->data = ::mmap(nullptr, mapped->size, PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    return mapped->data == MAP_FAILED ? nullptr : mapped;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CERT KEY FOLDER\n", argv[0]);
        return 2;
    }
    httplib::SSLServer server(argv[1], argv[2]);
    if (!server.is_valid()) {
        std::fprintf(stderr, "cannot load the certificate or key\n");
        return 1;
    }
    const std::string folder = argv[3];
    server.Get(R"(/([A-Za-z0-9._-]+))", [&](const httplib::Request& req, httplib::Response& res) {
        auto mapped = mapFile(folder + "/" + req.matches[1].str());
        if (!mapped) {
            res.status = 404;
            return;
        }
        res.set_content_provider(mapped->size, "application/octet-stream",
                                 [mapped](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t n = std::min<std::size_t>(length, 1 << 20);
                                     return sink.write(static_cast<const char*>(mapped->data) + offset, n);
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
