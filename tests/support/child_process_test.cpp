// The test's child launcher: a child that cannot start says which step failed, and a wait
// on it ends as soon as it has ended.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, AChildThatCannotStartSaysWhyAndTheWaitEndsAtOnce) {
    const struct Case {
        std::vector<std::string> arguments;
        ChildOptions options;
        // 126 and 127 are the statuses shells give for a command that cannot be run and one that
        // is not found, so the number alone tells the two failures apart.
        int status;
        const char* said;
    } cases[] = {
        {{"/bin/true"}, {.workingFolder = "/corvexia-no-such-folder"}, 126, "cannot enter /corvexia-no-such-folder"},
        {{"/corvexia-no-such-program"}, {}, 127, "cannot run /corvexia-no-such-program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ChildProcess child(c.arguments, c.options);
        ASSERT_TRUE(child.started());
        const auto start = std::chrono::steady_clock::now();
        // The predicate never holds, so false means either the child's end or the 20 s limit; the
        // elapsed time checked next tells which.
        EXPECT_FALSE(child.waitWhileRunning([] { return false; }, 20s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the wait ends with the child";
        EXPECT_EQ(child.waitForExit(1s), c.status);
        EXPECT_NE(child.Ended().find(c.said), std::string::npos) << child.Ended();
        EXPECT_NE(child.errors().find("(errno "), std::string::npos) << child.errors();
    }
}

TEST(ChildProcess, TheSignalThatEndedAChildIsKnown) {
    ChildProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.started());
    child.signal(SIGTERM);
    // A death by signal is reported as 128 plus its number, so SIGTERM (15) gives 143. The sleep
    // outlasts the 5 s wait, so it cannot have ended by itself.
    EXPECT_EQ(child.waitForExit(5s), 128 + SIGTERM);
    EXPECT_EQ(child.endingSignal(), SIGTERM);
}

}  // namespace
}  // namespace corvexia::testing
