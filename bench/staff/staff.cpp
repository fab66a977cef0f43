// halvo-bench-staff: the two small tools of bench/staff/run.sh.
//
//   halvo-bench-staff fault BYTES FILE
//                                   writes to FILE a dev service fault that
//                                   answers the item list with a list reply of
//                                   at most BYTES, and prints the reply's size
//                                   and number of entries
//   halvo-bench-staff parse [KEY]   parses standard input as JSON and prints
//                                   the number of list entries (under "items",
//                                   or under "result"."items" with KEY=result)
//
// Both sides of the benchmark parse with the same program, so the ratio
// shows what the launcher's path adds to a plain fetch.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"

int main(int argc, char** argv) {
    using halvo::Json;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fault" && argc > 3) {
        const std::size_t want = std::strtoull(argv[2], nullptr, 10);
        // As many entries as fit in BYTES with the record around them (the
        // list's own limit is 1 MiB, and a reply of exactly that is read).
        Json items = Json::array();
        std::size_t size = 64;
        for (std::int64_t id = 0;; ++id) {
            Json entry = {{"id", id}, {"name", fmt::format("Item {} of the benchmark list, a blue gem", id)}};
            const std::size_t more = entry.dump().size() + 1;
            if (size + more > want) break;
            size += more;
            items.push_back(std::move(entry));
        }
        const std::int64_t total = static_cast<std::int64_t>(items.size());
        Json reply = {{"total", total}, {"page", 1}, {"per", total}, {"items", std::move(items)}};
        const std::size_t replySize = reply.dump().size();
        Json fault = {{"path", "/api/launcher/admin/cache/items"}, {"count", 1}, {"status", 200}, {"envelope", reply}};
        std::ofstream(argv[3]) << fault.dump() << "\n";
        std::printf("%zu %lld\n", replySize, static_cast<long long>(total));
        return 0;
    }
    if (mode == "parse") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        Json value = Json::parse(text, nullptr, false);
        if (value.is_discarded()) return 1;
        if (argc > 2 && std::string(argv[2]) == "result") value = value["result"];
        if (!value.is_object() || !value["items"].is_array()) return 1;
        std::printf("%zu\n", value["items"].size());
        return 0;
    }
    std::fprintf(stderr, "usage: halvo-bench-staff fault BYTES FILE | parse [result]\n");
    return 2;
}
