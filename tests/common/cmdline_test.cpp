/*
 * Checks how KVCmdLineParser splits a command line and pairs keys with values. The parser takes
 * either one string, which goes through quoting rules, or a ready list of arguments. A word
 * starting with a dash is a key, and the word after it is its value unless that is a key too; what
 * remains counts as stray.
 */
#include "KVCmdLineParser.h"

#include <gtest/gtest.h>

#include <array>

namespace TQ {
namespace {

// One lookup: HasKey must return has and GetValue must return value, which is "" both for an
// absent key and for a key without a value.
struct Case {
    const char* name;
    const char* command_line;
    bool case_sensitive;
    const char* key;
    bool has;
    const char* value;
};

// The size is written out, so change it along with the rows: too many rows do not compile, while
// too few leave null pointers in the last ones.
constexpr std::array<Case, 10> kCases{{
    {"plain", "prog -runtime /tmp/a.xml", false, "-runtime", true, "/tmp/a.xml"},
    {"quoted value with blanks", "prog -runtime \"/tmp/my dir/a.xml\"", false, "-runtime", true,
     "/tmp/my dir/a.xml"},
    {"escaped quote", R"(prog -name "a\"b")", false, "-name", true, "a\"b"},
    {"key looked up without dash", "prog -runtime x", false, "runtime", true, "x"},
    {"case ignored", "prog -RunTime x", false, "-runtime", true, "x"},
    {"case kept", "prog -RunTime x", true, "-runtime", false, ""},
    {"key without value before another key", "prog -runtime -other y", false, "-runtime", true, ""},
    {"key at the end", "prog -other y -runtime", false, "-runtime", true, ""},
    {"absent", "prog runtime x", false, "-runtime", false, ""},
    {"first occurrence wins", "prog -runtime a -runtime b", false, "-runtime", true, "a"},
}};

TEST(KVCmdLineParser, Cases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        KVCmdLineParser p(std::string(c.command_line), c.case_sensitive);
        EXPECT_EQ(p.HasKey(c.key), c.has);
        EXPECT_EQ(p.GetValue(c.key), c.value);
    }
}

TEST(KVCmdLineParser, ArgvFormKeepsBlanksAndEmptyValues) {
    // List elements are taken as they are: the blank does not split the path, and the empty last
    // element is a value, not a missing one.
    KVCmdLineParser p(std::vector<std::string>{"prog", "-runtime", "/tmp/a b.xml", "-x", ""},
                      false);
    EXPECT_EQ(p.GetValue("-runtime"), "/tmp/a b.xml");
    EXPECT_TRUE(p.HasKey("-x"));
    EXPECT_EQ(p.GetValue("-x"), "");
}

TEST(KVCmdLineParser, TellsWhatItDidNotTake) {
    KVCmdLineParser p(std::vector<std::string>{"prog", "--Runtime", "a.xml", "stray", "-x", "-y",
                                               "v", "-runtime", "b.xml"},
                      false);
    EXPECT_EQ(p.GetValue("-runtime"), "a.xml");  // the first one
    EXPECT_TRUE(p.SameKey("--Runtime", "-runtime"));
    EXPECT_FALSE(p.SameKey("-x", "-y"));
    // Keys keep their given spelling, order and repeats, even where two of them count as the same
    // key.
    EXPECT_EQ(p.GivenKeys(), (std::vector<std::string>{"--Runtime", "-x", "-y", "-runtime"}));
    // "v" is missing here because -y took it as its value, while "stray" comes after a.xml had
    // already filled --Runtime.
    EXPECT_EQ(p.Strays(), (std::vector<std::string>{"prog", "stray"}));
}

TEST(KVCmdLineParser, TokenizeHandlesEmptyQuotesAndRuns) {
    // Quotes join with the text touching them, so "b c"d is one token, and an empty pair still
    // yields an empty token.
    EXPECT_EQ(KVCmdLineParser::Tokenize("  a   \"\"  \"b c\"d  "),
              (std::vector<std::string>{"a", "", "b cd"}));
    EXPECT_TRUE(KVCmdLineParser::Tokenize("").empty());
}

}  // namespace
}  // namespace TQ
