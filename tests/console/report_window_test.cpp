// The connection report window's state and actions, without a terminal: texts in both languages,
// the report lines and descriptions, the INI text box and the two files it writes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/codepage.h"
#include "console/report_window.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

// Binary mode hands back the bytes exactly as stored, so the tests can compare CR LF line ends and
// single-byte code-page characters.
std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using Form = TZEL_CORE_DB_ErrorForm;

// The ini file exists here, so the check box is shown and the box starts read-only with the file's
// text, minus its final newline.
TEST(ReportWindow, OpensInPolishWithTheInitialCaptions) {
  test::TempDir dir;
  const std::string ini = dir / "serwer.ini";
  test::WriteFile(ini, "[sql]\nbaza=/srv/plant/\n");
  // The arguments are the database path, the error text, the ini path, then the application path
  // and the date written into the report.
  Form form({"/srv/plant/ZENTAVO.FDB", "no such file", ini}, "/opt/zentavo-server", "2026-01-11");
  EXPECT_FALSE(form.langEN);
  EXPECT_FALSE(form.zmiana);
  EXPECT_EQ(form.mode, 0);
  // The captions set at construction differ slightly from those SetLanguage(false) sets later (the
  // trailing space, "txt", "plik", "edycje"), so both sets are checked on their own.
  EXPECT_EQ(form.texts.title, "Brak połączenia z bazą danych ");
  EXPECT_EQ(form.texts.check_box, "Odblokuj edycje");
  EXPECT_EQ(form.texts.file_button, "Opis do pliku txt");
  EXPECT_EQ(form.texts.ini_label, "plik ini");
  EXPECT_TRUE(form.check_box_visible);
  EXPECT_TRUE(form.ini_box.read_only);
  EXPECT_EQ(form.ini_box.Text(), "[sql]\nbaza=/srv/plant/");
}

// Switching the language rebuilds the captions and the HTML description, but the report lines keep
// the Polish text they were built with.
TEST(ReportWindow, LanguageSwitchChangesTextsAndDescriptionNotTheReport) {
  Form form({"host:/srv/plant/ZENTAVO.FDB", "refused", "/nowhere/serwer.ini"}, "/p", "2026-01-11");
  const std::vector<std::string> report = form.raport;
  form.SetLanguage(true);
  EXPECT_TRUE(form.langEN);
  EXPECT_EQ(form.texts.title, "No database connection");
  EXPECT_EQ(form.texts.clipboard_button, "Descript to clipboard");
  EXPECT_EQ(form.texts.file_button, "Descript to TXT file");
  EXPECT_EQ(form.texts.error_label, "The following error was returned");
  EXPECT_EQ(form.texts.ini_label, "ini file");
  EXPECT_EQ(form.texts.check_box, "Edit enable");
  // The database path is split into three coloured runs: maroon up to and including the first ":",
  // blue up to the last "/", and red for the file name after it.
  EXPECT_EQ(form.description,
            "<font size=\"9\" >The program tried to connect to a database with a matching path:</font><br>"
            "<font color=\"clMaroon\">host:</font><font color=\"clBlue\">/srv/plant/</font>"
            "<font color=\"clRed\">ZENTAVO.FDB</font><br><font size=\"9\" ><br>"
            "w pliku ini [ <font color=\"clMaroon\">/nowhere/serwer.ini</font><font size=\"9\" > ] "
            "<br>the given path to the database directory, the file name is added by the application");
  EXPECT_EQ(form.raport, report);

  form.SetLanguage(false);
  EXPECT_EQ(form.texts.title, "Brak połączenia z bazą danych");
  EXPECT_EQ(form.texts.file_button, "Opis do pliku TXT");
  EXPECT_EQ(form.texts.ini_label, "Plik ini");
  EXPECT_EQ(form.texts.check_box, "Odblokuj edycję");  // with the final "ę" now
  EXPECT_EQ(form.description,
            "<font size=\"9\" >Program próbował połaczyć się z bazą danych o naseującej ścieżce:</font><br>"
            "<font color=\"clMaroon\">host:</font><font color=\"clBlue\">/srv/plant/</font>"
            "<font color=\"clRed\">ZENTAVO.FDB</font><br><font size=\"9\" ><br>"
            "w pliku ini [ <font color=\"clMaroon\">/nowhere/serwer.ini</font><font size=\"9\" > ] "
            "<br>podana ścieżka do katalogu z bazami danych, nazwę pliku dodaje aplikacja");
}

// Worked splits: in "srv:/data/plantZENTAVO.FDB" everything after the last "/" is red, so the file
// name takes "plant" with it. With no colon, the whole folder is maroon with a ":" appended and
// blue is empty. With no folder at all, maroon holds just ":".
TEST(ReportWindow, DescriptionSetsApartHostRestAndName) {
  const struct {
    const char* db;
    const char* coloured;  // the maroon, blue and red parts
  } cases[] = {
      // `baza` without its trailing separator: the file name is glued to the folder.
      {"srv:/data/plantZENTAVO.FDB",
       "<font color=\"clMaroon\">srv:</font><font color=\"clBlue\">/data/</font>"
       "<font color=\"clRed\">plantZENTAVO.FDB</font>"},
      // No ":" in the folder: all of it is maroon, the blue part is empty, the colon stays.
      {"/srv/plant/ZENTAVO.FDB",
       "<font color=\"clMaroon\">/srv/plant/:</font><font color=\"clBlue\"></font>"
       "<font color=\"clRed\">ZENTAVO.FDB</font>"},
      // Empty `baza`: the bare file name.
      {"ZENTAVO.FDB",
       "<font color=\"clMaroon\">:</font><font color=\"clBlue\"></font>"
       "<font color=\"clRed\">ZENTAVO.FDB</font>"},
  };
  for (const auto& c : cases) {
    Form form({c.db, "e", "i"}, "/p", "2026-01-11");
    // The coloured run only has to appear somewhere in the description; on failure the path and
    // the whole description are printed.
    EXPECT_NE(form.description.find(c.coloured), std::string::npos) << c.db << "\n" << form.description;
  }
}

// Each line of a multi-line error becomes its own report line, between lines of 43 hyphens; the
// header names the date, the application and the database, and the ini path comes last.
TEST(ReportWindow, ReportLinesKeepAMultiLineErrorBetweenTheHyphenLines) {
  Form form({"/x/ZENTAVO.FDB", "I/O error\n-open\n-No such file", "/x/serwer.ini"},
            "/opt/zentavo-server", "2026-01-11");
  const std::string hyphens(43, '-');
  const std::vector<std::string> expected = {
      "Raport o błędnym połączeniu wygenerowany 2026-01-11",
      "Aplikacja: /opt/zentavo-server",
      "Aplikacja usiłowała podłączyć się do bazy /x/ZENTAVO.FDB",
      hyphens,
      "Kod błędu:",
      hyphens,
      "I/O error",
      "-open",
      "-No such file",
      hyphens,
      "plik ini: /x/serwer.ini",
  };
  EXPECT_EQ(form.raport, expected);
  std::string text;
  // RaportText ends every line with "\n", the last one included.
  for (const std::string& line : expected) text += line + "\n";
  EXPECT_EQ(form.RaportText(), text);
}

// With no ini file, the box shows a message instead, the check box is hidden, and
// SetEditEnabled(true) leaves editing off.
TEST(ReportWindow, MissingIniFileIsNamedInTheBoxAndCannotBeUnlocked) {
  Form form({"/x/ZENTAVO.FDB", "e", "/nowhere/serwer.ini"}, "/p", "2026-01-11");
  EXPECT_FALSE(form.check_box_visible);
  EXPECT_EQ(form.ini_box.Text(), "Nie znaleziono pliku INI [ /nowhere/serwer.ini ]");
  form.SetEditEnabled(true);
  EXPECT_FALSE(form.edit_enabled);
  // Edited gets Insert's result; the box is still read-only, so Insert returns false and zmiana
  // stays unset.
  form.Edited(form.ini_box.Insert(U'x'));
  EXPECT_FALSE(form.zmiana);  // "OK" closes without asking
}

TEST(ReportWindow, EditingNeedsTheCheckBoxAndIsSavedOnRequest) {
  test::TempDir dir;
  const std::string ini = dir / "serwer.ini";
  test::WriteFile(ini, "[sql]\r\nbaza=/srv\r\n");
  Form form({"/srvZENTAVO.FDB", "e", ini}, "/p", "2026-01-11");
  // Before the check box is ticked the box is read-only, so this keystroke changes nothing.
  form.Edited(form.ini_box.Insert(U'x'));
  EXPECT_FALSE(form.zmiana);  // read-only until ticked
  form.SetEditEnabled(true);
  // Down moves to "baza=/srv" and End puts the cursor after its "v", so the "/" gives
  // "baza=/srv/".
  form.ini_box.MoveCursor(TTextBox::Move::Down);
  form.ini_box.MoveCursor(TTextBox::Move::End);
  form.Edited(form.ini_box.Insert(U'/'));
  EXPECT_TRUE(form.zmiana);
  ASSERT_TRUE(form.SaveIni());
  // The box holds lines without CR, yet the save writes "\r\n", the file's own line end, after
  // each line, the last one included.
  EXPECT_EQ(FileText(ini), "[sql]\r\nbaza=/srv/\r\n");  // line ends kept
  form.SetEditEnabled(false);
  EXPECT_TRUE(form.ini_box.read_only);
}

TEST(ReportWindow, AnIniFileInTheCodePageIsWrittenBackInIt) {
  test::TempDir dir;
  const std::string ini = dir / "serwer.ini";
  // The code page is global, so it is set back to UTF-8 before the ASSERT at 164; an early return
  // from a failed ASSERT would otherwise leave CP1250 for later tests.
  SetSystemCodePage("CP1250");
  test::WriteFile(ini, "; Zak\xb3" "ad\n[sql]\n");  // "Zakład" in CP1250
  Form form({"/x/ZENTAVO.FDB", "e", ini}, "/p", "2026-01-11");
  // The box shows the file's code-page bytes converted to UTF-8.
  EXPECT_EQ(form.ini_box.Text(), "; Zakład\n[sql]");
  form.SetEditEnabled(true);
  form.ini_box.MoveCursor(TTextBox::Move::Bottom);
  form.ini_box.MoveCursor(TTextBox::Move::End);
  // Only NewLine's result goes to Edited; the Inserts after it change the box directly, and
  // SaveIni writes the box's whole text.
  form.Edited(form.ini_box.NewLine());
  for (char32_t c : std::u32string(U"baza=/łódź/")) form.ini_box.Insert(c);
  const bool saved = form.SaveIni();
  SetSystemCodePage("UTF-8");
  ASSERT_TRUE(saved);
  // The text is written back in CP1250 with the file's "\n" line ends, a newline after the new
  // last line included.
  EXPECT_EQ(FileText(ini), "; Zak\xb3" "ad\n[sql]\nbaza=/\xb3\xf3" "d\x9f/\n");
}

TEST(ReportWindow, PasswordsAndKeysAreMaskedAndSavedAsTheyWere) {
  test::TempDir dir;
  const std::string ini = dir / "serwer.ini";
  // Values that should be masked: "Password" before a spaced "=", and "key" and "password" in any
  // section. Left alone: "pin1", a commented line, an empty value.
  const std::string text =
      "[sql]\r\nbaza=/srv/\r\nPassword = Tajne 1 \r\n;password=plumtrove\r\nuser=SYSDBA\r\n"
      "[mobile]\r\nkey=583\r\npin1=247\r\n[other]\r\npassword=\r\nkey=x=y\r\n";
  test::WriteFile(ini, text);
  Form form({"/srvZENTAVO.FDB", "e", ini}, "/p", "2026-01-11");
  // Comment lines and empty values are left as they are.
  EXPECT_EQ(form.ini_box.Text(),
            "[sql]\nbaza=/srv/\nPassword =********\n;password=plumtrove\nuser=SYSDBA\n[mobile]\n"
            "key=********\npin1=247\n[other]\npassword=\nkey=********");
  // The report holds no unmasked value from the ini file.
  EXPECT_EQ(form.RaportText().find("Tajne"), std::string::npos);

  // Saved without touching the masks: the file is what it was.
  form.SetEditEnabled(true);
  form.ini_box.MoveCursor(TTextBox::Move::Bottom);
  form.ini_box.MoveCursor(TTextBox::Move::End);
  form.Edited(form.ini_box.NewLine());
  ASSERT_TRUE(form.SaveIni());
  // The masks are swapped back for the stored originals, spaces included, so the file only gains
  // the CR LF of the empty line added at 186.
  EXPECT_EQ(FileText(ini), text + "\r\n");

  // A value typed over a mask is saved as typed.
  const std::map<std::string, std::string> originals = {{"sql\npassword", " Tajne 1 "}, {"mobile\nkey", "583"}};
  EXPECT_EQ(Form::UnmaskSecrets("[sql]\npassword=nowe\n[mobile]\nkey=********", originals),
            "[sql]\npassword=nowe\n[mobile]\nkey=583");
  // Section names are matched whatever their case. A mask with no stored original for its section
  // stays as asterisks.
  EXPECT_EQ(Form::UnmaskSecrets("[SQL]\npassword=********\n[x]\npassword=********", originals),
            "[SQL]\npassword= Tajne 1 \n[x]\npassword=********");
}

// ".txt" is added only when the last path component has no extension; a dot in a folder name does
// not count, and an empty name stays empty.
TEST(ReportWindow, ReportFileGetsTheTxtExtensionWhenItHasNone) {
  const struct {
    const char* given;
    const char* file;
  } cases[] = {
      {"raport", "raport.txt"},
      {"/tmp/raport", "/tmp/raport.txt"},
      {"raport.txt", "raport.txt"},
      {"raport.log", "raport.log"},
      {"/tmp/dir.d/raport", "/tmp/dir.d/raport.txt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Form::TxtFileName(c.given), c.file) << c.given;

  test::TempDir dir;
  Form form({"/x/ZENTAVO.FDB", "e", "/x/serwer.ini"}, "/p", "2026-01-11");
  const std::string file = Form::TxtFileName(dir / "raport");
  // SaveRaport writes RaportText as it is and returns false when the folder is missing.
  ASSERT_TRUE(form.SaveRaport(file));
  EXPECT_EQ(FileText(file), form.RaportText());
  EXPECT_FALSE(form.SaveRaport(dir / "no-such-folder/raport.txt"));
}

// Trace: Right puts the cursor at row 0, column 1; NewLine splits the line and leaves the cursor
// at the start of "b", so Backspace joins the lines again. End then reaches column 2 of "ab", and
// Delete pulls up "cd" while the column stays at 2.
TEST(TextBox, EditsLinesAndKeepsTheCursorInside) {
  TTextBox box;
  box.SetText("ab\ncd");
  box.read_only = false;
  box.MoveCursor(TTextBox::Move::Right);
  EXPECT_TRUE(box.NewLine());  // "a" | "b" | "cd"
  EXPECT_EQ(box.Text(), "a\nb\ncd");
  EXPECT_TRUE(box.Backspace());  // joins again
  EXPECT_EQ(box.Text(), "ab\ncd");
  box.MoveCursor(TTextBox::Move::End);
  EXPECT_TRUE(box.Delete());  // joins the next line
  EXPECT_EQ(box.Text(), "abcd");
  EXPECT_EQ(box.Column(), 2);
  box.MoveCursor(TTextBox::Move::End);
  EXPECT_FALSE(box.Delete());  // nothing after the end
  box.MoveCursor(TTextBox::Move::Top);
  EXPECT_FALSE(box.Backspace());  // nothing before the start
  // With a single line, PageDown cannot leave row 0, and the column stays at 0.
  box.MoveCursor(TTextBox::Move::PageDown, 50);
  EXPECT_EQ(box.Row(), 0);
  EXPECT_EQ(box.Column(), 0);
  EXPECT_TRUE(box.Insert(U'ż'));
  // The box takes characters as char32_t and returns UTF-8 text, so "ż" is stored as two bytes.
  EXPECT_EQ(box.Text(), "żabcd");
  box.read_only = true;
  // When read-only, Insert and NewLine return false and leave the text as it was.
  EXPECT_FALSE(box.Insert(U'x'));
  EXPECT_FALSE(box.NewLine());
  EXPECT_EQ(box.Text(), "żabcd");
}

}  // namespace
}  // namespace zentavo
