/*
 * Runs the terminal window shown when the database connection fails. TZEL_CORE_DB_ErrorForm holds
 * the window's state: captions in two languages, the description, the error text, the report lines
 * and an editable copy of the settings file. ReportScreen draws that state with curses and routes
 * keys to it. The settings file is read once, in the constructor. Before it is shown, the values
 * of secret keys are replaced by kMask and the originals kept in secrets_. SaveIni puts them back,
 * together with the file's line ends and code page, before writing. ShowModal runs the screen
 * until OK, Close, Escape or a stop signal.
 */
#include "console/report_window.h"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/codepage.h"
#include "common/my_file.h"
#include "common/my_str.h"
#include "common/utf8.h"
#include "console/curses_draw.h"
#include "console/markup.h"

namespace zentavo {

namespace fs = std::filesystem;

// The captions the window opens with. They stay until a language button calls SetLanguage, which
// replaces them with kPL or kEN.
const TZEL_CORE_DB_ErrorForm::Texts TZEL_CORE_DB_ErrorForm::kInitialTexts = {
    "Brak połączenia z bazą danych ", "Opis do schowka", "Opis do pliku txt",
    "Zwrócono następujący opis błędu", "plik ini", "Odblokuj edycje"};
const TZEL_CORE_DB_ErrorForm::Texts TZEL_CORE_DB_ErrorForm::kPL = {
    "Brak połączenia z bazą danych", "Opis do schowka", "Opis do pliku TXT",
    "Zwrócono następujący opis błędu", "Plik ini", "Odblokuj edycję"};
const TZEL_CORE_DB_ErrorForm::Texts TZEL_CORE_DB_ErrorForm::kEN = {
    "No database connection", "Descript to clipboard", "Descript to TXT file",
    "The following error was returned", "ini file", "Edit enable"};

namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string. Binary
// mode keeps "\r", which the CRLF check needs.
std::optional<std::string> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes through a temporary file in the same folder, so a failed write leaves the old file; a
// settings file keeps its mode and owner.
bool WriteFile(const std::string& file, const std::string& bytes) { return ReplaceFileContents(file, bytes); }

// The secret keys of a settings file: their values are never shown.
bool IsSecretKey(std::string_view key) { return SameText(key, "password") || SameText(key, "key"); }

// Also drops a trailing "\r", so a CRLF line end is not part of a trimmed key, value or section
// name.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Walks the lines of an INI text; for each "key=value" line `on_value` gets the section, the key,
// the line's text up to and including "=", and the value as it stands (line end excluded), and
// returns the line to keep.
template <class OnValue>
std::string EachValue(const std::string& ini, OnValue on_value) {
  // Rebuilds the text line by line. Only key lines may change; section headers, comments and other
  // lines are copied as they are.
  std::string out;
  std::string section;
  size_t start = 0;
  while (start <= ini.size()) {
    size_t end = ini.find('\n', start);
    if (end == std::string::npos) end = ini.size();
    std::string line = ini.substr(start, end - start);
    const std::string_view trimmed = TrimBlanks(line);
    const size_t eq = line.find('=');
    if (!trimmed.empty() && trimmed.front() == '[') {
      const size_t close = trimmed.find(']');
      // The section name is trimmed and lowercased. A header without "]" takes the rest of the
      // line.
      section = Utf8Lower(TrimBlanks(trimmed.substr(1, close == std::string_view::npos ? close : close - 1)));
    } else if (!trimmed.empty() && trimmed.front() != ';' && eq != std::string::npos) {
      // A CR line end is kept out of the value and put back after the callback, so a CRLF file
      // stays CRLF.
      const bool cr = !line.empty() && line.back() == '\r';
      const std::string head = line.substr(0, eq + 1);
      // The value keeps its leading blanks. The key passed to the callback is trimmed and
      // lowercased.
      const std::string value = line.substr(eq + 1, line.size() - eq - 1 - (cr ? 1 : 0));
      line = on_value(section, Utf8Lower(TrimBlanks(std::string_view(line).substr(0, eq))), head, value) +
             (cr ? "\r" : "");
    }
    out += line;
    if (end < ini.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// A malformed sequence decodes to "?", so it does not survive the round trip.
bool IsUtf8(std::string_view s) { return Utf8Encode(Utf8Decode(s)) == s; }

}  // namespace

TZEL_CORE_DB_ErrorForm::TZEL_CORE_DB_ErrorForm(const ConnectionReport& report,
                                               const std::string& program_path,
                                               const std::string& today)
    : db_filename(report.db_filename), ini_filename(report.ini_filename), mode(0),
      error_text(report.error) {
  // Sets langEN and builds the description in Polish. The captions are then replaced by the
  // initial set.
  SetLanguage(false);
  texts = kInitialTexts;  // the captions the window opens with
  std::optional<std::string> ini;
  // Only a regular file is read. Without one, check_box_visible stays unset, so SetEditEnabled can
  // never make the box editable.
  if (!ini_filename.empty() && fs::is_regular_file(ini_filename)) ini = ReadFile(ini_filename);
  if (ini) {
    // A single "\r\n" anywhere marks the whole file as CRLF for SaveIni.
    ini_crlf_ = ini->find("\r\n") != std::string::npos;
    // Text that is not valid UTF-8 is taken to be in the system code page. It is converted for
    // display, and SaveIni converts it back.
    ini_in_code_page_ = !IsUtf8(*ini);
    ini_box.SetText(MaskSecrets(ini_in_code_page_ ? FromSystemCodePage(*ini) : *ini, secrets_));
    check_box_visible = true;
  } else {
    ini_box.SetText("Nie znaleziono pliku INI [ " + ini_filename + " ]");
  }
  ini_box.read_only = true;
  // Starts with no edits, so OK closes without asking unless the text is changed.
  zmiana = false;
  raport = ConnectionReportLines(report, program_path, today);
}

void TZEL_CORE_DB_ErrorForm::SetLanguage(bool english) {
  langEN = english;
  texts = english ? kEN : kPL;
  // The description is rebuilt in the chosen language from the fields kept since construction.
  description = ConnectionReportDescription({db_filename, error_text, ini_filename}, english);
}

void TZEL_CORE_DB_ErrorForm::SetEditEnabled(bool enabled) {
  // Enabling is refused while the check box is hidden, that is, when no settings file was read.
  edit_enabled = enabled && check_box_visible;
  ini_box.read_only = !edit_enabled;
}

std::string TZEL_CORE_DB_ErrorForm::RaportText() const {
  std::string text;
  // Every line ends with "\n", the last one included.
  for (const std::string& line : raport) text += line + "\n";
  return text;
}

bool TZEL_CORE_DB_ErrorForm::SaveIni() const {
  // The secrets are restored first, then line ends are converted, and the code page is converted
  // last, so it applies to the final bytes.
  std::string text = UnmaskSecrets(ini_box.Text(), secrets_) + "\n";
  if (ini_crlf_) text = TmyStr::MyStringReplace(text, "\n", "\r\n");
  return WriteFile(ini_filename, ini_in_code_page_ ? ToSystemCodePage(text) : text);
}

std::string TZEL_CORE_DB_ErrorForm::MaskSecrets(const std::string& ini,
                                                std::map<std::string, std::string>& originals) {
  return EachValue(ini, [&](const std::string& section, const std::string& key, const std::string& head,
                            const std::string& value) {
    // Blank secret values are shown as they are, because there is nothing to hide.
    if (!IsSecretKey(key) || TrimBlanks(value).empty()) return head + value;
    // The entry is keyed by section and key joined by "\n", which neither part can contain. The
    // value is stored untrimmed so it can be written back exactly.
    originals[section + "\n" + key] = value;
    return head + kMask;
  });
}

std::string TZEL_CORE_DB_ErrorForm::UnmaskSecrets(const std::string& ini,
                                                  const std::map<std::string, std::string>& originals) {
  return EachValue(ini, [&](const std::string& section, const std::string& key, const std::string& head,
                            const std::string& value) {
    const auto original = originals.find(section + "\n" + key);
    // Only a line that still holds exactly the mask gets its original back. A secret the user
    // typed over is kept as typed, and a masked line with no recorded original keeps the mask
    // text.
    if (!IsSecretKey(key) || TrimBlanks(value) != kMask || original == originals.end()) return head + value;
    return head + original->second;
  });
}

std::string TZEL_CORE_DB_ErrorForm::TxtFileName(const std::string& name) {
  if (name.empty()) return name;
  // "report" becomes "report.txt"; "report.log" stays unchanged; an empty name stays empty.
  return fs::path(name).has_extension() ? name : name + ".txt";
}

bool TZEL_CORE_DB_ErrorForm::SaveRaport(const std::string& file) const {
  // An empty name returns false and nothing is written.
  return !file.empty() && WriteFile(file, RaportText());
}

// ---------------------------------------------------------------------------------------------
// The terminal window

namespace {

// The declaration order is the Tab order. Step's modulus counts up to Close, so Close must stay
// last.
enum class Focus { ErrorBox, CheckBox, Ini, Ok, Clipboard, File, PL, EN, Close };

struct Key {
  bool stop = false;      // SIGINT or SIGTERM arrived
  bool function = false;  // `code` is a curses key code
  wint_t code = 0;
};

// Waits for the next key or for the stop descriptor (which it leaves unread for the caller).
Key WaitKey(int stop_fd) {
  // When get_wch returns no key, the loop waits in poll on the terminal and the stop descriptor,
  // then tries again.
  for (;;) {
    Key key;
    wint_t ch = 0;
    const int r = get_wch(&ch);
    if (r == KEY_CODE_YES || r == OK) {
      key.function = r == KEY_CODE_YES;
      key.code = ch;
      return key;
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // With no stop descriptor (negative), only the terminal is polled.
    const int n = poll(fds, stop_fd >= 0 ? 2 : 1, -1);
    // A pending stop wins even if a key is also waiting.
    if (n > 0 && (fds[1].revents & POLLIN)) {
      key.stop = true;
      return key;
    }
    // A poll failure other than an interruption ends the window as a stop does, instead of looping
    // without end. EINTR just retries.
    if (n < 0 && errno != EINTR) {
      key.stop = true;
      return key;
    }
  }
}

bool IsEnter(const Key& k) {
  return (!k.function && (k.code == '\n' || k.code == '\r')) || (k.function && k.code == KEY_ENTER);
}
bool IsEscape(const Key& k) { return !k.function && k.code == 27; }
bool IsTab(const Key& k) { return !k.function && k.code == '\t'; }
bool IsBackTab(const Key& k) { return k.function && k.code == KEY_BTAB; }
bool IsBackspace(const Key& k) {
  // Terminals send DEL (0x7f) or BS (0x08) for backspace, so both are accepted.
  return (k.function && k.code == KEY_BACKSPACE) || (!k.function && (k.code == 0x7f || k.code == 0x08));
}
// Accepts any character code from space upward except DEL, non-ASCII included.
bool IsPrintable(const Key& k) { return !k.function && k.code >= 0x20 && k.code != 0x7f; }

void Frame(int y, int x, int h, int w, bool focused) {
  // Boxes smaller than 2 by 2 are not drawn. A focused frame is bold; any other is dim.
  if (h < 2 || w < 2) return;
  const int attr = focused ? A_BOLD : A_DIM;
  attron(attr);
  mvaddch(y, x, ACS_ULCORNER);
  mvhline(y, x + 1, ACS_HLINE, w - 2);
  mvaddch(y, x + w - 1, ACS_URCORNER);
  mvvline(y + 1, x, ACS_VLINE, h - 2);
  mvvline(y + 1, x + w - 1, ACS_VLINE, h - 2);
  mvaddch(y + h - 1, x, ACS_LLCORNER);
  mvhline(y + h - 1, x + 1, ACS_HLINE, w - 2);
  mvaddch(y + h - 1, x + w - 1, ACS_LRCORNER);
  attroff(attr);
}

// A box in the middle of the screen, cleared, with a frame.
void Dialog(int h, int w, int& y, int& x) {
  // The box is clamped to the screen and centred. Filling it with spaces hides the screen drawn
  // beneath it.
  w = std::min(w, COLS);
  h = std::min(h, LINES);
  y = (LINES - h) / 2;
  x = (COLS - w) / 2;
  for (int i = 0; i < h; ++i) DrawText(y + i, x, std::string(w, ' '), w);
  Frame(y, x, h, w, true);
}

// Lines of `text` cut to `cells` cells each.
std::vector<std::string> Wrap(const std::string& text, int cells) {
  std::vector<std::string> out;
  for (const std::string& line : TmyStr::SplitLines(text)) {
    std::string part;
    int width = 0;
    for (const Utf8Char& ch : Utf8Chars(line)) {
      const int w = CharWidth(ch.cp);
      // A break happens only when `part` already has content, so a character wider than `cells`
      // still gets its own line.
      if (width + w > cells && !part.empty()) {
        out.push_back(part);
        part.clear();
        width = 0;
      }
      part.append(line.substr(ch.offset, ch.length));
      width += w;
    }
    // An empty source line stays as an empty entry. An empty text gives one empty line, so callers
    // always get at least one.
    out.push_back(part);
  }
  if (out.empty()) out.emplace_back();
  return out;
}

class ReportScreen {
 public:
  ReportScreen(TZEL_CORE_DB_ErrorForm& form, int stop_fd) : form_(form), stop_fd_(stop_fd) {}

  void Run() {
    for (;;) {
      // The whole screen is redrawn before every key. KEY_RESIZE therefore only needs another pass
      // to pick up the new LINES and COLS.
      Draw();
      const Key key = WaitKey(stop_fd_);
      if (key.stop) return;
      if (key.function && key.code == KEY_RESIZE) continue;
      // Escape closes without the save question, so edits to the settings file are dropped.
      if (IsEscape(key)) return;
      // Tab and Shift-Tab are handled before the focused box sees the key. A Tab therefore leaves
      // the settings box and is never inserted into it.
      if (IsTab(key)) {
        Step(+1);
        continue;
      }
      if (IsBackTab(key)) {
        Step(-1);
        continue;
      }
      if (focus_ == Focus::Ini) {
        EditIni(key);
        continue;
      }
      if (focus_ == Focus::ErrorBox) {
        ScrollError(key);
        continue;
      }
      // Outside the two boxes, the arrow keys move the focus like Tab does.
      if (key.function && (key.code == KEY_LEFT || key.code == KEY_UP)) {
        Step(-1);
        continue;
      }
      if (key.function && (key.code == KEY_RIGHT || key.code == KEY_DOWN)) {
        Step(+1);
        continue;
      }
      if (IsEnter(key) || (!key.function && key.code == ' ')) {
        if (Activate()) return;
      }
    }
  }

 private:
  bool Visible(Focus f) const { return f != Focus::CheckBox || form_.check_box_visible; }

  void Step(int delta) {
    constexpr int kCount = static_cast<int>(Focus::Close) + 1;
    int f = static_cast<int>(focus_);
    do {
      // Adding kCount keeps the remainder non-negative when delta is -1. The loop ends because
      // only CheckBox can ever be hidden.
      f = (f + delta + kCount) % kCount;
    } while (!Visible(static_cast<Focus>(f)));
    focus_ = static_cast<Focus>(f);
  }

  // True when the window closes.
  bool Activate() {
    // A status message lasts until the next activation.
    status_.clear();
    switch (focus_) {
      case Focus::CheckBox:
        form_.SetEditEnabled(!form_.edit_enabled);
        return false;
      case Focus::Ok:
        // The question is asked only after an edit. Answering No, pressing Escape or getting a
        // stop signal closes without saving.
        if (form_.zmiana && Ask(TZEL_CORE_DB_ErrorForm::kSaveQuestion)) {
          // A failed write keeps the window open and shows the file name, so the edits are not
          // lost.
          if (!form_.SaveIni()) {
            status_ = (form_.langEN ? "The ini file could not be written: "
                                    : "Nie można zapisać pliku ini: ") + form_.ini_filename;
            return false;
          }
        }
        return true;
      case Focus::Clipboard:
        CopyToTerminalClipboard(form_.RaportText());
        status_ = form_.langEN ? "The report was put on the clipboard."
                               : "Raport skopiowano do schowka.";
        return false;
      case Focus::File: {
        const std::optional<std::string> name = AskFileName();
        if (!name) return false;
        const std::string file = TZEL_CORE_DB_ErrorForm::TxtFileName(*name);
        status_ = form_.SaveRaport(file)
                      ? (form_.langEN ? "Saved: " : "Zapisano: ") + file
                      : (form_.langEN ? "Could not write: " : "Nie można zapisać: ") + file;
        return false;
      }
      case Focus::PL:
        form_.SetLanguage(false);
        return false;
      case Focus::EN:
        form_.SetLanguage(true);
        return false;
      case Focus::Close:
        return true;
      case Focus::ErrorBox:
      case Focus::Ini:
        return false;
    }
    return false;
  }

  void EditIni(const Key& key) {
    TTextBox& box = form_.ini_box;
    using M = TTextBox::Move;
    if (key.function) {
      switch (key.code) {
        case KEY_LEFT: box.MoveCursor(M::Left); return;
        case KEY_RIGHT: box.MoveCursor(M::Right); return;
        case KEY_UP: box.MoveCursor(M::Up); return;
        case KEY_DOWN: box.MoveCursor(M::Down); return;
        case KEY_HOME: box.MoveCursor(M::Home); return;
        case KEY_END: box.MoveCursor(M::End); return;
        // Page keys move by the settings box's row count from the last Draw.
        case KEY_PPAGE: box.MoveCursor(M::PageUp, ini_rows_); return;
        case KEY_NPAGE: box.MoveCursor(M::PageDown, ini_rows_); return;
        case KEY_DC: form_.Edited(box.Delete()); return;
        default: break;
      }
    }
    // Function keys not handled above get here. Of those, only KEY_BACKSPACE and KEY_ENTER do
    // anything.
    if (IsBackspace(key)) {
      form_.Edited(box.Backspace());
    } else if (IsEnter(key)) {
      form_.Edited(box.NewLine());
    } else if (IsPrintable(key)) {
      form_.Edited(box.Insert(static_cast<char32_t>(key.code)));
    }
  }

  void ScrollError(const Key& key) {
    if (!key.function) return;
    // PageUp and PageDown move by one line, as the arrows do. No upper limit is applied here
    // because Draw clamps error_top_ to the last full page.
    if (key.code == KEY_UP || key.code == KEY_PPAGE) error_top_ = std::max(0, error_top_ - 1);
    if (key.code == KEY_DOWN || key.code == KEY_NPAGE) ++error_top_;
  }

  bool Ask(const std::string& question) {
    // Yes is the default, so Enter or space alone confirms.
    bool yes = true;
    for (;;) {
      Draw();
      int y, x;
      const int w = std::max(DisplayWidth(question) + 6, 30);
      Dialog(6, w, y, x);
      DrawText(y + 1, x + 2, question, w - 4, A_BOLD);
      const std::string tak = form_.langEN ? "[ Yes ]" : "[ Tak ]";
      const std::string nie = form_.langEN ? "[ No ]" : "[ Nie ]";
      DrawText(y + 3, x + 4, tak, w - 8, yes ? A_REVERSE : 0);
      DrawText(y + 3, x + 6 + DisplayWidth(tak), nie, w - 8, yes ? 0 : A_REVERSE);
      refresh();
      const Key key = WaitKey(stop_fd_);
      if (key.stop || IsEscape(key)) return false;
      if (IsEnter(key) || (!key.function && key.code == ' ')) return yes;
      // "t" (tak) and "y" both answer yes, whatever the language.
      if (!key.function && (key.code == 't' || key.code == 'T' || key.code == 'y' || key.code == 'Y'))
        return true;
      if (!key.function && (key.code == 'n' || key.code == 'N')) return false;
      // Any function key, the arrows included, switches between Yes and No.
      if (IsTab(key) || IsBackTab(key) || key.function) yes = !yes;
    }
  }

  std::optional<std::string> AskFileName() {
    // The name is kept as code points, so Backspace removes a whole character rather than one
    // byte.
    std::u32string name;
    for (;;) {
      Draw();
      int y, x;
      const int w = std::min(COLS, 70);
      Dialog(7, w, y, x);
      DrawText(y + 1, x + 2, form_.texts.file_button, w - 4, A_BOLD);
      const std::string filter = TZEL_CORE_DB_ErrorForm::kFileFilter;
      // kFileFilter is split at "|" and shown as "before (after)".
      DrawText(y + 2, x + 2, TmyStr::StrBefore("|", filter) + " (" + TmyStr::StrAfter("|", filter) + ")",
               w - 4, A_DIM);
      const int field = w - 6;
      // Show the end of a long name, where the typing happens.
      std::u32string shown = name;
      while (!shown.empty() && DisplayWidth(Utf8Encode(shown)) >= field) shown.erase(0, 1);
      DrawText(y + 4, x + 2, "> ", 2, A_BOLD);
      DrawText(y + 4, x + 4, Utf8Encode(shown), field, A_UNDERLINE);
      curs_set(1);
      move(y + 4, x + 4 + DisplayWidth(Utf8Encode(shown)));
      refresh();
      const Key key = WaitKey(stop_fd_);
      curs_set(0);
      if (key.stop || IsEscape(key)) return std::nullopt;
      if (IsEnter(key)) {
        // Enter on an empty name is ignored, and the dialog stays open.
        if (name.empty()) continue;
        return Utf8Encode(name);
      }
      if (IsBackspace(key)) {
        if (!name.empty()) name.pop_back();
      } else if (IsPrintable(key)) {
        name.push_back(static_cast<char32_t>(key.code));
      }
    }
  }

  int FocusAttr(Focus f) const { return focus_ == f ? A_REVERSE : 0; }

  // From top to bottom: the title with [X], the description, the error box, the ini label with the
  // check box, the settings box filling what is left, the button bar on row rows - 2, and the hint
  // on the last row.
  void Draw() {
    erase();
    curs_set(0);
    const int rows = LINES;
    const int cols = COLS;
    const int w = cols - 2;
    int y = 0;
    DrawText(y, 1, form_.texts.title, w - 4, A_BOLD | A_UNDERLINE);
    DrawText(y, cols - 4, "[X]", 3, FocusAttr(Focus::Close) | A_BOLD);
    y += 2;
    const std::vector<TMarkupLine> description = LayoutMarkup(form_.description, w);
    // The description gets at most seven rows, fewer on short terminals, but always at least one.
    y += DrawMarkup(y, 1, description, std::max(1, std::min(7, rows - 16)), w);
    y += 1;
    DrawText(y++, 1, form_.texts.error_label, w, A_BOLD);
    const std::vector<std::string> error_lines = Wrap(form_.error_text, std::max(1, w - 2));
    // The error box shows up to five lines and never more than the error has. The rows - 14 limit
    // leaves room for the rest of the screen.
    const int error_rows = std::max(1, std::min({5, static_cast<int>(error_lines.size()), rows - 14}));
    // This clamp also undoes any scrolling past the end done by ScrollError.
    error_top_ = std::clamp(error_top_, 0, std::max(0, static_cast<int>(error_lines.size()) - error_rows));
    Frame(y, 1, error_rows + 2, w, focus_ == Focus::ErrorBox);
    for (int i = 0; i < error_rows; ++i) {
      const size_t at = static_cast<size_t>(error_top_ + i);
      if (at < error_lines.size()) DrawText(y + 1 + i, 2, error_lines[at], w - 2);
    }
    y += error_rows + 2;

    DrawText(y, 1, form_.texts.ini_label, w, A_BOLD);
    if (form_.check_box_visible) {
      const int cx = 2 + DisplayWidth(form_.texts.ini_label) + 2;
      const std::string box = std::string(form_.edit_enabled ? "[x] " : "[ ] ") + form_.texts.check_box;
      DrawText(y, cx, box, cols - cx - 1, FocusAttr(Focus::CheckBox));
    }
    ++y;
    // On a very small terminal the box shrinks to nothing rather than cover the buttons.
    const int ini_height = std::max(0, rows - 2 - y);
    if (ini_height >= 3) Frame(y, 1, ini_height, w, focus_ == Focus::Ini);
    // This row count is stored for the page keys and for placing the cursor.
    ini_rows_ = std::max(0, ini_height - 2);
    TTextBox& box = form_.ini_box;
    // The box gets its visible size before Top and Left are read below.
    box.Follow(ini_rows_, w - 2);
    const auto& lines = box.Lines();
    for (int i = 0; i < ini_rows_; ++i) {
      const size_t at = static_cast<size_t>(box.Top() + i);
      if (at >= lines.size()) break;
      const std::u32string& line = lines[at];
      // Lines shorter than the horizontal scroll offset are drawn empty.
      const size_t left = std::min(line.size(), static_cast<size_t>(box.Left()));
      DrawText(y + 1 + i, 2, Utf8Encode(line.substr(left)), w - 2,
               form_.edit_enabled ? 0 : A_DIM);
    }
    y += ini_height;

    // The bottom bar.
    int x = 1;
    const int bar = rows - 2;
    auto button = [&](const std::string& caption, Focus f) {
      // Each button moves x by the cells DrawText reports plus two cells of space.
      x += DrawText(bar, x, "[ " + caption + " ]", cols - x - 1, FocusAttr(f) | A_BOLD) + 2;
    };
    button("OK", Focus::Ok);
    button(form_.texts.clipboard_button, Focus::Clipboard);
    button(form_.texts.file_button, Focus::File);
    x += DrawText(bar, x, "Lang", cols - x - 1) + 1;
    // The language in use is underlined and bold.
    x += DrawText(bar, x, "PL", cols - x - 1, FocusAttr(Focus::PL) | (form_.langEN ? 0 : A_UNDERLINE | A_BOLD)) + 1;
    DrawText(bar, x, "EN", cols - x - 1, FocusAttr(Focus::EN) | (form_.langEN ? A_UNDERLINE | A_BOLD : 0));

    const std::string hint = status_.empty()
        ? (form_.langEN ? "Tab: next  Enter/space: choose  Esc: close"
                        : "Tab: dalej  Enter/spacja: wybierz  Esc: zamknij")
        : status_;
    DrawText(rows - 1, 1, hint, cols - 2, status_.empty() ? A_DIM : A_BOLD);

    // The cursor is shown only while the settings box has focus, editing is on and the box has
    // rows. Its cell is the sum of the character widths from Left to the cursor's column.
    if (focus_ == Focus::Ini && form_.edit_enabled && ini_rows_ > 0) {
      const int ry = box.Row() - box.Top();
      int cx = 0;
      const std::u32string& line = lines[box.Row()];
      for (int i = box.Left(); i < box.Column() && i < static_cast<int>(line.size()); ++i)
        cx += CharWidth(line[i]);
      curs_set(1);
      // `y - ini_height` is the box's top frame row, so +1 is its first text row.
      move(y - ini_height + 1 + ry, 2 + cx);
    }
    refresh();
  }

  TZEL_CORE_DB_ErrorForm& form_;
  int stop_fd_;
  // Focus starts on OK, so Enter alone closes the window.
  Focus focus_ = Focus::Ok;
  int error_top_ = 0;
  // This starting value is replaced by the first Draw, which Run always does before any key is
  // handled.
  int ini_rows_ = 10;
  std::string status_;
};

}  // namespace

void TZEL_CORE_DB_ErrorForm::ShowModal(int stop_fd) {
  ReportScreen screen(*this, stop_fd);
  screen.Run();
  // The file-name dialog and the editor may leave the cursor visible, so it is hidden on the way
  // out.
  curs_set(0);
}

}  // namespace zentavo
