/*
 * Builds small documents through KVXmlRapidParse, saves them under a temporary directory and
 * checks the result on disk. Content is read back with pugixml, a separate parser, so escaping is
 * judged by what another reader sees. The remaining tests cover refused input and how a save
 * treats an existing file or a missing directory.
 */
#include "KVXmlRapidParse.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "TempDir.h"

#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "KVFileSystemUtils.h"

namespace TQ {
namespace {

class KVXmlRapidParseTest : public ::testing::Test {
protected:
    // Declared before `dir_`, which is initialised from it.
    TQ::testing::TempDir tmp_;
    const std::string dir_ = tmp_.path();
};

TEST_F(KVXmlRapidParseTest, WritesElementsInOrderWithEscapedText) {
    KVXmlRapidParse xml;
    auto root = xml.CreateRootElement("ROOT");
    ASSERT_NE(root, nullptr);
    // A refused child comes back null and a null element is refused in turn, so one assertion
    // covers both calls.
    ASSERT_TRUE(xml.AddElementValue(xml.AddChildElement(root, "B"), "x < y & \"z\""));
    ASSERT_TRUE(xml.AddElementValue(xml.AddChildElement(root, "A"), "中文"));
    const std::string path = dir_ + "/out.xml";
    ASSERT_TRUE(xml.SaveFile(path));

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str()));
    auto r = doc.child("ROOT");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r.first_attribute());
    auto first = r.first_child();
    // B was added before A, so this order shows that elements are not sorted by name.
    EXPECT_STREQ(first.name(), "B");
    EXPECT_STREQ(first.text().get(), "x < y & \"z\"");
    EXPECT_STREQ(first.next_sibling().name(), "A");
    EXPECT_STREQ(first.next_sibling().text().get(), "中文");
    EXPECT_FALSE(first.next_sibling().next_sibling());
}

TEST_F(KVXmlRapidParseTest, InvalidNamesAndNullElementsAreRefused) {
    KVXmlRapidParse xml;
    EXPECT_EQ(xml.CreateRootElement(""), nullptr);
    EXPECT_EQ(xml.CreateRootElement("1abc"), nullptr);
    EXPECT_FALSE(xml.SaveFile(dir_ + "/none.xml"));  // no root
    // A negative size means there is no file: the refused save left nothing behind.
    EXPECT_FALSE(KVFileSystemUtils::GetFileSize(dir_ + "/none.xml") >= 0);

    auto root = xml.CreateRootElement("R");
    EXPECT_EQ(xml.AddChildElement(root, "a b"), nullptr);
    EXPECT_EQ(xml.AddChildElement(nullptr, "A"), nullptr);
    EXPECT_FALSE(xml.AddElementValue(nullptr, "v"));
}

TEST_F(KVXmlRapidParseTest, SaveReplacesTheFileAndFailsInAMissingDirectory) {
    const std::string path = dir_ + "/out.xml";
    // Much longer than the new document, so a save that overwrote in place without cutting the
    // file would leave some Q behind.
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, std::string(10000, 'Q')));
    KVXmlRapidParse xml;
    xml.AddElementValue(xml.AddChildElement(xml.CreateRootElement("R"), "A"), "1");
    ASSERT_TRUE(xml.SaveFile(path));
    std::string text;
    ASSERT_TRUE(KVFileSystemUtils::ReadWholeFile(path, text));
    EXPECT_EQ(text, xml.ToString());
    EXPECT_EQ(text.find('Q'), std::string::npos);

    EXPECT_FALSE(xml.SaveFile(dir_ + "/missing/out.xml"));
    EXPECT_LT(KVFileSystemUtils::GetFileSize(dir_ + "/missing/out.xml"), 0);
}

}  // namespace
}  // namespace TQ
