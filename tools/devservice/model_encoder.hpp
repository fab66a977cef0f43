// The game's binary model files: an encoder for the four layouts (the old
// format and types 1, 2 and 3), the reader of their footers that the model
// detail shows, a decoder the service uses for its own checks, and the record
// a client-side decoder is expected to produce for a file.
//
// Geometry is given in file orientation (y points down). The encoder writes
// every block its layout and flags call for; blocks a decoder only passes over
// (texture and alpha bytes, textured triangle data, the priorities and
// triangle skins of type 1) are filled with a varying byte pattern rather than
// zeros, so a decoder that reads them by mistake goes visibly wrong.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::devservice {

enum class ModelLayout { old, type1, type2, type3 };

[[nodiscard]] std::string_view layoutName(ModelLayout layout);  // "old", "type1", "type2", "type3"
[[nodiscard]] std::optional<ModelLayout> parseLayout(std::string_view name);

struct ModelGeometry {
    std::vector<std::array<int, 3>> vertices;   // x, y, z; y points down
    std::vector<std::array<int, 3>> triangles;  // vertex indices
    std::vector<std::uint16_t> colors;          // packed HSL per triangle
    std::vector<std::uint8_t> priorities;       // per triangle; written when the priority flag is 255
    std::vector<std::uint8_t> triangleSkins;    // per triangle; written when useTriangleSkins
    std::vector<std::uint8_t> vertexSkins;      // per vertex; written when useVertexSkins
};

struct ModelFlags {
    bool useTextures = false;
    int priority = 0;  // 255: one priority byte per triangle; any other value is every triangle's priority
    bool useAlpha = false;
    bool useTriangleSkins = false;
    bool useVertexSkins = false;
    bool useAnimaya = false;       // types 2 and 3 only
    bool useFaceTextures = false;  // type 3 only
    bool extraBlock = false;       // type 1 only: one byte per triangle after the vertex flags
    int texturedTriangles = 0;     // 0 to 255
    // Types 2 and 3: bytes after the vertex skins in the vertex skin block;
    // with useVertexSkins off the block then holds only these, undecoded.
    int vertexSkinPadding = 0;
    bool typeOneTriangles = false;  // code every triangle with type 1 instead of strip codes
};

// What a decoder reads back from a file.
struct DecodedModel {
    ModelLayout layout = ModelLayout::old;
    int vertexCount = 0;
    int triangleCount = 0;
    int texturedTriangleCount = 0;
    ModelFlags flags;
    ModelGeometry geometry;  // colours always; the three label lists only when their block is decoded
    bool hasPriorities = false;
    bool hasTriangleSkins = false;
    bool hasVertexSkins = false;
};

// The file bytes, or why the geometry cannot be written in this layout
// (counts or block lengths over 16 bits, coordinates out of range, lists of
// the wrong length).
[[nodiscard]] std::expected<std::string, std::string> encodeModel(ModelLayout layout, const ModelGeometry& geometry,
                                                                  const ModelFlags& flags);

// What decoding the file that encodeModel writes gives, worked out from the
// input rather than the bytes.
[[nodiscard]] DecodedModel expectedDecode(ModelLayout layout, const ModelGeometry& geometry, const ModelFlags& flags);

// Decodes a model file; an error for input shorter than its footer.
[[nodiscard]] std::expected<DecodedModel, std::string> decodeModel(std::string_view bytes);

// The decoded record in the page's terms: format, counts, positions with y
// negated, triangleIndices, faceColorsHsl, faceColorsRgb, trianglePriority,
// triangleSkin, vertexSkin (null when absent), bounds (null without
// vertices) and flags.
[[nodiscard]] nlohmann::json decodedJson(const DecodedModel& model);

// The footer as the model detail reports it (the trailer record), or null
// when the file is too short to hold one.
[[nodiscard]] nlohmann::json modelTrailer(std::string_view bytes);

// A ready-to-draw mesh record (positions in file orientation).
[[nodiscard]] nlohmann::json meshJson(std::int64_t id, const ModelGeometry& geometry,
                                      const std::vector<int>& textureIds);

// 24-bit RGB of a packed HSL colour through the game's palette (black is 1).
[[nodiscard]] std::uint32_t paletteRgb(std::uint16_t hsl);

}  // namespace halvo::devservice
