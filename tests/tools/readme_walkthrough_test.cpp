// The README's first download, run as written: its shell block is taken from README.md itself,
// so the README cannot drift from what works. Only what would collide with other runs changes:
// the home directory is a scratch one and the fixed loopback ports become free ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

#include "ChildProcess.h"
#include "Net.h"
#include "TempDir.h"

namespace {

constexpr char kHeading[] = "## A first download";

// The first ```sh block after the heading; empty when there is none.
std::string WalkthroughBlock(const std::string& readme) {
    const auto heading = readme.find(std::string("\n") + kHeading + "\n");
    if (heading == std::string::npos)
        return "";
    const auto open = readme.find("\n```sh\n", heading);
    if (open == std::string::npos)
        return "";
    const auto body = open + 7;
    const auto close = readme.find("\n```\n", body);
    if (close == std::string::npos)
        return "";
    return readme.substr(body, close - body + 1);
}

TEST(ReadmeWalkthrough, DownloadsTheFileWithTheSameBytes) {
    const std::string block =
        WalkthroughBlock(TQ::testing::ReadFile(RERERIDAZE_SOURCE_DIR "/README.md"));
    ASSERT_FALSE(block.empty()) << "no ```sh block under '" << kHeading << "' in README.md";

    // The README's ports, each replaced by one free here.
    std::string script = block;
    for (const char* port : {"6970", "6891", "6890"}) {
        ASSERT_NE(script.find(port), std::string::npos) << port << " is no longer in the README";
        script = std::regex_replace(script, std::regex(std::string("\\b") + port + "\\b"),
                                    std::to_string(TQ::testing::FreeTcpPort()));
    }
    TQ::testing::TempDir home("rrz-readme");
    const std::string path = home / "walkthrough.sh";
    TQ::testing::WriteFile(path, script);

    const unsigned first = TQ::testing::FreeTcpPort();
    const std::string bin = RERERIDAZE_BIN_DIR;
    const char* inherited = std::getenv("PATH");
    const TQ::testing::ProgramRun run = TQ::testing::RunProgram(
        {"/bin/bash", "-eo", "pipefail", path}, home.path(),
        {{"HOME", home.path()},
         {"PATH", bin + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin")},
         // the daemon's own settings come from the README; the control port search is ours
         {"RERERIDAZE_PORT_RANGE",
          std::to_string(first) + "-" + std::to_string(std::min(first + 500u, 65535u))},
         {"XDG_CONFIG_HOME", TQ::testing::kUnset},
         {"XDG_STATE_HOME", TQ::testing::kUnset},
         {"RERERIDAZE_ENGINE_SETTINGS", TQ::testing::kUnset},
         {"RERERIDAZE_TRACKERS", TQ::testing::kUnset},
         {"RERERIDAZE_STAT_SERVER", ""},
         {"RERERIDAZE_DEBUG", TQ::testing::kUnset}},
        std::chrono::seconds(120));
    const std::string what = "script:\n" + script + "\nout:\n" + run.out + "\nerr:\n" + run.err;
    EXPECT_EQ(run.code, 0) << what;
    EXPECT_NE(run.out.find("downloaded: same bytes"), std::string::npos) << what;
    const std::string seeded = TQ::testing::ReadFile(home / "rrz-demo/seed/demo.bin");
    EXPECT_FALSE(seeded.empty());
    EXPECT_TRUE(TQ::testing::ReadFile(home / "rrz-demo/down/demo.bin") == seeded);
    // Nothing fails along the way, so the daemon says nothing.
    EXPECT_EQ(run.err.find("rereridaze"), std::string::npos) << run.err;
}

}  // namespace
