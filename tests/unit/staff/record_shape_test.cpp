// Record shapes: zero values, nulls where allowed, members left out when
// empty, and texts that name the member that does not fit.
#include <gtest/gtest.h>

#include "staff/record_shape.hpp"

namespace halvo::staff {
namespace {

// Applies one shape, with a member for each kind of value, to a table of JSON inputs and checks
// either the reshaped value or the error text. apply() changes the value it is given and returns
// only success or failure, so the result is read from the same variable. Expected JSON is parsed
// before comparing, so the order of its members does not matter.
TEST(RecordShapeTest, ShapesValuesInPlace) {
    const Shape inner = record({{"n", integer()}, {"note", text(), omitEmpty}});
    const Shape shape = record({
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
    });
    struct Case {
        std::string input;
        std::string want;  // JSON, or the error text
    };
    // In the first row "{}" shows the zero values: "inner" is built in full as {"n":0}, "maybe"
    // stays null because it may be, and "gone" is left out. In the second, unknown members vanish
    // at both levels, the array in "loose" becomes {}, and an empty "maybe" is filled to {"n":0}.
    const Case cases[] = {
        {"{}", R"({"any":null,"byKey":{},"count":0,"inner":{"n":0},"loose":{},"maybe":null,"name":"","on":false,)"
               R"("opt":null,"ratio":0,"raw":{},"tags":[]})"},
        {R"({"count":-4,"ratio":1.5,"opt":0,"inner":{"n":1,"note":"x","z":1},"maybe":{},"byKey":{"a":1},)"
         R"("loose":[1],"any":[true],"gone":3,"extra":{"deep":1}})",
         R"({"any":[true],"byKey":{"a":1},"count":-4,"gone":3,"inner":{"n":1,"note":"x"},"loose":{},)"
         R"("maybe":{"n":0},"name":"","on":false,"opt":0,"ratio":1.5,"raw":{},"tags":[]})"},
        {R"({"tags":["a",null]})", "\"tags[1]\" is null, want a string"},  // replaced below
        {R"({"count":1.0})", "\"count\" is a number, want an integer"},
        {R"({"inner":{"n":"1"}})", "\"inner.n\" is a string, want an integer"},
        {R"({"byKey":{"a":true}})", "\"byKey.a\" is a boolean, want an integer"},
        {R"({"raw":"x"})", "\"raw\" is a string, want an object"},
        {R"({"tags":{}})", "\"tags\" is an object, want an array"},
        {R"([])", "the value is an array, want an object"},
    };
    for (const auto& c : cases) {
        Json value = Json::parse(c.input);
        auto shaped = shape.apply(value);
        // The row itself picks the check: a want beginning with a brace is JSON, an input
        // containing "null" is compared with a fixed list, and the rest must fail with want as the
        // message. New rows have to fit this.
        if (c.want.starts_with("{")) {
            ASSERT_TRUE(shaped) << c.input << ": " << shaped.error().message;
            EXPECT_EQ(value, Json::parse(c.want)) << c.input;
        } else if (c.input.find("null") != std::string::npos) {
            // A null inside a list of plain values takes the zero value.
            ASSERT_TRUE(shaped) << shaped.error().message;
            EXPECT_EQ(value["tags"], Json({"a", ""}));
        } else {
            ASSERT_FALSE(shaped) << c.input;
            EXPECT_EQ(shaped.error().message, c.want);
        }
    }
}

}  // namespace
}  // namespace halvo::staff
