// The world generator's own parts, shared by staff_world.cpp (reads the
// seed files and builds the world), staff_world_shapes.cpp (model geometry)
// and staff_world_generate.cpp (records, history and drafts). Only those
// files include it.
#pragma once

#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "staff_world.hpp"

namespace halvo::devservice::worldgen {

inline constexpr double kPi = std::numbers::pi;

// Every draw comes from one seeded stream in a fixed order, so the world is
// the same on every start.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

// seed/staff/world.json and the stream drawn from while expanding it.
struct WorldSeed {
    Json doc;
    Rng rng{0};
    std::vector<std::string> list(const char* key) const {
        std::vector<std::string> out;
        for (const auto& v : doc.at(key)) out.push_back(v.get<std::string>());
        return out;
    }
    int count(const char* key) const { return doc.at("counts").at(key).get<int>(); }
};

// A packed colour: 6 bits of hue, 3 of saturation, 7 of lightness.
[[nodiscard]] std::uint16_t hsl(int hue, int saturation, int lightness);
void addSphere(ModelGeometry& g, int rings, int segments, int radius, int centreY, std::uint16_t colour, std::uint8_t label);

enum class Shape { humanoid, box, cylinder, pyramid, sphere };

[[nodiscard]] ModelGeometry shapeGeometry(Shape shape, Rng& rng);
[[nodiscard]] const char* shapeName(Shape shape);

// The flags of generated model `id` (staff_world_large.cpp).
[[nodiscard]] ModelFlags modelFlags(std::int64_t id, Shape shape, ModelLayout layout);

// Fills `w` from the seed: records, the seeded history and the drafts
// present at start.
void generateWorld(StaffWorld& w, WorldSeed& seed, TimePoint now);

}  // namespace halvo::devservice::worldgen
