// The server log: newest first, at most 50 lines, mirrored to its file and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/codepage.h"
#include "common/date_time.h"
#include "console/server_log.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

// Binary mode, so the code-page bytes are seen exactly as written.
std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Times are day counts, so i / 86400.0 adds i seconds: entry 60 lands at 08:01:00.
const double kDay = EncodeDateTime({2026, 3, 1, 8, 0, 0, 0});

TEST(ServerLog, KeepsTheFiftyNewestLinesNewestFirstAndReadsThemBack) {
  test::TempDir dir;
  const std::string file = dir / TServerLog::kFileName;
  {
    TServerLog log(file);
    log.Load();
    EXPECT_TRUE(log.Lines().empty());  // no file yet
    // After 60 additions only the 50 newest are kept, entries 60 down to 11.
    for (int i = 1; i <= 60; ++i) log.Add("entry " + std::to_string(i), kDay + i / 86400.0);
    ASSERT_EQ(log.Lines().size(), 50u);
    EXPECT_EQ(log.Lines().front(), "2026-03-01 08:01:00 > entry 60");
    EXPECT_EQ(log.Lines().back(), "2026-03-01 08:00:11 > entry 11");
  }
  // The file holds exactly the lines, one per line, newest first.
  const std::string text = FileText(file);
  // Each entry ends with its own newline, so the count equals the number of lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
  EXPECT_TRUE(text.starts_with("2026-03-01 08:01:00 > entry 60\n2026-03-01 08:00:59 > entry 59\n"));

  // Load restores the newest-first order from the file. One more Add pushes out entry 11, which
  // leaves entry 12 last.
  TServerLog again(file);
  again.Load();
  ASSERT_EQ(again.Lines().size(), 50u);
  // Adding 1 is one day later at the same time.
  again.Add("Zamknięcie serwera", kDay + 1);
  ASSERT_EQ(again.Lines().size(), 50u);
  EXPECT_EQ(again.Lines()[0], "2026-03-02 08:00:00 > Zamknięcie serwera");
  EXPECT_EQ(again.Lines()[1], "2026-03-01 08:01:00 > entry 60");
  EXPECT_EQ(again.Lines()[49], "2026-03-01 08:00:12 > entry 12");
}

TEST(ServerLog, FileIsWrittenInTheSystemCodePage) {
  test::TempDir dir;
  const std::string file = dir / TServerLog::kFileName;
  // The code page is global; it is set back to UTF-8 before the expectations, and after Load has
  // decoded the file in CP1250.
  SetSystemCodePage("CP1250");
  {
    TServerLog log(file);
    log.Add("Zamknięcie serwera", kDay);
  }
  const std::string bytes = FileText(file);
  TServerLog reread(file);
  reread.Load();
  SetSystemCodePage("UTF-8");
  // "ę" is one byte (0xEA) in CP1250.
  EXPECT_NE(bytes.find("Zamkni\xea" "cie"), std::string::npos);
  ASSERT_EQ(reread.Lines().size(), 1u);
  EXPECT_EQ(reread.Lines()[0], "2026-03-01 08:00:00 > Zamknięcie serwera");
}

TEST(ServerLog, TheFileKeepsItsMode) {
  test::TempDir dir;
  const auto file = dir.path() / "log_servera.txt";
  TServerLog log(file);
  log.Add("Uruchomienie serwera ", 46000.0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // The chmod between the two writes checks that rewriting the file keeps the mode it has, 0640
  // here.
  log.Add("Start serwera ", 46000.5);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(FileText(file).find("Start serwera"), std::string::npos);
}

// When the folder does not exist, Add still keeps each line in memory and creates no folder.
TEST(ServerLog, AFileThatCannotBeWrittenLeavesTheLogInMemory) {
  test::TempDir dir;
  TServerLog log(dir / "missing-folder/log_servera.txt");
  log.Add("Start serwera ", kDay);
  log.Add("Zamknięcie serwera", kDay);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

}  // namespace
}  // namespace zentavo
