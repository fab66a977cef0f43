// Model geometry for the generated world: boxes, cylinders, cones and
// spheres drawn from the seeded stream, and the humanoid bodies made of them.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "staff_world_generate.hpp"

namespace halvo::devservice::worldgen {

// Each part is masked to its width, so a value out of range wraps instead of clamping: hue 64
// becomes 0. For example, hsl(8, 3, 70) is 8192 + 384 + 70 = 8646.
std::uint16_t hsl(int hue, int saturation, int lightness) {
    return static_cast<std::uint16_t>((hue & 63) << 10 | (saturation & 7) << 7 | (lightness & 127));
}

namespace {

// Appends 8 vertices and 12 triangles to whatever `g` already holds; indexes start from `base`, so
// several boxes can share one geometry. The bits of the corner number choose the side on x, y and
// z: corner 5 is high x, low y, high z. Colours, skins and priorities must gain one entry per
// triangle to stay in step with `triangles`.
void addBox(ModelGeometry& g, std::array<int, 3> lo, std::array<int, 3> hi, std::uint16_t colour, std::uint8_t label) {
    const int base = static_cast<int>(g.vertices.size());
    for (int i = 0; i < 8; ++i)
        g.vertices.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
    g.vertexSkins.insert(g.vertexSkins.end(), 8, label);
    // Two triangles per face, the second sharing the first's a and c, so
    // the strip codes come into play.
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    int face = 0;
    for (const auto& q : faces) {
        // Each face is 6 lighter than the one before, so lightness 50 runs from 50 to 80. The cap
        // at 127 keeps the sum from spilling into the saturation bits.
        const auto shade = static_cast<std::uint16_t>(std::min(127, (colour & 127) + face * 6));
        const auto c = static_cast<std::uint16_t>((colour & ~127) | shade);
        g.triangles.push_back({base + q[0], base + q[1], base + q[2]});
        g.triangles.push_back({base + q[0], base + q[2], base + q[3]});
        for (int k = 0; k < 2; ++k) {
            g.colors.push_back(c);
            g.triangleSkins.push_back(label);
            g.priorities.push_back(static_cast<std::uint8_t>((label + face) % 12));
        }
        ++face;
    }
}

// Each side adds a top vertex at an even offset from `base` and a bottom one at the next odd
// offset. A cone keeps the same layout but puts its whole top ring on the axis, so the index
// arithmetic below serves both.
void addCylinder(ModelGeometry& g, int sides, int radius, int top, int bottom, std::uint16_t colour, std::uint8_t label,
                 bool cone) {
    const int base = static_cast<int>(g.vertices.size());
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * kPi * i / sides;
        const int x = static_cast<int>(std::lround(radius * std::cos(a))), z = static_cast<int>(std::lround(radius * std::sin(a)));
        g.vertices.push_back({cone ? 0 : x, top, cone ? 0 : z});
        g.vertices.push_back({x, bottom, z});
    }
    // The two centres must be pushed right after the rings, top first, for these indexes to hold.
    const int topCentre = base + 2 * sides, bottomCentre = topCentre + 1;
    g.vertices.push_back({0, top, 0});
    g.vertices.push_back({0, bottom, 0});
    g.vertexSkins.insert(g.vertexSkins.end(), static_cast<std::size_t>(2 * sides + 2), label);
    auto tri = [&](int a, int b, int c, int shade) {
        g.triangles.push_back({a, b, c});
        g.colors.push_back(static_cast<std::uint16_t>((colour & ~127) | std::clamp((colour & 127) + shade, 0, 127)));
        g.triangleSkins.push_back(label);
        // The mask also turns a negative shade into a small priority: -10 gives 6 for the bottom
        // cap, and 12 gives 4 for the top cap.
        g.priorities.push_back(static_cast<std::uint8_t>(shade & 7));
    };
    for (int i = 0; i < sides; ++i) {
        const int j = (i + 1) % sides;
        tri(base + 2 * i, base + 2 * i + 1, base + 2 * j + 1, i % 5);
        // In a cone the two top corners of this triangle coincide, so it has no area, but it is
        // still added and counted.
        tri(base + 2 * i, base + 2 * j + 1, base + 2 * j, i % 5);
    }
    // The bottom cap goes round the ring in the opposite order to the top cap, so both face
    // outwards.
    for (int i = 0; i < sides; ++i) tri(bottomCentre, base + 2 * ((i + 1) % sides) + 1, base + 2 * i + 1, -10);
    if (!cone) {
        for (int i = 0; i < sides; ++i) tri(topCentre, base + 2 * i, base + 2 * ((i + 1) % sides), 12);
    }
}

}  // namespace

// Lays out rings + 1 rows of vertices, from centreY - radius to centreY + radius; the first and
// last rows each collapse to a point. With 3 rings and 6 segments that makes 24 vertices and 36
// triangles, including those without area at the poles.
void addSphere(ModelGeometry& g, int rings, int segments, int radius, int centreY, std::uint16_t colour, std::uint8_t label) {
    const int base = static_cast<int>(g.vertices.size());
    for (int r = 0; r <= rings; ++r) {
        const double phi = kPi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double theta = 2 * kPi * s / segments;
            g.vertices.push_back({static_cast<int>(std::lround(radius * std::sin(phi) * std::cos(theta))),
                                  centreY + static_cast<int>(std::lround(-radius * std::cos(phi))),
                                  static_cast<int>(std::lround(radius * std::sin(phi) * std::sin(theta)))});
        }
    }
    g.vertexSkins.insert(g.vertexSkins.end(), static_cast<std::size_t>((rings + 1) * segments), label);
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            // The modulo joins the last segment to the first; `c` and `d` lie one row further on,
            // which exists even for the last ring because of the extra row.
            const int a = base + r * segments + s, b = base + r * segments + (s + 1) % segments;
            const int c = a + segments, d = b + segments;
            for (auto t : {std::array<int, 3>{a, c, d}, std::array<int, 3>{a, d, b}}) {
                g.triangles.push_back(t);
                // Ring 0 is 12 darker than `colour`, ring 3 matches it and later rings get
                // lighter. The clamp matters for dense spheres: from lightness 60, ring 20 onwards
                // stays at 127.
                g.colors.push_back(static_cast<std::uint16_t>((colour & ~127) | std::clamp((colour & 127) + r * 4 - 12, 0, 127)));
                g.triangleSkins.push_back(label);
                g.priorities.push_back(static_cast<std::uint8_t>(r % 10));
            }
        }
    }
}

namespace {

// Draws just one number, the hue shared by five of the boxes. Each box has its own label from 1 to
// 6, which keeps the parts apart in the vertex and triangle skins. Up is negative y, with the
// lowest boxes ending at 0.
ModelGeometry humanoid(Rng& rng) {
    ModelGeometry g;
    const int hue = rng.range(0, 63), skin = hsl(8, 3, 70);
    addBox(g, {-30, -90, -12}, {-6, 0, 12}, hsl(hue, 4, 30), 5);
    addBox(g, {6, -90, -12}, {30, 0, 12}, hsl(hue, 4, 30), 6);
    addBox(g, {-34, -170, -18}, {34, -90, 18}, hsl(hue, 6, 50), 1);
    addBox(g, {-52, -170, -10}, {-36, -95, 10}, hsl(hue, 6, 45), 3);
    addBox(g, {36, -170, -10}, {52, -95, 10}, hsl(hue, 6, 45), 4);
    addBox(g, {-18, -215, -18}, {18, -172, 18}, static_cast<std::uint16_t>(skin), 2);
    return g;
}

}  // namespace

ModelGeometry shapeGeometry(Shape shape, Rng& rng) {
    ModelGeometry g;
    // Drawn before the switch, so a humanoid uses up these three numbers too, though it ignores
    // the colour. Skipping them there would change everything later drawn from the same stream.
    const auto colour = hsl(rng.range(0, 63), rng.range(1, 7), rng.range(30, 90));
    switch (shape) {
        case Shape::humanoid: return humanoid(rng);
        case Shape::box: {
            const int w = rng.range(20, 120), h = rng.range(20, 200), d = rng.range(20, 120);
            addBox(g, {-w, -h, -d}, {w, 0, d}, colour, 1);
            // The optional second box stands on the first, from -h up to -h - 40, at half its
            // width and depth.
            if (rng.chance(50)) addBox(g, {-w / 2, -h - 40, -d / 2}, {w / 2, -h, d / 2}, hsl(5, 2, 40), 2);
            break;
        }
        case Shape::cylinder:
            addCylinder(g, rng.range(5, 12), rng.range(20, 90), -rng.range(60, 300), 0, colour, 1, false);
            break;
        case Shape::pyramid: addCylinder(g, 4, rng.range(40, 120), -rng.range(60, 200), 0, colour, 1, true); break;
        // The radius is at most 80 and the centre is at -80, so the sphere never reaches below y =
        // 0.
        case Shape::sphere: addSphere(g, rng.range(3, 6), rng.range(6, 10), rng.range(20, 80), -80, colour, 1); break;
    }
    return g;
}

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::humanoid: return "body";
        case Shape::box: return "crate";
        case Shape::cylinder: return "pillar";
        case Shape::pyramid: return "spire";
        case Shape::sphere: return "orb";
    }
    return "model";
}

}  // namespace halvo::devservice::worldgen

namespace halvo::devservice {

// The names accepted here differ from those shapeName gives. "empty" returns a geometry with
// nothing in it, while an unknown name returns no geometry at all.
std::optional<ModelGeometry> sampleGeometry(const std::string& shape, std::uint64_t seed) {
    using namespace worldgen;
    Rng rng{seed};
    if (shape == "empty") return ModelGeometry{};
    const std::pair<const char*, Shape> shapes[] = {{"humanoid", Shape::humanoid}, {"box", Shape::box},
                                                    {"cylinder", Shape::cylinder}, {"pyramid", Shape::pyramid},
                                                    {"sphere", Shape::sphere}};
    for (const auto& [name, value] : shapes) {
        if (shape == name) return shapeGeometry(value, rng);
    }
    return std::nullopt;
}

}  // namespace halvo::devservice
