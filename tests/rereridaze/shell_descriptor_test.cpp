/*
 * Writes runtime descriptors into a temporary directory and checks them from two sides: the
 * element names as pugixml sees them, and the values ReadRuntimeDescriptor hands back. Sample
 * fills a RuntimeInfo whose file member is also the path written to, so a test can change one
 * field and write again. Because ElementNames bypasses the reader, a mistake made alike in writing
 * and reading still shows up as a wrong list.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "RuntimeInfo.h"
#include "TempDir.h"

namespace TQ {
namespace {

// The root's name comes first, then its children in document order. A file that does not load
// gives an empty list, which differs from a bare root, whose list has one name.
std::vector<std::string> ElementNames(const std::string& path) {
    pugi::xml_document doc;
    std::vector<std::string> names;
    if (!doc.load_file(path.c_str()))
        return names;
    pugi::xml_node root = doc.document_element();
    names.push_back(root.name());
    for (pugi::xml_node n : root.children())
        names.push_back(n.name());
    return names;
}

RuntimeInfo Sample(const std::string& file) {
    RuntimeInfo info;
    info.port = 6881;
    info.pid = 4242;
    info.path = "/opt/rereridaze/bin/rereridaze";
    info.event = "TQRERERIDAZE_EVENT_WORKING_4242";
    info.exit_event = "TQRERERIDAZE_EVENT_EXIT_4242";
    info.ver = "Jan  6 2025";
    info.keep_event = "TQRERERIDAZE_EVENT_KEEP_SEED_4242";
    info.file = file;
    return info;
}

TEST(RuntimeDescriptor, CompleteDescriptorHoldsEveryElementInOrder) {
    testing::TempDir dir;
    const RuntimeInfo info = Sample(dir / "rt.xml");
    ASSERT_TRUE(WriteRuntimeDescriptor(info));
    EXPECT_EQ(ElementNames(info.file),
              (std::vector<std::string>{"RERERIDAZE", "PORT", "PID", "PATH", "EVENT", "EXIT_EVENT",
                                        "KEEP_EVENT", "VER"}));
    RuntimeInfo back;
    ASSERT_TRUE(ReadRuntimeDescriptor(info.file, back));
    EXPECT_EQ(back.port, 6881);
    EXPECT_EQ(back.pid, 4242u);
    EXPECT_EQ(back.path, info.path);
    EXPECT_EQ(back.event, info.event);
    EXPECT_EQ(back.exit_event, info.exit_event);
    EXPECT_EQ(back.keep_event, info.keep_event);
    EXPECT_EQ(back.ver, "Jan  6 2025");  // inner blanks kept
}

TEST(RuntimeDescriptor, ZeroAndEmptyValuesAreLeftOutAndEachWriteReplacesTheFile) {
    testing::TempDir dir;
    RuntimeInfo info = Sample(dir / "rt.xml");
    ASSERT_TRUE(WriteRuntimeDescriptor(info));
    info.port = 0;  // the first write of a start-up
    ASSERT_TRUE(WriteRuntimeDescriptor(info));
    EXPECT_EQ(ElementNames(info.file),
              (std::vector<std::string>{"RERERIDAZE", "PID", "PATH", "EVENT", "EXIT_EVENT",
                                        "KEEP_EVENT", "VER"}));
    RuntimeInfo back;
    ASSERT_TRUE(ReadRuntimeDescriptor(info.file, back));
    EXPECT_EQ(back.port, 0);

    // Only the file path is set here, so the default value of each written field must count as
    // zero or empty for the bare root to result.
    RuntimeInfo empty;
    empty.file = info.file;
    ASSERT_TRUE(WriteRuntimeDescriptor(empty));
    EXPECT_EQ(ElementNames(info.file), std::vector<std::string>{"RERERIDAZE"});
}

TEST(RuntimeDescriptor, MissingDirectoryFailsWithoutAFileAndBadFilesDoNotRead) {
    testing::TempDir dir;
    // Nothing creates the "missing" directory, so the write has to report failure, and the read
    // after it confirms that no file appeared.
    const RuntimeInfo info = Sample(dir / "missing/rt.xml");
    EXPECT_FALSE(WriteRuntimeDescriptor(info));
    RuntimeInfo back;
    EXPECT_FALSE(ReadRuntimeDescriptor(info.file, back));

    testing::WriteFile(dir / "other.xml", "<OTHER><PORT>1</PORT></OTHER>");
    EXPECT_FALSE(ReadRuntimeDescriptor(dir / "other.xml", back));
    // The text stops inside a closing tag: the port value is already complete, yet the whole
    // document has to be refused.
    testing::WriteFile(dir / "cut.xml", "<RERERIDAZE><PORT>1</PO");
    EXPECT_FALSE(ReadRuntimeDescriptor(dir / "cut.xml", back));
    // 70000 does not fit in 16 bits; plain truncation would yield 4464, a plausible but wrong
    // port, so the reader must give 0 while still accepting the file.
    testing::WriteFile(dir / "big.xml", "<RERERIDAZE><PORT>70000</PORT></RERERIDAZE>");
    ASSERT_TRUE(ReadRuntimeDescriptor(dir / "big.xml", back));
    EXPECT_EQ(back.port, 0);  // out of range is no port
}

}  // namespace
}  // namespace TQ
