/*
 * Checks that the application folder defaults to the executable's folder and that an override ends
 * in one "/" whether it is given with it or without. It also checks that a relative override is
 * resolved against the current folder.
 */
#include "common/app_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zentavo {
namespace {

TEST(AppFolder, IsTheExecutableFolderUnlessOverridden) {
  std::string exe_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(AppFolder(), exe_folder);
  EXPECT_EQ(AppSubFolder("lang"), exe_folder + "lang/");

  SetAppFolder("/srv/zentavo");
  EXPECT_EQ(AppFolder(), "/srv/zentavo/");
  EXPECT_EQ(AppSubFolder("root"), "/srv/zentavo/root/");
  SetAppFolder("/srv/zentavo/");
  EXPECT_EQ(AppFolder(), "/srv/zentavo/");

  SetAppFolder("relative/home");
  EXPECT_EQ(AppFolder(), (std::filesystem::current_path() / "relative/home").string() + "/");

  // An empty override clears it, so the executable's folder comes back.
  SetAppFolder("");
  EXPECT_EQ(AppFolder(), exe_folder);
}

}  // namespace
}  // namespace zentavo
