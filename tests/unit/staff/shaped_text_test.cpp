// The fast reply path against the old one: over one table of replies, every
// record shape must give the page the same answer text (or the same error),
// and the fast writer must take every reply the old path accepts (else it
// would only ever hand the work back and prove nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "staff/shaped_text.hpp"
#include "staff/staff_rows.hpp"

namespace halvo::staff {
namespace {

// The old path: parse with nlohmann, shape the tree, print it.
Result<std::string> oldAnswer(std::string_view bytes, const Shape& shape) {
    // The reference result comes from the shaping code itself, so a change of its behavior moves
    // the expectation for the fast path too.
    auto decoded = decodeShapedReply(bytes, shape);
    if (!decoded) return std::unexpected(decoded.error());
    // Compact output, with non-ASCII characters left unescaped and invalid UTF-8 replaced instead
    // of thrown on. The answers are compared as text, so changing one of these settings would
    // break the match even where the values agree.
    return decoded->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Joins hand-made shapes with those of the staff request tables. A new shaped request in one of
// the listed areas is covered without a change here, but a new area has to be added to the loop.
// Rows with another kind of reply are skipped, as they have no shape to compare.
std::vector<std::pair<std::string, Shape>> shapesUnderTest() {
    // Used twice in the first record, once plain and once with orNull(), so null and missing
    // records are tried against both forms.
    const Shape inner = record({{"n", integer()}, {"note", text(), omitEmpty}});
    std::vector<std::pair<std::string, Shape>> shapes = {
        {"kitchen sink", record({
                             {"count", integer()},
                             {"ratio", number()},
                             {"name", text()},
                             {"on", boolean()},
                             {"tags", listOf(text())},
                             {"opt", integer().orNull()},
                             {"inner", inner},
                             {"maybe", inner.orNull()},
                             {"byKey", mapOf(integer())},
                             {"raw", object()},
                             {"loose", lenientObject()},
                             {"any", anyValue()},
                             {"gone", integer(), omitEmpty},
                             {"goneRecord", record({{"x", integer(), omitEmpty}}), omitEmpty},
                             {"goneList", listOf(integer()), omitEmpty},
                             {"goneAny", anyValue(), omitEmpty},
                             {"goneText", text().orNull(), omitEmpty},
                         })},
        {"any value", anyValue()},
        {"list of lists", listOf(listOf(number()))},
    };
    // Every reply shape of the request rows, as the launcher runs them.
    for (auto&& area : {cacheEditorRequests(), npcRequests(), textureRequests(), definitionRequests(),
                        deployRequests(), storeRequests(), dropRequests(), placementRequests(), adminRequests(),
                        spriteRequests()})
        for (const StaffRequest& row : area)
            if (row.reply.kind == Reply::Kind::Shaped) shapes.emplace_back(row.name, row.reply.shape);
    return shapes;
}

// A reply without an expected result, because the old path supplies that for each shape. Adding a
// case takes a name for the failure trace and the raw bytes; the flag is set just for bytes that
// simdjson turns down.
struct ReplyCase {
    std::string name;
    std::string bytes;
    // The old path accepts it but simdjson does not (integers beyond 64
    // bits, a byte order mark): the fast writer may hand it back.
    bool simdjsonRefuses = false;
};

// Each reply is run against each shape, so it is not tied to one. Members such as count and ratio
// aim at the hand-made record, while id, total and items aim at request shapes; elsewhere they act
// as unknown members or as a wrong document type.
std::vector<ReplyCase> replies() {
    // The "nested 512" case strips one bracket pair from this text: 1024 characters become 1022,
    // which is 511 lists, and the object around them brings the depth to 512. The deeper text goes
    // into its object whole, so the two cases lie on either side of that depth.
    const std::string deep512 = std::string(512, '[') + std::string(512, ']');
    const std::string deep513 = std::string(513, '[') + std::string(513, ']');
    std::vector<ReplyCase> cases = {
        // normal
        {"list", R"({"total":2,"page":1,"per":2,"items":[{"id":1,"name":"Gem"},{"id":2,"name":"Ore"}]})"},
        {"record", R"({"count":-4,"ratio":1.5,"name":"x","on":true,"tags":["a","b"],"opt":0,"inner":{"n":1,"note":"y"},)"
                   R"("maybe":{"n":2},"byKey":{"b":2,"a":1},"raw":{"z":1,"a":[1,{"q":null}]},"loose":{"k":"v"},)"
                   R"("any":[true,false,null,"s",{"b":1,"a":2}],"gone":3,"goneRecord":{"x":1},"goneList":[1],)"
                   R"("goneAny":"x","goneText":"t","extra":{"deep":[1,2,3]}})"},
        {"empty object", "{}"},
        {"empty list", "[]"},
        {"whitespace around", " \t\r\n{\"id\" : 7 , \"name\" : \"a\" }\n "},
        // missing fields and nulls
        {"zeros left out", R"({"gone":0,"goneRecord":{},"goneList":[],"goneAny":0,"goneText":"","maybe":null,"opt":null})"},
        {"nulls everywhere", R"({"count":null,"name":null,"tags":[null,"a"],"inner":null,"byKey":{"a":null},)"
                             R"("raw":null,"any":null,"items":[null,{"id":null}],"goneRecord":null,"goneAny":null})"},
        {"null document", "null"},
        // wrong types
        {"integer as text", R"({"count":"1","id":"1","total":"1"})"},
        {"fraction for integer", R"({"count":1.0,"id":2.5,"total":1e2})"},
        {"text as number", R"({"name":5,"items":[{"name":5}]})"},
        {"list as object", R"({"tags":{},"items":{}})"},
        {"record as list", R"({"inner":[],"items":[[]]})"},
        {"lenient gets a list", R"({"loose":[1],"fields":[1],"def":"x","raw":"x"})"},
        {"boolean as number", R"({"on":1,"published":0})"},
        {"map value wrong", R"({"byKey":{"a":true}})"},
        {"scalar document", "5"},
        {"text document", "\"x\""},
        // unicode and escapes
        {"escapes", R"({"name":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0001\u001f\u007f","items":[{"id":1,"name":"\u2028"}]})"},
        {"escaped keys", R"({"n\u0061me":"via escape","any":{"\u00e9":1,"e":2}})"},
        {"raw unicode", "{\"name\":\"\xc3\xa9\xf0\x9f\x98\x80\",\"any\":\"\xe2\x82\xac\"}"},
        {"nul escape", R"({"name":"a\u0000b"})"},
        // huge numbers
        {"int64 edges", R"({"count":9223372036854775807,"id":-9223372036854775808,"ratio":-0,"any":-0.0})"},
        {"beyond int64", R"({"count":9223372036854775808,"id":18446744073709551615,"total":9223372036854775808})"},
        {"uint64 as any", R"({"any":18446744073709551615,"ratio":18446744073709551615})"},
        {"floats", R"({"ratio":1e22,"any":[1.0,1e-7,123456789.125,5e-324,1.7976931348623157e308,-0.5,1E2]})"},
        {"beyond 64 bits", R"({"any":123456789012345678901234567890,"ratio":-99999999999999999999})", true},
        {"beyond a double", R"({"ratio":1e999})"},
        // duplicates: the last one counts
        {"duplicate members", R"({"count":1,"count":2,"name":5,"name":"b","id":"x","id":3})"},
        {"duplicate in objects", R"({"any":{"a":1,"b":2,"a":3},"byKey":{"k":1,"k":"2"},"raw":{"z":1,"z":2}})"},
        {"duplicate wrong last", R"({"count":1,"count":"2"})"},
        // truncated and malformed
        {"empty", ""},
        {"blank", "  \n"},
        {"truncated object", R"({"total":)"},
        {"truncated list", R"({"items":[{"id":1},)"},
        {"truncated string", R"({"name":"abc)"},
        {"trailing comma", R"({"items":[1,]})"},
        {"trailing text", R"({"id":1} x)"},
        {"two documents", "{} {}"},
        {"bad atom in dropped member", R"({"id":1,"junk":tru})"},
        {"bad number in dropped member", R"({"id":1,"junk":01})"},
        {"bad escape", R"({"name":"\x"})"},
        {"lone surrogate", R"({"name":"\ud800"})"},
        {"lone low surrogate", R"({"any":"\udc00x"})"},
        {"control character", "{\"name\":\"a\tb\"}"},
        {"invalid utf-8", "{\"name\":\"\xff\xfe\"}"},
        {"overlong utf-8", "{\"name\":\"\xc0\xaf\"}"},
        {"byte order mark", "\xef\xbb\xbf{\"id\":1}", true},
        {"single quotes", "{'id':1}"},
        {"nested 512", "{\"any\":" + deep512.substr(1, deep512.size() - 2) + "}"},
        {"nested 513", "{\"any\":" + deep513 + "}"},
    };
    return cases;
}

// Three results are compared for each pair of shape and reply: the old path,
// decodeShapedReplyText() and the bare fast writer. The second must match the old path always, in
// success and in error, even for replies the fast writer may hand back. The third shows whether
// the fast writer did the work itself.
TEST(ShapedTextTest, FastAnswersMatchTheOldPathOverEveryShape) {
    const auto shapes = shapesUnderTest();
    const auto cases = replies();
    for (const auto& [shapeName, shape] : shapes) {
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(shapeName + " / " + c.name);
            const auto want = oldAnswer(c.bytes, shape);
            const auto got = decodeShapedReplyText(c.bytes, shape);
            // Fatal, because the lines below read the value or the error of both results according
            // to want alone. The message prints whichever of the two the old path gave.
            ASSERT_EQ(got.has_value(), want.has_value()) << (want ? *want : want.error().message);
            if (want) {
                // Equal text means that member order, number format and escaping must agree, not
                // just the values.
                EXPECT_EQ(*got, *want);
            } else {
                // A failure has to read the same to the page whichever path found it, so the
                // messages are compared and not just the fact of failing.
                EXPECT_EQ(got.error().message, want.error().message);
            }

            // Called directly, since a correct answer above could also have come from the old path
            // after a hand-back.
            const auto fast = shapeReplyFast(c.bytes, shape);
            // An answer here would mean that the fast writer accepts bytes or types the old path
            // rejects, such as a wrong type in a member that the shape reads.
            if (!want) {
                EXPECT_FALSE(fast.has_value()) << *fast;
            } else if (!c.simdjsonRefuses) {
                EXPECT_TRUE(fast.has_value()) << "the fast writer handed back a reply it should take";
            }
            // Also covers replies marked simdjsonRefuses: the writer may decline those, but if it
            // does answer, the text must still match.
            if (fast && want) {
                EXPECT_EQ(*fast, *want);
            }
        }
    }
}

}  // namespace
}  // namespace halvo::staff
