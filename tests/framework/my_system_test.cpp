/*
 * Tests TmySystem's ways of starting programs and documents. A fixture puts a fake xdg-open first
 * in PATH that records each argument it gets on its own line, and Arguments waits for that record
 * because the opener runs detached. SetUp must run before any launch and TearDown puts PATH back.
 * SplitParams and Spawn are checked directly, without the opener.
 */
#include "framework/my_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/temp_folder.h"
#include "support/eventually.h"

namespace zentavo {
namespace {

using testing::TempFolder;

// Puts a fake "xdg-open" first in PATH that writes its arguments, one a line, into a file.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv can return null, so an unset PATH is saved as empty.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The script writes args.tmp and then renames it to args, so the existence check in Arguments
    // never sees a half-written file.
    script_ = dir_.Write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                              dir_.File("args.tmp") + "\"\nmv \"" + dir_.File("args.tmp") +
                                              "\" \"" + dir_.File("args") + "\"\n");
    ::chmod(script_.c_str(), 0755);
    ::setenv("PATH", (dir_.File("bin") + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The arguments the opener got; waits for the detached process to write them.
  std::string Arguments() {
    std::string file = dir_.File("args");
    EXPECT_TRUE(test::Eventually([&] { return std::filesystem::exists(file); }));
    std::string args = TempFolder::Read(file);
    // Removing the file makes the next call wait for a fresh record.
    std::filesystem::remove(file);
    return args;
  }

  TempFolder dir_;
  std::string old_path_;
  std::string script_;
};

// A space must stay inside one argument, shell characters must arrive as literal text, and a name
// starting with '-' is passed as "./-help.txt" so it cannot be read as an option.
TEST_F(FakeOpener, ExecutePassesTheFileNameAsOneArgumentWithoutAShell) {
  struct Case {
    const char *file, *args;
  } cases[] = {
      {"/srv/report 1.pdf", "/srv/report 1.pdf\n"},
      {"a.txt; touch /tmp/zen_pwned $(id)", "a.txt; touch /tmp/zen_pwned $(id)\n"},
      {"-help.txt", "./-help.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TmySystem::execute(c.file);
    EXPECT_EQ(Arguments(), c.args);
  }
  // Proves the command text in the second case was never run.
  EXPECT_FALSE(std::filesystem::exists("/tmp/zen_pwned"));
}

TEST_F(FakeOpener, ExecuteWwwAddsTheScheme) {
  struct Case {
    const char *address, *args;
  } cases[] = {
      {"example.com/a b", "http://example.com/a b\n"},
      {"www.example.com", "http://www.example.com\n"},
      {"HTTPS://example.com", "HTTPS://example.com\n"},
      {"http://x", "http://x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    TmySystem::execute_www(c.address);
    EXPECT_EQ(Arguments(), c.args);
  }
}

TEST_F(FakeOpener, ExecuteExRunsAnExecutableWithParametersInItsFolder) {
  // The tool prints its working folder, then its arguments, into the fixture's root folder, where
  // Arguments looks.
  std::string tool = dir_.Write("work/tool.sh", "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > ../args.tmp\nmv ../args.tmp ../args\n");
  ::chmod(tool.c_str(), 0755);
  std::string work = dir_.File("work");
  // Parameters are split like shell words: "two words" stays one argument and $HOME is passed as
  // written.
  TmySystem::executeEx("tool.sh", "one \"two words\" $HOME", work);
  // Compared in canonical form because pwd prints the resolved working folder.
  std::string canonical = std::filesystem::canonical(work).string();
  EXPECT_EQ(Arguments(), canonical + "\none\ntwo words\n$HOME\n");

  // A document with parameters still goes to the opener.
  dir_.Write("work/doc.txt", "x");
  // doc.txt is not executable, so it goes to the opener with only its name and "ignored" is
  // dropped.
  TmySystem::executeEx("doc.txt", "ignored", work);
  EXPECT_EQ(Arguments(), "doc.txt\n");
}

TEST(TmySystem, SplitParams) {
  // Quotes group text and join with what touches them: d"e f"g becomes "de fg", and "" is an empty
  // argument.
  EXPECT_EQ(TmySystem::SplitParams("  a  \"b c\" d\"e f\"g \"\" "),
            (std::vector<std::string>{"a", "b c", "de fg", ""}));
  EXPECT_TRUE(TmySystem::SplitParams("   ").empty());
}

TEST(TmySystem, MissingProgramIsNotStarted) {
  // Spawn reports false for a program that is not found and for an empty argument list.
  EXPECT_FALSE(TmySystem::Spawn({"zen-no-such-program-here"}));
  EXPECT_FALSE(TmySystem::Spawn({}));
}

}  // namespace
}  // namespace zentavo
