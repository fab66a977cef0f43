/*
 * Turns a model's vertices, triangles, colours and labels into one of four binary layouts and
 * reads such bytes back. Encoding runs `checkInput`, then `codeGeometry` for the delta-coded
 * blocks, then joins the blocks and appends a footer of counts, flags and lengths. Decoding starts
 * at the end: `detect` looks at the last two bytes, `readFooter` gets the counts, and
 * `decodeModel` finds the blocks by adding up sizes in layout order. Block order and footer
 * offsets are therefore written down on both sides and must change together. `expectedDecode`
 * predicts the decoder's result, and the rest builds JSON views and palette colours.
 */
#include "model_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace halvo::devservice {

namespace {

using Json = nlohmann::json;

// The range of the two-byte form in `putSmart`: 15 bits with an offset of 16384, so -16384 is
// stored as 0 and 16383 as 32767.
constexpr int kSmartMin = -16384;
constexpr int kSmartMax = 16383;

// These sizes must equal the bytes `encodeModel` appends after the last block, since `readFooter`
// counts back from the end with them. For old: 5 bytes of counts, 5 of flags and four 2-byte
// lengths make 18. Type 2 adds a flag, a fifth length and the two marker bytes, which gives 23.
std::size_t footerSize(ModelLayout layout) {
    switch (layout) {
        case ModelLayout::old: return 18;
        case ModelLayout::type1: return 23;
        case ModelLayout::type2: return 23;
        case ModelLayout::type3: return 26;
    }
    return 18;
}

// Bytes a decoder passes over: never all zero, so reading them shows.
void filler(std::string& out, std::size_t count, unsigned salt) {
    // The low bit is forced on, which is what rules out zero bytes. `salt` shifts the pattern so
    // that different blocks differ: salt 1 starts 49, 85, 123.
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>((((i + salt) * 37 + 11) & 0xFF) | 1));
}

// Writes a signed value in one or two bytes, with the top bit of the first byte telling which. -64
// to 63 become 0 to 127, so 5 is the single byte 69. Others are offset by 16384 and sent high byte
// first: 100 becomes 16484, stored as 0xC0 0x64. The caller must have checked the value against
// `kSmartMin` and `kSmartMax`, because a larger one would lose its upper bits.
void putSmart(std::string& out, int value) {
    if (value >= -64 && value < 64) {
        out.push_back(static_cast<char>(value + 64));
        return;
    }
    const int raw = value + 16384;
    out.push_back(static_cast<char>(0x80 | (raw >> 8)));
    out.push_back(static_cast<char>(raw & 0xFF));
}

// High byte first, the order `u16At` and `Reader::u16` expect. Bits above 16 are dropped, so
// `encodeModel` checks counts and lengths before they get here.
void putU16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void putByte(std::string& out, int value) { out.push_back(static_cast<char>(value & 0xFF)); }

// The coded blocks, kept apart because the layouts place them in different orders and the footer
// needs the lengths of the axis and triangle data.
struct Blocks {
    std::string vertexFlags, x, y, z;
    std::string triangleTypes, triangleData;
    std::string colours;
};

// Codes vertices and triangles as steps from the one before, and fails if a step or a vertex index
// is out of range. With `typeOneOnly` set, every triangle is written in full as type 1, which
// decodes to the same indices.
std::expected<Blocks, std::string> codeGeometry(const ModelGeometry& g, bool typeOneOnly) {
    Blocks out;
    // The first vertex is coded as a step from the origin, matching the zeros the decoder starts
    // from.
    std::array<int, 3> previous{0, 0, 0};
    for (const auto& v : g.vertices) {
        int flag = 0;
        std::string* blocks[3] = {&out.x, &out.y, &out.z};
        for (int axis = 0; axis < 3; ++axis) {
            const int delta = v[static_cast<std::size_t>(axis)] - previous[static_cast<std::size_t>(axis)];
            // An unchanged axis gets neither a flag bit nor data. A first vertex of (3, 0, -2)
            // gives flag 5, the x byte 67 and the z byte 62, and nothing in the y block.
            if (delta == 0) continue;
            if (delta < kSmartMin || delta > kSmartMax) return std::unexpected("a vertex step does not fit a signed smart value");
            flag |= 1 << axis;
            putSmart(*blocks[axis], delta);
        }
        out.vertexFlags.push_back(static_cast<char>(flag));
        previous = v;
    }
    // The corners of the previous triangle and the last index coded. They must follow the same
    // updates as the decoder's variables of these names, or every later triangle would come out
    // wrong.
    int a = 0, b = 0, c = 0, last = 0;
    auto value = [&](int v) -> bool {
        if (v < kSmartMin || v > kSmartMax) return false;
        putSmart(out.triangleData, v);
        return true;
    };
    for (std::size_t i = 0; i < g.triangles.size(); ++i) {
        // Indices are checked against the vertex count before coding, as a decoder rebuilds them
        // from steps and has no other sign of a bad one.
        const auto [ta, tb, tc] = g.triangles[i];
        const int count = static_cast<int>(g.vertices.size());
        if (ta < 0 || tb < 0 || tc < 0 || ta >= count || tb >= count || tc >= count)
            return std::unexpected("a triangle names a vertex the model does not have");
        // Type 1 spells out all three corners and is what remains when no shorter form fits. Types
        // 2 to 4 share two corners with the previous triangle and store one step. After (0, 1, 2),
        // the triangle (0, 2, 3) keeps the first corner and takes the old third as its second, so
        // it is type 2 with the step 3 - 2 = 1.
        int type = 1;
        if (!typeOneOnly) {
            // `i > 0` keeps a first triangle of (0, 0, 0) from being coded as a repeat of the
            // starting zeros; it becomes type 2 with a step of 0 instead.
            if (i > 0 && ta == a && tb == b && tc == c) type = 0;
            else if (ta == a && tb == c) type = 2;
            else if (ta == c && tb == b) type = 3;
            else if (ta == b && tb == a) type = 4;
        }
        bool fits = true;
        switch (type) {
            case 0: break;
            // The first step counts from the previous triangle's last corner, the other two from
            // the corner just written. A first triangle (0, 1, 2) is stored as the steps 0, 1, 1.
            case 1: fits = value(ta - last) && value(tb - ta) && value(tc - tb); break;
            default: fits = value(tc - last); break;
        }
        if (!fits) return std::unexpected("a triangle step does not fit a signed smart value");
        // A repeat changes nothing, so the state is left as it is.
        if (type != 0) {
            a = ta;
            b = tb;
            c = tc;
            last = tc;
        }
        // The repeat code is any type but 1 to 4; alternate two of them.
        out.triangleTypes.push_back(static_cast<char>(type == 0 ? (i % 2 ? 0 : 7) : type));
    }
    for (auto colour : g.colors) putU16(out.colours, colour);
    return out;
}

std::string bytesOf(const std::vector<std::uint8_t>& values) { return {values.begin(), values.end()}; }

bool fits16(std::size_t n) { return n <= 0xFFFF; }

// Returns the reason the input cannot be encoded, or an empty string if it can. `encodeModel`
// calls it first because the later steps copy label vectors whole and rely on their sizes matching
// the counts.
std::string checkInput(ModelLayout layout, const ModelGeometry& g, const ModelFlags& f) {
    const std::size_t vc = g.vertices.size(), tc = g.triangles.size();
    if (!fits16(vc) || !fits16(tc)) return "more than 65535 vertices or triangles";
    if (g.colors.size() != tc) return "one colour per triangle is needed";
    if (f.priority < 0 || f.priority > 255) return "priority must lie in 0 to 255";
    // 255 is not a priority for the whole model but the sign that each triangle has its own. Any
    // other value applies to all triangles, and `g.priorities` is then ignored and may have any
    // size.
    if (f.priority == 255 && g.priorities.size() != tc) return "per-triangle priorities need one per triangle";
    if (f.useTriangleSkins && g.triangleSkins.size() != tc) return "triangle skins need one per triangle";
    if (f.useVertexSkins && g.vertexSkins.size() != vc) return "vertex skins need one per vertex";
    if (f.texturedTriangles < 0 || f.texturedTriangles > 255) return "textured triangles must lie in 0 to 255";
    if (f.vertexSkinPadding < 0) return "vertex skin padding must not be negative";
    // These options have no place in the other layouts' bytes, so accepting them would lose them
    // without notice.
    if (f.useAnimaya && layout != ModelLayout::type2 && layout != ModelLayout::type3)
        return "useAnimaya exists in types 2 and 3 only";
    if (f.useFaceTextures && layout != ModelLayout::type3) return "useFaceTextures exists in type 3 only";
    if (f.extraBlock && layout != ModelLayout::type1) return "the extra block exists in type 1 only";
    if (f.vertexSkinPadding && layout != ModelLayout::type2 && layout != ModelLayout::type3)
        return "a padded vertex skin block exists in types 2 and 3 only";
    return {};
}

}  // namespace

std::string_view layoutName(ModelLayout layout) {
    switch (layout) {
        case ModelLayout::old: return "old";
        case ModelLayout::type1: return "type1";
        case ModelLayout::type2: return "type2";
        case ModelLayout::type3: return "type3";
    }
    // Reached only by a value that none of the cases names.
    return "old";
}

// Compares against `layoutName`, so the accepted names are exactly those written as "format" in
// the JSON. The match is case-sensitive.
std::optional<ModelLayout> parseLayout(std::string_view name) {
    for (auto layout : {ModelLayout::old, ModelLayout::type1, ModelLayout::type2, ModelLayout::type3}) {
        if (layoutName(layout) == name) return layout;
    }
    return std::nullopt;
}

// Writes the blocks in the order the layout asks for, then the footer. A block has no header of
// its own: a reader finds it from the counts, flags and lengths in the footer, so each optional
// block must be written under the same condition that `decodeModel` uses to step over it.
std::expected<std::string, std::string> encodeModel(ModelLayout layout, const ModelGeometry& g, const ModelFlags& f) {
    if (std::string why = checkInput(layout, g, f); !why.empty()) return std::unexpected(why);
    auto coded = codeGeometry(g, f.typeOneTriangles);
    if (!coded) return std::unexpected(coded.error());
    const Blocks& blk = *coded;
    const std::size_t vc = g.vertices.size(), tc = g.triangles.size();
    const std::size_t ttc = static_cast<std::size_t>(f.texturedTriangles);
    const bool perTriangle = f.priority == 255;
    std::string vertexSkinBlock = f.useVertexSkins ? bytesOf(g.vertexSkins) : std::string();
    // The padding goes behind the real labels, so the first `vc` bytes stay valid. Without vertex
    // skins the block is padding alone.
    filler(vertexSkinBlock, static_cast<std::size_t>(f.vertexSkinPadding), 5);
    std::string texturedData;
    filler(texturedData, ttc * 6, 9);
    // These sizes go into 2-byte footer fields. The other blocks need no check, as their sizes
    // follow from the counts, which `checkInput` has already limited.
    for (std::size_t n : {blk.x.size(), blk.y.size(), blk.z.size(), blk.triangleData.size(), vertexSkinBlock.size(),
                          texturedData.size()}) {
        if (!fits16(n)) return std::unexpected("a data block is longer than 65535 bytes");
    }

    std::string out;
    switch (layout) {
        case ModelLayout::old:
        case ModelLayout::type2: {
            out += blk.vertexFlags;
            out += blk.triangleTypes;
            if (perTriangle) out += bytesOf(g.priorities);
            if (f.useTriangleSkins) out += bytesOf(g.triangleSkins);
            if (f.useTextures) filler(out, tc, 1);
            // Old has no length field for vertex skins, so the block is there in full or not at
            // all. Type 2 stores its length in the footer, which is what makes padding possible.
            if (layout == ModelLayout::old) {
                if (f.useVertexSkins) out += bytesOf(g.vertexSkins);
            } else {
                out += vertexSkinBlock;
            }
            if (f.useAlpha) filler(out, tc, 2);
            out += blk.triangleData;
            out += blk.colours;
            // Neither of these layouts records a length for this block; the reader assumes 6 bytes
            // per textured triangle.
            filler(out, ttc * 6, 3);
            out += blk.x + blk.y + blk.z;
            // From here on the order has to match the offsets in `readFooter`: the vertex count at
            // 0, the triangle count at 2, the textured count at 4 and the flags from 5.
            putU16(out, vc);
            putU16(out, tc);
            putByte(out, f.texturedTriangles);
            putByte(out, f.useTextures);
            putByte(out, f.priority);
            putByte(out, f.useAlpha);
            putByte(out, f.useTriangleSkins);
            putByte(out, f.useVertexSkins);
            // One extra byte in type 2 moves all its length fields back by one compared with old.
            if (layout == ModelLayout::type2) putByte(out, f.useAnimaya);
            putU16(out, blk.x.size());
            putU16(out, blk.y.size());
            putU16(out, blk.z.size());
            putU16(out, blk.triangleData.size());
            if (layout == ModelLayout::type2) {
                putU16(out, vertexSkinBlock.size());
                // The marker `detect` looks for; it has to be the very end of the data.
                putByte(out, 255);
                putByte(out, 254);
            } else {
                // The last two bytes of an old file must not read as a marker.
                const auto hi = static_cast<unsigned char>(out[out.size() - 2]);
                const auto lo = static_cast<unsigned char>(out[out.size() - 1]);
                // An old file ends with the length of its triangle data, so 65533, 65534 and 65535
                // (0xFFFD to 0xFFFF) would be taken for types 3, 2 and 1. They are refused here.
                if (hi == 255 && lo >= 253) return std::unexpected("the triangle data length would read as a marker");
            }
            break;
        }
        case ModelLayout::type3: {
            // Types 1 and 3 open with one byte per textured triangle, which pushes the vertex
            // flags back by that many bytes.
            filler(out, ttc, 4);
            out += blk.vertexFlags;
            // Here the texture block stands before the triangle types, unlike old and type 2,
            // where it follows the priorities and skins.
            if (f.useTextures) filler(out, tc, 1);
            out += blk.triangleTypes;
            if (perTriangle) out += bytesOf(g.priorities);
            if (f.useTriangleSkins) out += bytesOf(g.triangleSkins);
            out += vertexSkinBlock;
            if (f.useAlpha) filler(out, tc, 2);
            out += blk.triangleData;
            if (f.useFaceTextures) filler(out, tc * 2, 6);
            out += texturedData;
            out += blk.colours;
            out += blk.x + blk.y + blk.z;
            putU16(out, vc);
            putU16(out, tc);
            putByte(out, f.texturedTriangles);
            putByte(out, f.useTextures);
            putByte(out, f.priority);
            putByte(out, f.useAlpha);
            putByte(out, f.useTriangleSkins);
            putByte(out, f.useFaceTextures);
            putByte(out, f.useVertexSkins);
            putByte(out, f.useAnimaya);
            putU16(out, blk.x.size());
            putU16(out, blk.y.size());
            putU16(out, blk.z.size());
            putU16(out, blk.triangleData.size());
            // Type 3 records lengths for both the textured data and the vertex skins, so a reader
            // steps over them without working their sizes out.
            putU16(out, texturedData.size());
            putU16(out, vertexSkinBlock.size());
            putByte(out, 255);
            putByte(out, 253);
            break;
        }
        case ModelLayout::type1: {
            filler(out, ttc, 4);
            out += blk.vertexFlags;
            if (f.extraBlock) filler(out, tc, 7);
            out += blk.triangleTypes;
            // Type 1 carries priorities and triangle skins but a decoder
            // passes over them.
            if (perTriangle) out += bytesOf(g.priorities);
            if (f.useTriangleSkins) out += bytesOf(g.triangleSkins);
            // Type 1 has no length for this block, so it is exactly one byte per vertex;
            // `checkInput` refuses padding for this layout.
            if (f.useVertexSkins) out += bytesOf(g.vertexSkins);
            if (f.useAlpha) filler(out, tc, 2);
            out += blk.triangleData;
            // The block depends on textured triangles as well as on the flag. `decodeModel` tests
            // the same pair, and a difference would shift all blocks behind it.
            if (f.useTextures && ttc > 0) filler(out, tc * 2, 6);
            out += texturedData;
            out += blk.colours;
            out += blk.x + blk.y + blk.z;
            putU16(out, vc);
            putU16(out, tc);
            putByte(out, f.texturedTriangles);
            // This footer position holds the extra block's flag, where the other layouts keep
            // `useTextures`; type 1 stores that one four bytes later.
            putByte(out, f.extraBlock);
            putByte(out, f.priority);
            putByte(out, f.useAlpha);
            putByte(out, f.useTriangleSkins);
            putByte(out, f.useTextures);
            putByte(out, f.useVertexSkins);
            putU16(out, blk.x.size());
            putU16(out, blk.y.size());
            putU16(out, blk.z.size());
            putU16(out, blk.triangleData.size());
            putU16(out, texturedData.size());
            putByte(out, 255);
            putByte(out, 255);
            break;
        }
    }
    return out;
}

// Builds what `decodeModel` should return for the output of `encodeModel` with the same arguments,
// without going through the bytes. A change to what the decoder keeps or drops has to be repeated
// here.
DecodedModel expectedDecode(ModelLayout layout, const ModelGeometry& g, const ModelFlags& f) {
    DecodedModel m;
    m.layout = layout;
    m.flags = f;
    // Neither setting can be read back from a file: the triangle coding gives the same indices
    // either way, and the padding is passed over.
    m.flags.typeOneTriangles = false;
    m.flags.vertexSkinPadding = 0;
    if (layout == ModelLayout::type1) m.flags.useAnimaya = false;
    m.texturedTriangleCount = f.texturedTriangles;
    // Except in type 1, a model without vertices or without triangles decodes to flags and the
    // textured count alone, so even vertices that were given are left out.
    const bool empty = layout != ModelLayout::type1 && (g.vertices.empty() || g.triangles.empty());
    if (empty) return m;
    m.vertexCount = static_cast<int>(g.vertices.size());
    m.triangleCount = static_cast<int>(g.triangles.size());
    m.geometry.vertices = g.vertices;
    m.geometry.triangles = g.triangles;
    m.geometry.colors = g.colors;
    if (layout != ModelLayout::type1) {
        if (f.priority == 255) {
            m.geometry.priorities = g.priorities;
            m.hasPriorities = true;
        } else {
            // One priority for the whole model is spread over all triangles, as the decoder does.
            m.geometry.priorities.assign(g.triangles.size(), static_cast<std::uint8_t>(f.priority));
            m.hasPriorities = true;
        }
        if (f.useTriangleSkins) {
            m.geometry.triangleSkins = g.triangleSkins;
            m.hasTriangleSkins = true;
        }
    }
    if (f.useVertexSkins) {
        m.geometry.vertexSkins = g.vertexSkins;
        m.hasVertexSkins = true;
    }
    return m;
}

namespace {

// Reads forward through one block, from `start` up to but not including `end`. Both are offsets
// into the whole file, and the view must outlive the reader.
class Reader {
public:
    Reader(std::string_view bytes, std::size_t start, std::size_t end) : bytes_(bytes), pos_(start), end_(end) {}
    // Past the end of its block a value reads as 0.
    int smart(bool zeroPastEnd) {
        // With `zeroPastEnd` off, a used-up block acts like a zero byte, and 0 - 64 is -64.
        // `decodeModel` asks for that in type 1.
        if (pos_ >= end_) return zeroPastEnd ? 0 : -64;
        const int b = byte();
        if (b < 128) return b - 64;
        // A two-byte value cut off by the end of the block gets 0 as its second byte.
        const int next = pos_ < end_ ? byte() : 0;
        return ((b & 127) * 256 + next) - 16384;
    }
    int byte() { return pos_ < end_ ? static_cast<unsigned char>(bytes_[pos_++]) : 0; }
    int u16() {
        // The high byte is read in its own statement because C++ does not fix the order in which
        // the two operands of + are evaluated.
        const int hi = byte();
        return hi * 256 + byte();
    }

private:
    std::string_view bytes_;
    std::size_t pos_, end_;
};

// The cast keeps bytes above 127 from turning negative where char is signed. The offset is not
// checked, so callers test the size first.
int at(std::string_view bytes, std::size_t offset) { return static_cast<unsigned char>(bytes[offset]); }
int u16At(std::string_view bytes, std::size_t offset) { return at(bytes, offset) * 256 + at(bytes, offset + 1); }

// Needs at least two bytes, which `decodeModel` and `modelTrailer` make sure of. Whatever ends in
// none of the three markers counts as old.
ModelLayout detect(std::string_view bytes) {
    const int hi = at(bytes, bytes.size() - 2), lo = at(bytes, bytes.size() - 1);
    if (hi == 255 && lo == 253) return ModelLayout::type3;
    if (hi == 255 && lo == 254) return ModelLayout::type2;
    if (hi == 255 && lo == 255) return ModelLayout::type1;
    return ModelLayout::old;
}

// The footer as read. A length stays 0 where the layout has no field for it, and `modelTrailer`
// uses that to leave the key out.
struct Footer {
    int vc = 0, tc = 0, ttc = 0;
    ModelFlags flags;
    int xLen = 0, yLen = 0, zLen = 0, triLen = 0, texturedLen = 0, vskinLen = 0;
};

// Returns nothing if the bytes are shorter than the footer. The counts and lengths are not
// compared with the file's size here; `decodeModel` adds them up for that.
std::optional<Footer> readFooter(std::string_view bytes, ModelLayout layout) {
    const std::size_t size = footerSize(layout);
    if (bytes.size() < size) return std::nullopt;
    const std::size_t o = bytes.size() - size;
    Footer f;
    f.vc = u16At(bytes, o);
    f.tc = u16At(bytes, o + 2);
    f.ttc = at(bytes, o + 4);
    switch (layout) {
        case ModelLayout::old:
        case ModelLayout::type2: {
            // Only the value 1 turns a flag on; any other byte reads as off.
            f.flags.useTextures = at(bytes, o + 5) == 1;
            f.flags.priority = at(bytes, o + 6);
            f.flags.useAlpha = at(bytes, o + 7) == 1;
            f.flags.useTriangleSkins = at(bytes, o + 8) == 1;
            f.flags.useVertexSkins = at(bytes, o + 9) == 1;
            // Type 2 has `useAnimaya` at offset 10, so its lengths begin at 11 instead of 10.
            const std::size_t lengths = layout == ModelLayout::type2 ? o + 11 : o + 10;
            if (layout == ModelLayout::type2) f.flags.useAnimaya = at(bytes, o + 10) == 1;
            f.xLen = u16At(bytes, lengths);
            f.yLen = u16At(bytes, lengths + 2);
            f.zLen = u16At(bytes, lengths + 4);
            f.triLen = u16At(bytes, lengths + 6);
            if (layout == ModelLayout::type2) f.vskinLen = u16At(bytes, lengths + 8);
            break;
        }
        case ModelLayout::type3:
            f.flags.useTextures = at(bytes, o + 5) == 1;
            f.flags.priority = at(bytes, o + 6);
            f.flags.useAlpha = at(bytes, o + 7) == 1;
            f.flags.useTriangleSkins = at(bytes, o + 8) == 1;
            f.flags.useFaceTextures = at(bytes, o + 9) == 1;
            f.flags.useVertexSkins = at(bytes, o + 10) == 1;
            f.flags.useAnimaya = at(bytes, o + 11) == 1;
            f.xLen = u16At(bytes, o + 12);
            f.yLen = u16At(bytes, o + 14);
            f.zLen = u16At(bytes, o + 16);
            f.triLen = u16At(bytes, o + 18);
            f.texturedLen = u16At(bytes, o + 20);
            f.vskinLen = u16At(bytes, o + 22);
            break;
        case ModelLayout::type1:
            f.flags.extraBlock = at(bytes, o + 5) == 1;
            f.flags.priority = at(bytes, o + 6);
            f.flags.useAlpha = at(bytes, o + 7) == 1;
            f.flags.useTriangleSkins = at(bytes, o + 8) == 1;
            f.flags.useTextures = at(bytes, o + 9) == 1;
            f.flags.useVertexSkins = at(bytes, o + 10) == 1;
            f.xLen = u16At(bytes, o + 11);
            f.yLen = u16At(bytes, o + 13);
            f.zLen = u16At(bytes, o + 15);
            f.triLen = u16At(bytes, o + 17);
            f.texturedLen = u16At(bytes, o + 19);
            break;
    }
    f.flags.texturedTriangles = f.ttc;
    return f;
}

}  // namespace

// Reads a model in two passes: first it works out where each block starts, then it reads the
// blocks that carry geometry or labels. An error comes back for data too short for its footer or
// with blocks that do not fit in front of it.
std::expected<DecodedModel, std::string> decodeModel(std::string_view bytes) {
    if (bytes.size() < 2) return std::unexpected("the model file is empty");
    const ModelLayout layout = detect(bytes);
    auto footer = readFooter(bytes, layout);
    if (!footer) return std::unexpected("the model file is shorter than its footer");
    const Footer& f = *footer;
    DecodedModel m;
    m.layout = layout;
    m.flags = f.flags;
    m.texturedTriangleCount = f.ttc;
    // The flags are already set at this point, so an empty model still reports them. Type 1 goes
    // on and yields empty lists.
    if (layout != ModelLayout::type1 && (f.vc == 0 || f.tc == 0)) return m;
    m.vertexCount = f.vc;
    m.triangleCount = f.tc;
    const std::size_t vc = static_cast<std::size_t>(f.vc), tc = static_cast<std::size_t>(f.tc),
                      ttc = static_cast<std::size_t>(f.ttc);
    const bool perTriangle = f.flags.priority == 255;

    std::size_t pos = 0;
    // Returns where a block starts and moves past it. Calls that drop the result step over a block
    // that is not decoded but still takes up room. In an old file with 4 vertices, 2 triangles and
    // no options, the flags start at 0, the types at 4 and the triangle data at 6.
    auto take = [&](std::size_t n) {
        const std::size_t start = pos;
        pos += n;
        return start;
    };
    std::size_t flagsAt = 0, typesAt = 0, prioritiesAt = 0, tskinsAt = 0, vskinsAt = 0, triAt = 0, coloursAt = 0;
    switch (layout) {
        case ModelLayout::old:
        case ModelLayout::type2:
            flagsAt = take(vc);
            typesAt = take(tc);
            if (perTriangle) prioritiesAt = take(tc);
            if (f.flags.useTriangleSkins) tskinsAt = take(tc);
            if (f.flags.useTextures) take(tc);
            if (layout == ModelLayout::old) {
                if (f.flags.useVertexSkins) vskinsAt = take(vc);
            } else {
                vskinsAt = take(static_cast<std::size_t>(f.vskinLen));
            }
            if (f.flags.useAlpha) take(tc);
            triAt = take(static_cast<std::size_t>(f.triLen));
            coloursAt = take(tc * 2);
            take(ttc * 6);
            break;
        case ModelLayout::type3:
            take(ttc);
            flagsAt = take(vc);
            if (f.flags.useTextures) take(tc);
            typesAt = take(tc);
            if (perTriangle) prioritiesAt = take(tc);
            if (f.flags.useTriangleSkins) tskinsAt = take(tc);
            vskinsAt = take(static_cast<std::size_t>(f.vskinLen));
            if (f.flags.useAlpha) take(tc);
            triAt = take(static_cast<std::size_t>(f.triLen));
            if (f.flags.useFaceTextures) take(tc * 2);
            take(static_cast<std::size_t>(f.texturedLen));
            coloursAt = take(tc * 2);
            break;
        case ModelLayout::type1:
            take(ttc);
            flagsAt = take(vc);
            if (f.flags.extraBlock) take(tc);
            typesAt = take(tc);
            // Priorities and triangle skins are stepped over in this layout, so the result has
            // neither, whatever the flags say.
            if (perTriangle) take(tc);
            if (f.flags.useTriangleSkins) take(tc);
            if (f.flags.useVertexSkins) vskinsAt = take(vc);
            if (f.flags.useAlpha) take(tc);
            triAt = take(static_cast<std::size_t>(f.triLen));
            if (f.flags.useTextures && ttc > 0) take(tc * 2);
            take(static_cast<std::size_t>(f.texturedLen));
            coloursAt = take(tc * 2);
            break;
    }
    const std::size_t xAt = take(static_cast<std::size_t>(f.xLen));
    const std::size_t yAt = take(static_cast<std::size_t>(f.yLen));
    const std::size_t zAt = take(static_cast<std::size_t>(f.zLen));
    const std::size_t footerAt = bytes.size() - footerSize(layout);
    // One comparison covers the sum of all blocks. Spare bytes between the last block and the
    // footer are accepted.
    if (pos > footerAt) return std::unexpected("the model's blocks run into its footer");

    const bool zeroPastEnd = layout != ModelLayout::type1;
    Reader flags(bytes, flagsAt, flagsAt + vc);
    Reader xs(bytes, xAt, xAt + static_cast<std::size_t>(f.xLen));
    Reader ys(bytes, yAt, yAt + static_cast<std::size_t>(f.yLen));
    Reader zs(bytes, zAt, zAt + static_cast<std::size_t>(f.zLen));
    int x = 0, y = 0, z = 0;
    for (std::size_t i = 0; i < vc; ++i) {
        const int flag = flags.byte();
        // Each axis has its own block and moves on only when its bit is set; otherwise the
        // coordinate carries over from the previous vertex.
        if (flag & 1) x += xs.smart(zeroPastEnd);
        if (flag & 2) y += ys.smart(zeroPastEnd);
        if (flag & 4) z += zs.smart(zeroPastEnd);
        m.geometry.vertices.push_back({x, y, z});
    }
    Reader types(bytes, typesAt, typesAt + tc);
    Reader data(bytes, triAt, triAt + static_cast<std::size_t>(f.triLen));
    // All start at 0, as in `codeGeometry`, and `last` is the third corner of the latest triangle
    // that was not a repeat.
    int a = 0, b = 0, c = 0, last = 0;
    for (std::size_t i = 0; i < tc; ++i) {
        switch (types.byte()) {
            case 1:
                a = data.smart(zeroPastEnd) + last;
                b = data.smart(zeroPastEnd) + a;
                c = data.smart(zeroPastEnd) + b;
                last = c;
                break;
            case 2:
                // The old third corner has to move to `b` before `c` is overwritten. After (0, 1,
                // 2), a step of 1 gives (0, 2, 3).
                b = c;
                c = data.smart(zeroPastEnd) + last;
                last = c;
                break;
            case 3:
                a = c;
                c = data.smart(zeroPastEnd) + last;
                last = c;
                break;
            case 4:
                // Same edge, opposite direction: after (0, 1, 2) the next triangle starts with 1,
                // 0.
                std::swap(a, b);
                c = data.smart(zeroPastEnd) + last;
                last = c;
                break;
            // Any other type repeats the previous triangle and uses no data.
            default: break;
        }
        m.geometry.triangles.push_back({a, b, c});
    }
    Reader colours(bytes, coloursAt, coloursAt + tc * 2);
    for (std::size_t i = 0; i < tc; ++i) m.geometry.colors.push_back(static_cast<std::uint16_t>(colours.u16()));
    auto labels = [&](std::size_t start, std::size_t n) {
        std::vector<std::uint8_t> out;
        Reader r(bytes, start, start + n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(r.byte()));
        return out;
    };
    if (layout != ModelLayout::type1) {
        // Priorities are always present outside type 1: either read per triangle or filled in from
        // the single footer value.
        m.hasPriorities = true;
        m.geometry.priorities =
            perTriangle ? labels(prioritiesAt, tc) : std::vector<std::uint8_t>(tc, static_cast<std::uint8_t>(f.flags.priority));
        if (f.flags.useTriangleSkins) {
            m.hasTriangleSkins = true;
            m.geometry.triangleSkins = labels(tskinsAt, tc);
        }
    } else {
        m.flags.useAnimaya = false;
    }
    if (f.flags.useVertexSkins) {
        m.hasVertexSkins = true;
        m.geometry.vertexSkins = labels(vskinsAt, vc);
    }
    return m;
}

// The full JSON view of a decoded model. Lists the model does not have are null, which sets them
// apart from lists that are present but empty.
Json decodedJson(const DecodedModel& m) {
    const auto& g = m.geometry;
    Json positions = Json::array(), indices = Json::array(), hsl = Json::array(), rgb = Json::array();
    for (const auto& v : g.vertices) {
        positions.push_back(v[0]);
        // Y changes sign here, so a vertex (3, -5, 2) is listed as 3, 5, 2. `meshJson` lists it as
        // stored.
        positions.push_back(-v[1]);
        positions.push_back(v[2]);
    }
    for (const auto& t : g.triangles) {
        for (int i : t) indices.push_back(i);
    }
    for (auto colour : g.colors) {
        hsl.push_back(colour);
        rgb.push_back(paletteRgb(colour));
    }
    // Stays null for a model without vertices, where `front()` below would have nothing to return.
    Json bounds = nullptr;
    if (!g.vertices.empty()) {
        std::array<int, 3> lo = g.vertices.front(), hi = g.vertices.front();
        for (const auto& v : g.vertices) {
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        }
        bounds = Json::array({lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
    }
    auto list = [](bool present, const std::vector<std::uint8_t>& values) -> Json {
        return present ? Json(values) : Json(nullptr);
    };
    Json flags{{"useTextures", m.flags.useTextures ? 1 : 0},
               {"useTrianglePriority", m.flags.priority},
               {"useAlpha", m.flags.useAlpha ? 1 : 0},
               {"useTriangleSkins", m.flags.useTriangleSkins ? 1 : 0},
               {"useVertexSkins", m.flags.useVertexSkins ? 1 : 0},
               {"useAnimaya", m.flags.useAnimaya ? 1 : 0}};
    if (m.layout == ModelLayout::type3) flags["useFaceTextures"] = m.flags.useFaceTextures ? 1 : 0;
    return Json{{"format", layoutName(m.layout)},
                {"vertexCount", m.vertexCount},
                {"triangleCount", m.triangleCount},
                {"texturedTriangleCount", m.texturedTriangleCount},
                {"positions", positions},
                {"triangleIndices", indices},
                {"faceColorsHsl", hsl},
                {"faceColorsRgb", rgb},
                {"trianglePriority", list(m.hasPriorities, g.priorities)},
                {"triangleSkin", list(m.hasTriangleSkins, g.triangleSkins)},
                {"vertexSkin", list(m.hasVertexSkins, g.vertexSkins)},
                {"bounds", bounds},
                {"flags", flags}};
}

// Reports the footer alone and does not look at the blocks, so it can also describe a file that
// `decodeModel` refuses because its blocks do not fit. Data too short for a footer gives null.
Json modelTrailer(std::string_view bytes) {
    if (bytes.size() < 2) return nullptr;
    const ModelLayout layout = detect(bytes);
    auto footer = readFooter(bytes, layout);
    if (!footer) return nullptr;
    const Footer& f = *footer;
    Json t{{"format", layoutName(layout)},
           {"vertexCount", f.vc},
           {"triangleCount", f.tc},
           {"texturedTriangleCount", f.ttc},
           {"useTextures", f.flags.useTextures ? 1 : 0},
           {"useTrianglePriority", f.flags.priority},
           {"useAlpha", f.flags.useAlpha ? 1 : 0},
           {"useTriangleSkins", f.flags.useTriangleSkins ? 1 : 0},
           {"useVertexSkins", f.flags.useVertexSkins ? 1 : 0},
           {"dataLengthX", f.xLen},
           {"dataLengthY", f.yLen},
           {"dataLengthZ", f.zLen},
           {"dataLengthTriangle", f.triLen}};
    // These keys appear only when set or non-zero, so a reader has to treat a missing key as 0.
    if (f.flags.useAnimaya) t["useAnimaya"] = 1;
    if (f.flags.useFaceTextures) t["useFaceTextures"] = 1;
    if (f.vskinLen) t["dataLengthVertexBundle"] = f.vskinLen;
    if (f.texturedLen) t["dataLengthFaceBundle"] = f.texturedLen;
    return t;
}

Json meshJson(std::int64_t id, const ModelGeometry& g, const std::vector<int>& textureIds) {
    Json positions = Json::array(), indices = Json::array();
    for (const auto& v : g.vertices) {
        // The cast makes the JSON library write coordinates as floating-point numbers, 3.0 rather
        // than 3.
        for (int k : v) positions.push_back(static_cast<double>(k));
    }
    for (const auto& t : g.triangles) {
        for (int i : t) indices.push_back(i);
    }
    // Six numbers, the three minima and then the three maxima; an empty array if there are no
    // vertices, where `decodedJson` gives null.
    Json bounds = Json::array();
    if (!g.vertices.empty()) {
        std::array<int, 3> lo = g.vertices.front(), hi = g.vertices.front();
        for (const auto& v : g.vertices) {
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        }
        for (int k : lo) bounds.push_back(static_cast<double>(k));
        for (int k : hi) bounds.push_back(static_cast<double>(k));
    }
    return Json{{"id", id},
                {"vertexCount", g.vertices.size()},
                {"triangleCount", g.triangles.size()},
                {"positions", positions},
                {"triangleIndices", indices},
                {"faceColorsHsl", g.colors},
                {"vertexSkin", g.vertexSkins},
                {"triangleSkin", g.triangleSkins},
                {"trianglePriority", g.priorities},
                {"bounds", bounds},
                {"textureIds", textureIds}};
}

// Looks a 16-bit colour up in a table built on the first call; C++ makes that initialisation run
// once even if several threads arrive together. The table has 65536 entries, so no input falls
// outside it.
std::uint32_t paletteRgb(std::uint16_t hsl) {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(65536);
        for (int n = 0; n < 512; ++n) {
            // The index holds 6 bits of hue, 3 of saturation and 7 of lightness. Hue and
            // saturation are taken at the middle of their step, hence the added 1/128 and 1/16.
            // Value 960 is hue 0, saturation 7 and lightness 64, and comes out as 0xF81308.
            const double h = (n >> 3) / 64.0 + 1.0 / 128, s = (n & 7) / 8.0 + 1.0 / 16;
            for (int l = 0; l < 128; ++l) {
                const double v = l / 128.0;
                const double q = v < 0.5 ? v * (1 + s) : v + s - v * s;
                const double p = 2 * v - q;
                auto component = [&](double t) {
                    // Red and blue lie a third of the hue circle to either side, so `t` can leave
                    // the range 0 to 1 and is wrapped back.
                    if (t < 0) t += 1;
                    if (t > 1) t -= 1;
                    double value = 6 * t < 1 ? p + 6 * (q - p) * t
                                   : 2 * t < 1 ? q
                                   : 3 * t < 2 ? p + (q - p) * (2.0 / 3 - t) * 6
                                               : p;
                    return static_cast<std::uint32_t>(std::clamp(static_cast<int>(256 * value), 0, 255));
                };
                std::uint32_t rgb = component(h + 1.0 / 3) << 16 | component(h) << 8 | component(h - 1.0 / 3);
                // Black is stored as 1, so the table never returns 0. Value 0 gives 1, for
                // example.
                t[static_cast<std::size_t>(n * 128 + l)] = rgb == 0 ? 1 : rgb;
            }
        }
        return t;
    }();
    return table[hsl];
}

}  // namespace halvo::devservice
