// What only the large world needs: model files made from their id when
// read (so sixty thousand models, some of 20 000 triangles, cost no memory
// until a request reads one), the flags every generated model uses, and
// reading world-large.json over world.json.
#include <cmath>
#include <fmt/format.h>

#include "staff_world_generate.hpp"

namespace halvo::devservice {

namespace worldgen {

ModelFlags modelFlags(std::int64_t id, Shape shape, ModelLayout layout) {
    const bool two = layout == ModelLayout::type2, three = layout == ModelLayout::type3;
    ModelFlags f;
    f.priority = id % 3 == 0 ? 255 : static_cast<int>(id % 10);
    f.useTriangleSkins = id % 2 == 0;
    f.useVertexSkins = shape == Shape::humanoid || id % 3 == 1;
    f.useTextures = id % 7 == 0;
    f.texturedTriangles = f.useTextures ? static_cast<int>(1 + id % 3) : (id % 11 == 5 ? 1 : 0);
    f.useAlpha = id % 6 == 0;
    f.useAnimaya = (two || three) && id % 5 == 2;
    f.useFaceTextures = three && id % 9 == 3;
    f.extraBlock = layout == ModelLayout::type1 && id % 8 == 1;
    f.vertexSkinPadding = (two || three) && id % 11 == 4 ? 3 : 0;
    f.typeOneTriangles = id % 13 == 6;
    return f;
}

}  // namespace worldgen

namespace {

using worldgen::Shape;

// Dense models: one in a thousand has 20 000 triangles, one in a hundred
// 5 000; the rest are the generator's usual shapes.
int denseTriangles(std::int64_t id) {
    if (id % 1000 == 500) return 20000;
    if (id % 100 == 50) return 5000;
    return 0;
}

}  // namespace

std::string generatedModelName(std::int64_t id) {
    if (const int dense = denseTriangles(id)) return fmt::format("dense_sphere_{}_{}", dense, id);
    return fmt::format("{}_{}", worldgen::shapeName(static_cast<Shape>(id % 5)), id);
}

std::string generatedModelFile(std::int64_t id) {
    using namespace worldgen;
    const ModelLayout layouts[4] = {ModelLayout::old, ModelLayout::type1, ModelLayout::type2, ModelLayout::type3};
    Rng rng{0x6A09E667F3BCC909ull ^ static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull};
    const auto shape = static_cast<Shape>(id % 5);
    ModelLayout layout = layouts[id % 4];
    ModelGeometry g;
    ModelFlags flags;
    if (const int dense = denseTriangles(id)) {
        // rings * segments * 2 triangles; the old layout keeps priorities
        // per triangle as the other layouts do.
        const int side = static_cast<int>(std::lround(std::sqrt(dense / 2.0)));
        addSphere(g, side, side, 200 + static_cast<int>(id % 300), -250, hsl(static_cast<int>(id % 64), 4, 60), 1);
        layout = ModelLayout::type3;
        flags.priority = 255;
        flags.useTriangleSkins = true;
        flags.useVertexSkins = true;
    } else {
        g = shapeGeometry(shape, rng);
        flags = modelFlags(id, shape, layout);
    }
    return encodeModel(layout, g, flags).value_or(std::string());
}

std::string GameModel::file() const { return generated ? generatedModelFile(*generated) : bytes; }

}  // namespace halvo::devservice
