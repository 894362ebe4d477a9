/*
 * Checks parentProcess, which reads the parent id from a process's stat file under a proc root,
 * against the kernel's own answer and against stat files written under a temporary directory.
 */
#include "platform/pulse/ParentProcess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillon::platform {
namespace {

TEST(ParentProcessTest, TheKernelsAnswerForThisProcess) {
    EXPECT_EQ(parentProcess(::getpid()), ::getppid());
    // Ids zero and below give no answer.
    EXPECT_FALSE(parentProcess(0));
    EXPECT_FALSE(parentProcess(-5));
}

TEST(ParentProcessTest, CommandNamesWithParenthesesAndSpacesDoNotShiftTheFields) {
    char pattern[] = "/tmp/quillon-proc-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then names the created directory.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path proc = pattern;
    struct Case {
        int pid;
        const char* stat;
        std::optional<std::int32_t> parent;
    };
    const Case cases[] = {
        {10, "10 (player) S 77 10 10 0 -1", 77},           {11, "11 (a) S 5 (b)) R 99 11 11 0", 99},
        {12, "12 (no parent field)", std::nullopt},        {13, "13 (x) S notanumber 1", std::nullopt},
        {14, "garbage without parentheses", std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(proc / std::to_string(c.pid));
        std::ofstream(proc / std::to_string(c.pid) / "stat") << c.stat;
        EXPECT_EQ(parentProcess(c.pid, proc), c.parent) << c.stat;
    }
    EXPECT_FALSE(parentProcess(99, proc)) << "a process that is gone";
    std::filesystem::remove_all(proc);
}

}  // namespace
}  // namespace quillon::platform
