// TZEL_CORE_DB_ErrorForm: the connection report as a modal terminal window, for a database that
// could not be opened at start. It shows the title, the description (host, rest of the folder and
// file name set apart in three colours), the error message in a scrolling box, the settings file
// (its passwords and keys masked) in a text box that becomes editable once "Odblokuj edycje" is
// ticked, and the buttons "OK"
// (offers to save an edited settings file), "Opis do schowka" (the report to the terminal
// clipboard), "Opis do pliku txt" (the report to a text file), the "PL"/"EN" switch and "X".
//
// The state and the actions are plain members, so they can be used and tested without a
// terminal; ShowModal draws them with ncurses and reads the keys (Tab moves between the controls,
// Enter or space chooses, Esc closes).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/text_box.h"
#include "db/connection_report.h"

namespace zentavo {

class TZEL_CORE_DB_ErrorForm {
 public:
  // The texts that change with the language.
  struct Texts {
    std::string title;
    std::string clipboard_button;
    std::string file_button;
    std::string error_label;
    std::string ini_label;
    std::string check_box;
  };
  static const Texts kInitialTexts;  // the captions before any switch
  static const Texts kPL;
  static const Texts kEN;
  static constexpr const char* kSaveQuestion = "Zmieniono plik ini. Zapisać zmiany ?";
  static constexpr const char* kFileFilter = "Plik tekstowy|*.txt";

  TZEL_CORE_DB_ErrorForm(const ConnectionReport& report, const std::string& program_path,
                         const std::string& today);

  bool zmiana = false;  // the INI text was edited
  bool langEN = false;
  std::string db_filename;
  std::string ini_filename;
  uint8_t mode = 0;
  std::vector<std::string> raport;
  std::string error_text;
  std::string description;  // markup with font tags
  Texts texts = kInitialTexts;
  bool check_box_visible = false;  // the ini file exists
  bool edit_enabled = false;       // the check box is ticked
  TTextBox ini_box;

  // "PL" / "EN": the texts of that language and the description composed again.
  void SetLanguage(bool english);
  // The check box.
  void SetEditEnabled(bool enabled);
  // Records an edit of the INI text box (true when it changed the text).
  void Edited(bool changed) { if (changed) zmiana = true; }
  // The report lines as one text.
  std::string RaportText() const;
  // Writes the INI text box to ini_filename (in the encoding it was read in), a masked value that
  // was left as shown written as it was. False on failure.
  bool SaveIni() const;

  // The text shown for a secret value.
  static constexpr const char* kMask = "********";
  // `ini` with the values of the keys "password" and "key" replaced by kMask; `originals` gets
  // each replaced value by "section\nkey" (lower case).
  static std::string MaskSecrets(const std::string& ini, std::map<std::string, std::string>& originals);
  // `ini` with each value that still reads kMask given back its original.
  static std::string UnmaskSecrets(const std::string& ini, const std::map<std::string, std::string>& originals);
  // A file name from the save prompt, with ".txt" added when it has no extension.
  static std::string TxtFileName(const std::string& name);
  // Writes the report to `file`. False on failure.
  bool SaveRaport(const std::string& file) const;

  // Shows the window until it is closed, or until `stop_fd` (SIGINT/SIGTERM) becomes readable.
  // Needs a running curses session.
  void ShowModal(int stop_fd);

 private:
  bool ini_in_code_page_ = false;  // the file was not UTF-8: written back in the system code page
  bool ini_crlf_ = false;          // the file's lines ended with CR LF
  std::map<std::string, std::string> secrets_;  // the masked values, never shown
};

}  // namespace zentavo
