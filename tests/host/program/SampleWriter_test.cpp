// The sample writer's command line: a folder, or --help; an option is never taken for a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/program/ChildProgram.h"
#include "tests/support/TempFolder.h"

namespace haulhost {
namespace {

TEST(SampleWriterTest, HelpPrintsTheUsageAndOtherOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usageOnOut;  // else on the error output
  } const cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--force"}, 2, false},
      {{"-x"}, 2, false},
      {{}, 2, false},
      {{"a", "b"}, 2, false},
  };
  for (const Case& c : cases) {
    haulserv::test::TempFolder place;
    std::vector<std::string> args{HAULSERV_SAMPLE_WRITER};
    // Each argument as a path inside the folder would be, had it been taken for one.
    for (const std::string& a : c.args) args.push_back(a.starts_with('-') ? a : place / a);
    const std::string shown = args.size() > 1 ? args[1] : "(none)";
    SCOPED_TRACE(shown);
    const test::ProgramRun run = test::RunProgram(args, std::chrono::seconds(60), place.str());
    EXPECT_EQ(run.exitCode, c.status) << run.err;
    EXPECT_NE((c.usageOnOut ? run.out : run.err).find("usage: haulhost_make_samples FOLDER"), std::string::npos)
        << run.out << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(place.path())) << "wrote something";
  }
}

}  // namespace
}  // namespace haulhost
