// TZEL_LANG: the framework's numbered phrases (1..2000) and long texts (0..100). Bank 0 holds the
// built-in Polish texts; when the language folder ("lang" in the program folder) has a "lang.ini"
// that switches a translation on, bank 1 holds the translation (a UTF-8 INI file, section "txt",
// keys "1".."2000"; missing or empty keys keep the built-in phrase) and the long texts of its
// text file. The bank in use is fixed when the object is built; afterwards it is only read, so
// lookups are safe from any thread.
//
// The process-wide tables are reached through ZelLang(); the application core's facade
// TZEL_LANG_CORE forwards to them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ini_file.h"

namespace zentavo {

class TZEL_LANG {
 public:
  static constexpr int kMaxPhrase = 2000;
  static constexpr int kMaxText = 100;
  // The phrase-table version this program expects (compared with "ver" of lang.ini).
  static constexpr int kPhraseTableVersion = 1;

  // Builds the tables from the language folder AppSubFolder("lang").
  TZEL_LANG();
  // Builds the tables from `lang_folder` (a trailing "/" is added when missing).
  explicit TZEL_LANG(std::string lang_folder);

  // Phrase `nr` of the bank in use; empty for 0, unfilled or out-of-range numbers.
  const std::string& fraza(int nr) const;
  // The phrase with every "&&1" (letter case ignored) replaced by `par`.
  std::string frazaParam(int nr, std::string_view par) const;
  std::string fraza2Param(int nr, std::string_view par1, std::string_view par2) const;
  std::string fraza3Param(int nr, std::string_view par1, std::string_view par2, std::string_view par3) const;
  // When `s` contains "^L": the phrase numbered by the rest after the first "^L" with all spaces
  // removed (0, the empty phrase, when that is not a number); otherwise `s` unchanged.
  std::string FrazaL(std::string_view s) const;
  // Long text `nr` (0..100) of the bank in use.
  const std::string& text(int nr) const;
  // The built-in phrase `nr` (bank 0), whatever bank is in use.
  const std::string& BuiltIn(int nr) const;

  // The after-start step of desktop programs, without its window work: builds LangPrefixLong,
  // writes the built-in texts out when "savepl" is set, and numbers the phrases when "label" is
  // set. The server does not run it.
  void AfterLoad();
  // Writes the built-in phrases 1..1500 into section "txt" of "lang_pl_read_only.ini" and the
  // built-in long texts into "text_pl_read_only.txt" in the language folder. False on a write error.
  bool WritePlFiles() const;

  bool use_lang() const { return use_lang_; }
  bool use_translate() const { return use_translate_; }
  const std::string& LangPrefix() const { return LangPrefix_; }
  const std::string& LangPrefixLong() const { return LangPrefixLong_; }
  int nr_ver() const { return kPhraseTableVersion; }
  int read_nr_ver() const { return read_nr_ver_; }
  const std::string& lang_path() const { return lang_path_; }
  int IDF() const { return IDF_; }
  bool add_label() const { return add_label_; }
  bool generate_pl_file() const { return generate_pl_file_; }
  const std::string& PL_txts_fileName() const { return PL_txts_fileName_; }
  const std::string& Txts_fileName() const { return Txts_fileName_; }

  // The built-in phrases as (number, text), in number order.
  static const std::vector<std::pair<int, std::string_view>>& BuiltInPhrases();

 private:
  void Create();
  void LoadLongTexts();

  bool use_lang_ = false;
  bool use_translate_ = false;
  std::string LangPrefix_;
  std::string LangPrefixLong_;
  int read_nr_ver_ = 0;
  std::string lang_path_;
  std::unique_ptr<IniFile> lcfg_;  // "lang.ini", kept open
  std::unique_ptr<IniFile> F_File_;  // the translation
  std::vector<std::string> fpl_[2];
  std::vector<std::string> ftxt_[2];
  int IDF_ = 0;
  bool add_label_ = false;
  bool generate_pl_file_ = false;
  std::string PL_txts_fileName_;
  std::string Txts_fileName_;
};

// The process-wide phrase tables, built from AppSubFolder("lang") on first use.
const TZEL_LANG& ZelLang();
// Rebuilds the process-wide tables from the current program folder (call at start, after the
// program folder is settled, before request threads run). Earlier tables stay valid in memory.
void CreateZelLang();

// The application core's facade: the same look-ups, forwarded to ZelLang().
class TZEL_LANG_CORE {
 public:
  const std::string& fraza(int nr) const;
  std::string frazaParam(int nr, std::string_view par) const;
  std::string fraza2Param(int nr, std::string_view par1, std::string_view par2) const;
  std::string fraza3Param(int nr, std::string_view par1, std::string_view par2, std::string_view par3) const;
  std::string frazaL(std::string_view s) const;
  const std::string& text(int nr) const;
  // The first character of phrase `nr`; empty for an empty phrase.
  std::string frazaFCH(int nr) const;
  // When `varname` contains "^L", sets `value` to the phrase it names (as frazaL); otherwise
  // leaves `value` unchanged.
  void var_name(std::string_view varname, std::string& value) const;
};

}  // namespace zentavo
