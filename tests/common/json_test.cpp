/*
 * Checks the JSON value type with its writer and reader: values are built in memory, written as
 * text, parsed back and compared. A new value is null and turns into an object on its first Set or
 * an array on its first Append; from then on the other mutator returns false. Reading an absent
 * member, a bad index or the wrong kind yields null, "" or 0, so the tests can chain Get and
 * AsString without checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "KVJsonReader.h"
#include "KVJsonValue.h"
#include "KVJsonWriter.h"

namespace TQ {
namespace {

TEST(KVJson, BuildWriteParseRoundTrip) {
    KVJsonValue record;
    ASSERT_TRUE(record.Set("url", KVJsonValue("hold_seed.php")));
    ASSERT_TRUE(record.Set("localtime", KVJsonValue(-5)));
    // The writer has to escape the quotes and the newline, or the text would not parse back to the
    // same string.
    ASSERT_TRUE(record.Set("params", KVJsonValue(std::string("a=1&b=\"2\"\n"))));
    KVJsonValue list;
    ASSERT_TRUE(list.Append(record));
    ASSERT_TRUE(list.Append(KVJsonValue(7)));

    std::string text = KVJsonWriter::Write(list);
    KVJsonValue back;
    ASSERT_TRUE(KVJsonReader::Parse(text, back));
    ASSERT_TRUE(back.IsArray());
    ASSERT_EQ(back.Size(), 2u);
    KVJsonValue first = back.At(0);
    EXPECT_EQ(first.Get("url").AsString(), "hold_seed.php");
    EXPECT_EQ(first.Get("localtime").AsInt(), -5);
    EXPECT_EQ(first.Get("params").AsString(), "a=1&b=\"2\"\n");
    EXPECT_EQ(back.At(1).AsInt(), 7);
    EXPECT_TRUE(back.At(2).IsNull());
    EXPECT_TRUE(first.Get("missing").IsNull());
}

TEST(KVJson, ParseFailuresLeaveNull) {
    for (const char* text : {"", "{", "[1,]", "{\"a\":1} trailing", "nul"}) {
        // Starts as 3, so the null seen afterwards has to come from the failed Parse.
        KVJsonValue v(3);
        EXPECT_FALSE(KVJsonReader::Parse(text, v)) << text;
        EXPECT_TRUE(v.IsNull()) << text;
    }
}

TEST(KVJson, KindMismatchesAreRefusedNotThrown) {
    KVJsonValue number(1);
    EXPECT_FALSE(number.Append(KVJsonValue(2)));
    EXPECT_FALSE(number.Set("a", KVJsonValue(2)));
    EXPECT_TRUE(number.Get("a").IsNull());
    EXPECT_EQ(number.AsString(), "");
    KVJsonValue text("x");
    EXPECT_EQ(text.AsInt(), 0);

    KVJsonValue list;
    list.Append(KVJsonValue(1));
    EXPECT_FALSE(list.Set("a", KVJsonValue(2)));
}

TEST(KVJson, EmptinessAndClear) {
    KVJsonValue v;
    EXPECT_TRUE(v.IsNull());
    EXPECT_TRUE(v.IsEmpty());
    KVJsonValue empty_list;
    ASSERT_TRUE(KVJsonReader::Parse("[]", empty_list));
    EXPECT_TRUE(empty_list.IsEmpty());
    EXPECT_FALSE(empty_list.IsNull());
    v.Append(KVJsonValue(0));
    EXPECT_FALSE(v.IsEmpty());
    v.Clear();
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(KVJsonWriter::Write(v), "null");
}

TEST(KVJson, InvalidUtf8IsReplacedInsteadOfFailing) {
    KVJsonValue v;
    // Byte 0xFF cannot occur in UTF-8, so the writer puts U+FFFD there, which is EF BF BD.
    v.Set("s", KVJsonValue(std::string("ok\xff", 3)));
    std::string text = KVJsonWriter::Write(v);
    EXPECT_EQ(text, "{\"s\":\"ok\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace TQ
