// initializePellix without a host log callback logs into "Tolvane.log" in the log folder.
#include "api/file_logging.h"

#include "logging/log_target_base.h"
#include "logging/log_target_registry.h"
#include "unit/filelog/filelog_fixture.h"
#include "pellix/pellix_wrapper.h"
#include "support/scripted_broker.h"

namespace pellix::testing {
namespace {

TEST_F(FileLogTest, WithoutAHostCallbackTheFirstLineIsLoggerInitializedThenTheConnection) {
    ScriptedDispatcher::script().reset();
    ASSERT_EQ(initializePellix(nullptr, "Host.App", nullptr), 0);
    closePellix();
    // The target keeps its file for the life of the process; Windows would not delete the
    // test's folder while it is open.
    for (vovo::LogTargetBase* target :
         vovo::LogTargetRegistry::instance().targetsOf(u"PellixWrapper")) {
        target->close();
    }

    bool marked = false;
    auto lines = readLines(root / "Brimwell" / "Orlo" / "Tolvane.log", &marked);
    EXPECT_TRUE(marked);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" | [TRACE] |  | PellixWrapper |  |  |  | PellixWrapper | "),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" | Logger initialized.")) << lines[0];
    EXPECT_NE(lines[1].find(" | PellixWrapper |  |  |  | PellixWrapper | "), std::string::npos);
    EXPECT_TRUE(lines.back().ends_with(" | Pellix interface initialized.")) << lines.back();
}

}  // namespace
}  // namespace pellix::testing
