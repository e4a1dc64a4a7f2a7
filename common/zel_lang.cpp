/*
 * Holds the phrase and long-text tables that the program reads by number, plus the process-wide
 * current set of them. Construction fills phrase bank 0 from the built-in list; when the language
 * folder exists, lang.ini decides whether a translation file fills bank 1, falling back phrase by
 * phrase to bank 0, and whether a long-text file fills text bank 1. IDF_ then selects bank 1 for
 * all look-ups. ZelLang creates a set on first use, CreateZelLang builds a new one and makes it
 * current, and TZEL_LANG_CORE forwards each call to whichever set is current at that moment.
 */
#include "common/zel_lang.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/app_folder.h"
#include "common/my_str.h"
#include "common/utf8.h"

namespace zentavo {

namespace {

// Returned for out-of-range numbers, so such look-ups still give a reference that outlives the
// call.
const std::string kEmpty;

std::string WithSlash(std::string folder) {
  // A trailing slash is added because file names are joined to lang_path_ by plain concatenation.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool FolderExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable folder from throwing; it just reads as
  // absent.
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

TZEL_LANG::TZEL_LANG() : lang_path_(AppSubFolder("lang")) { Create(); }

TZEL_LANG::TZEL_LANG(std::string lang_folder) : lang_path_(WithSlash(std::move(lang_folder))) { Create(); }

void TZEL_LANG::Create() {
  use_lang_ = FolderExists(lang_path_);
  IDF_ = 0;
  // Each bank is sized one past the maximum so numbers 0..kMaxPhrase and 0..kMaxText index
  // directly.
  for (auto& bank : fpl_) bank.assign(kMaxPhrase + 1, std::string());
  for (auto& bank : ftxt_) bank.assign(kMaxText + 1, std::string());
  // Built-in phrases go only into bank 0; bank 1 stays empty until a translation is loaded.
  for (const auto& [nr, phrase] : BuiltInPhrases()) fpl_[0][static_cast<size_t>(nr)] = std::string(phrase);
  LangPrefix_.clear();
  LangPrefixLong_.clear();
  // Without a language folder no files are read and IDF_ stays 0, so look-ups use the built-in
  // phrases.
  if (!use_lang_) return;

  lcfg_ = std::make_unique<IniFile>(lang_path_ + "lang.ini");
  use_translate_ = lcfg_->ReadBool("lang", "use", false);
  add_label_ = lcfg_->ReadBool("test", "label", false);
  if (use_translate_) {
    F_File_ = std::make_unique<IniFile>(lang_path_ + lcfg_->ReadString("lang", "lang_file", ""));
    for (int nr = 1; nr <= kMaxPhrase; ++nr) {
      std::string translated = F_File_->ReadString("txt", std::to_string(nr), "");
      // An empty or missing translated entry falls back to the built-in phrase, so bank 1 has text
      // for numbers 1..kMaxPhrase wherever bank 0 does.
      fpl_[1][static_cast<size_t>(nr)] = translated.empty() ? fpl_[0][static_cast<size_t>(nr)] : translated;
    }
    // Switching IDF_ only after bank 1 is filled makes fraza and text read the translated banks.
    IDF_ = 1;
    std::string text_file = lcfg_->ReadString("lang", "text_file", "");
    // An empty setting leaves the name empty, and LoadLongTexts then returns without reading.
    Txts_fileName_ = text_file.empty() ? std::string() : lang_path_ + text_file;
    LoadLongTexts();
    LangPrefix_ = lcfg_->ReadString("lang", "prefix", "");
    read_nr_ver_ = lcfg_->ReadInteger("lang", "ver", 0);
  }
  generate_pl_file_ = lcfg_->ReadBool("test", "savepl", false);
  PL_txts_fileName_ = lang_path_ + "text_pl_read_only.txt";
}

// Sections open with "###" and a number (read from the up to four characters after it); each
// following line not beginning with "#" belongs to that number's text, ended by CR LF.
void TZEL_LANG::LoadLongTexts() {
  if (Txts_fileName_.empty()) return;
  std::ifstream in(Txts_fileName_, std::ios::binary);
  if (!in) return;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string content = buffer.str();
  std::string_view view = content;
  // A UTF-8 byte order mark is dropped so a header on the first line still starts with "###".
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);

  std::vector<bool> seen(kMaxText + 1, false);
  int current = -1;
  for (const auto& line : TmyStr::SplitLines(view)) {
    if (line.starts_with("###")) {
      // A header whose number cannot be parsed gives -1 and closes the current section, so the
      // lines after it are dropped until a valid header.
      int nr = StrToIntDef(TmyStr::BezSpacji(line.substr(3, 4)), -1);
      // The first section of a number wins, as a look-up from the top of the file would find it.
      current = (nr >= 0 && nr < kMaxText && !seen[static_cast<size_t>(nr)]) ? nr : -1;
      if (current >= 0) seen[static_cast<size_t>(current)] = true;
      continue;
    }
    // Lines before any valid header and comment lines starting with "#" are skipped.
    if (current < 0 || line.starts_with("#")) continue;
    // Each kept line is joined back with CR LF, so a non-empty text ends in CR LF.
    ftxt_[1][static_cast<size_t>(current)] += line + "\r\n";
  }
}

const std::string& TZEL_LANG::fraza(int nr) const {
  if (nr < 0 || nr > kMaxPhrase) return kEmpty;
  return fpl_[IDF_][static_cast<size_t>(nr)];
}

const std::string& TZEL_LANG::BuiltIn(int nr) const {
  if (nr < 0 || nr > kMaxPhrase) return kEmpty;
  return fpl_[0][static_cast<size_t>(nr)];
}

std::string TZEL_LANG::frazaParam(int nr, std::string_view par) const {
  // Every "&&1" in the phrase is replaced by par.
  return TmyStr::MyStringReplace(fraza(nr), "&&1", par);
}

std::string TZEL_LANG::fraza2Param(int nr, std::string_view par1, std::string_view par2) const {
  // par1 is substituted before "&&2" is searched, so a "&&2" inside par1 is replaced too.
  return TmyStr::MyStringReplace(frazaParam(nr, par1), "&&2", par2);
}

std::string TZEL_LANG::fraza3Param(int nr, std::string_view par1, std::string_view par2,
                                   std::string_view par3) const {
  return TmyStr::MyStringReplace(fraza2Param(nr, par1, par2), "&&3", par3);
}

std::string TZEL_LANG::FrazaL(std::string_view s) const {
  if (s.find("^L") == std::string_view::npos) return std::string(s);
  // The number after "^L" selects the phrase; text that does not parse gives 0 and so phrase 0.
  return fraza(StrToIntDef(TmyStr::BezSpacji(TmyStr::StrAfter("^L", s)), 0));
}

const std::string& TZEL_LANG::text(int nr) const {
  if (nr < 0 || nr > kMaxText) return kEmpty;
  return ftxt_[IDF_][static_cast<size_t>(nr)];
}

void TZEL_LANG::AfterLoad() {
  if (LangPrefix_.empty()) {
    LangPrefixLong_ = "noLang";
  } else {
    std::string version = std::to_string(read_nr_ver_);
    // When the file's version differs from kPhraseTableVersion both are shown as expected/read,
    // such as "5/4" if they were 5 and 4.
    if (read_nr_ver_ != kPhraseTableVersion) version = std::to_string(kPhraseTableVersion) + "/" + version;
    LangPrefixLong_ = "  Lang " + LangPrefix_ + "  [" + version + "]";
  }
  // The built-in tables are written out only when the savepl test switch is set in lang.ini.
  if (generate_pl_file_) WritePlFiles();
  if (add_label_) {
    for (auto& bank : fpl_) {
      for (int nr = 1; nr <= 1800; ++nr) {
        // Each phrase gets its number as a prefix, turning phrase 12 "x" into "12.x", in every
        // bank.
        bank[static_cast<size_t>(nr)] = std::to_string(nr) + "." + bank[static_cast<size_t>(nr)];
      }
    }
  }
}

bool TZEL_LANG::WritePlFiles() const {
  IniFile pl(lang_path_ + "lang_pl_read_only.ini");
  for (int nr = 1; nr <= 1500; ++nr) pl.WriteString("txt", std::to_string(nr), fpl_[0][static_cast<size_t>(nr)]);
  bool ok = pl.Save();

  std::ofstream out(PL_txts_fileName_.empty() ? lang_path_ + "text_pl_read_only.txt" : PL_txts_fileName_,
                    std::ios::binary | std::ios::trunc);
  // Stops early once a write fails.
  for (int nr = 0; nr < kMaxText && out; ++nr) {
    char header[8];
    // Headers are "###" plus the number padded to three digits, such as "###007", the form
    // LoadLongTexts reads back.
    std::snprintf(header, sizeof header, "###%03d", nr);
    out << header << "\n" << ftxt_[0][static_cast<size_t>(nr)] << "\n";
  }
  out.flush();
  // Success needs both the ini save and the text stream to be in a good state after the flush.
  return ok && static_cast<bool>(out);
}

namespace {

// Guards all_tables and current_tables for ZelLang and CreateZelLang.
std::mutex lang_mutex;
// Replaced tables are kept, never freed, so references handed out earlier stay valid.
std::vector<std::unique_ptr<TZEL_LANG>> all_tables;
// The set ZelLang returns; null until the first call creates one.
const TZEL_LANG* current_tables = nullptr;

}  // namespace

const TZEL_LANG& ZelLang() {
  std::lock_guard lock(lang_mutex);
  if (!current_tables) {
    // The first call builds the tables while holding the lock, so concurrent first callers wait
    // and share one set.
    all_tables.push_back(std::make_unique<TZEL_LANG>());
    current_tables = all_tables.back().get();
  }
  return *current_tables;
}

void CreateZelLang() {
  // Built before the lock is taken so the file reading does not block readers; only the switch is
  // locked.
  auto tables = std::make_unique<TZEL_LANG>();
  std::lock_guard lock(lang_mutex);
  all_tables.push_back(std::move(tables));
  current_tables = all_tables.back().get();
}

// Each call looks up the current set anew, so after CreateZelLang these forward to the new tables.
const std::string& TZEL_LANG_CORE::fraza(int nr) const { return ZelLang().fraza(nr); }

std::string TZEL_LANG_CORE::frazaParam(int nr, std::string_view par) const { return ZelLang().frazaParam(nr, par); }

std::string TZEL_LANG_CORE::fraza2Param(int nr, std::string_view par1, std::string_view par2) const {
  return ZelLang().fraza2Param(nr, par1, par2);
}

std::string TZEL_LANG_CORE::fraza3Param(int nr, std::string_view par1, std::string_view par2,
                                        std::string_view par3) const {
  return ZelLang().fraza3Param(nr, par1, par2, par3);
}

std::string TZEL_LANG_CORE::frazaL(std::string_view s) const { return ZelLang().FrazaL(s); }

const std::string& TZEL_LANG_CORE::text(int nr) const { return ZelLang().text(nr); }

std::string TZEL_LANG_CORE::frazaFCH(int nr) const { return TmyStr::StrLeft(fraza(nr), 1); }

void TZEL_LANG_CORE::var_name(std::string_view varname, std::string& value) const {
  // value is left as it was unless varname contains "^L".
  if (varname.find("^L") != std::string_view::npos) value = frazaL(varname);
}

}  // namespace zentavo
