// TCServerHTTP_lang: the table of translated interface texts that the mobile application shows.
// It is read once, at program start, from the "slang" folder beside the program: "slang.ini"
// (section "lang": use, prefix, all, ver, lang_file) and the UTF-8 language file that it names
// (section "txt", keys "0".."300"). Afterwards everything is only read, from any thread.
//
// A missing "slang" folder switches the facility off with every text empty; translation switched
// off gives the prefix "n.d." and empty texts. json_params is texts 0..250 joined by "^" (so a
// text must not itself contain "^": it would shift the positions the application reads).
#pragma once

#include <string>
#include <vector>

namespace zentavo {

class TCServerHTTP_lang {
 public:
  static constexpr int kTexts = 1001;      // size of nglang
  static constexpr int kFileTexts = 301;   // entries 0..300 come from the language file
  static constexpr int kSentTexts = 251;   // entries 0..250 go to the application
  // Version of the text table this server hands out; shown beside the file's own "ver".
  static constexpr int kServerTextTableVersion = 14;

  // Reads the "slang" folder of the program folder (AppFolder()).
  TCServerHTTP_lang();
  // Reads the "slang" folder below `program_folder` (a trailing "/" is added when missing).
  explicit TCServerHTTP_lang(const std::string& program_folder);

  // Forgets what was read and reads the "slang" folder below `program_folder` again.
  void create(const std::string& program_folder);
  // Builds `info`, the one-line summary of the start banner, from what was read and nr_wer_act.
  void after_auth();

  std::vector<std::string> nglang = std::vector<std::string>(kTexts);
  std::string prefix;
  std::string info;
  std::string json_params;
  bool use_lang = false;       // the "slang" folder exists
  bool use_translate = false;  // [lang] use
  bool translate = false;      // copy of use_translate made by after_auth
  bool use_all = false;        // [lang] all, passed on to the application
  int nr_wer = 0;              // [lang] ver: version of the translation
  int nr_wer_act = 0;          // version of the server's text table, set before after_auth

 private:
  std::string lang_path;
};

// The process-wide language settings. The first call reads the files of AppFolder(), so it must
// come after the program folder is settled (--home).
TCServerHTTP_lang& CServerHTTP_lang();

// The "LANG:" text of the start banner: sets the server's text-table version on the process-wide
// settings, builds their summary and returns it.
std::string ServerLangSummary();

}  // namespace zentavo
