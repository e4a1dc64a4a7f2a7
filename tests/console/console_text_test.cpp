// The console's texts: counters, log lines, the labels' markup, the countdown, the banner and
// the statistics.
#include <gtest/gtest.h>

#include <climits>

#include "common/date_time.h"
#include "console/markup.h"
#include "console/server_window.h"

namespace zentavo {
namespace {

// Digits are grouped in threes from the right, and a negative value keeps its sign in front: -1234
// gives "-1 234". Values below 1000 get no space, and INT_MAX checks the largest int.
TEST(FormatCounter, GroupsOfThreeDigitsSeparatedBySpaces) {
  const struct {
    long long value;
    const char* text;
  } cases[] = {
      {0, "0"},           {7, "7"},
      {999, "999"},       {1000, "1 000"},
      {12345, "12 345"},  {999999, "999 999"},
      {1234567, "1 234 567"},
      {12345678, "12 345 678"},
      {INT_MAX, "2 147 483 647"},
      {-1234, "-1 234"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCounter(c.value), c.text) << c.value;
}

TEST(LogLine, DateTimeThenArrowThenText) {
  const double afternoon = EncodeDateTime({2026, 1, 11, 14, 5, 9, 0});
  EXPECT_EQ(LogLine(afternoon, "Start serwera "), "2026-01-11 14:05:09 > Start serwera ");
  // Exactly midnight: the time is left out.
  const double midnight = EncodeDate(2026, 1, 11);
  EXPECT_EQ(LogLine(midnight, "Uruchomienie serwera "), "2026-01-11 > Uruchomienie serwera ");
  // One second past midnight still prints 00:00:01, so only a time of exactly zero is left out.
  const double one_second_past = EncodeDateTime({2026, 1, 11, 0, 0, 1, 0});
  EXPECT_EQ(LogLine(one_second_past, "x"), "2026-01-11 00:00:01 > x");
}

TEST(Markup, LaysOutBoldBreaksAndColumnStops) {
  const auto lines = LayoutMarkup("<b>Title<br></b><br>SQL:<ind=\"100\">/srv/ZENTAVO.FDB<br>x");
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(lines[0].size(), 1u);
  EXPECT_EQ(lines[0][0].text, "Title");
  EXPECT_TRUE(lines[0][0].bold);
  EXPECT_TRUE(lines[1].empty());
  ASSERT_EQ(lines[2].size(), 2u);
  EXPECT_EQ(lines[2][0].text, "SQL:");
  EXPECT_FALSE(lines[2][0].bold);
  EXPECT_EQ(lines[2][1].column, 100 / kPixelsPerCell);
  EXPECT_EQ(lines[2][1].text, "/srv/ZENTAVO.FDB");
  EXPECT_EQ(lines[3][0].text, "x");
}

TEST(Markup, FontColoursNestAndOtherTagsAreDropped) {
  // The size-only font tag keeps the default colour. Each font run becomes its own segment, and
  // columns count characters across the segments before it.
  const auto lines = LayoutMarkup(
      "<font size=\"9\" >a</font><font color=\"clMaroon\">h:</font><font color=\"clBlue\">/d/"
      "</font><font color=\"clRed\">N.FDB</font>");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 4u);
  EXPECT_EQ(lines[0][0].color, TMarkupColor::Default);
  EXPECT_EQ(lines[0][1].color, TMarkupColor::Maroon);
  EXPECT_EQ(lines[0][1].text, "h:");
  EXPECT_EQ(lines[0][2].color, TMarkupColor::Blue);
  EXPECT_EQ(lines[0][3].color, TMarkupColor::Red);
  EXPECT_EQ(lines[0][3].column, 6);  // after "a", "h:" and "/d/"
}

TEST(Markup, PlainTextFillsColumnStopsAndKeepsStrayAngleBrackets) {
  const struct {
    const char* markup;
    const char* text;
  } cases[] = {
      {"PORT:<ind=\"100\">8090", "PORT:         8090"},
      {"zapytań BL:<ind=\"100\">0", "zapytań BL:   0"},
      // A label already past the stop keeps one space before the value.
      {"a very long label:<ind=\"100\">v", "a very long label: v"},
      {"a<br>b<br>", "a\nb"},
      {"1 < 2", "1 < 2"},
      {"<unknown>x</unknown>", "x"},
  };
  // Labels are padded with spaces up to the stop. "PORT:" (5 characters) gets 9 spaces, and
  // "zapytań BL:" (11 characters, ń counted once) gets 3, so both values start at character 14. A
  // trailing <br> adds no final newline.
  for (const auto& c : cases) EXPECT_EQ(MarkupToPlainText(c.markup), c.text) << c.markup;
}

TEST(Markup, WrapsAtTheGivenWidthCountingCharactersNotBytes) {
  // Width 6 fits "zażółć" by characters even though it takes more bytes. The space at the break
  // goes to the start of the second line.
  const auto lines = LayoutMarkup("zażółć gęślą", 6);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0].text, "zażółć");
  EXPECT_EQ(lines[1][0].text, " gęślą");
  EXPECT_EQ(DisplayWidth("zażółć"), 6);
}

TEST(ServerWindowTexts, CountdownShowsOneLessThanTheSecondsLeft) {
  // The label shows one less than its argument with no lower bound, so 0 gives -1.
  EXPECT_EQ(TForm1::CountdownLabel(3), "Opóźniony start serwera za 2 sec.");
  EXPECT_EQ(TForm1::CountdownLabel(10), "Opóźniony start serwera za 9 sec.");
  EXPECT_EQ(TForm1::CountdownLabel(0), "Opóźniony start serwera za -1 sec.");
}

TEST(ServerWindowTexts, StatisticsAndCaption) {
  // Each counter is grouped by FormatCounter and followed by a stop at 100 and a <br>.
  EXPECT_EQ(TForm1::Statistics(1234567, 3, 1000),
            "zapytań:<ind=\"100\">1 234 567<br>zapytań BL:<ind=\"100\">3<br>"
            "poleceń:<ind=\"100\">1 000<br>");
  EXPECT_EQ(TForm1::Caption(), "Zentavo AppServer PID:10.0.0");
}

}  // namespace
}  // namespace zentavo
