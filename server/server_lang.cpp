/*
 * Loads the interface-text table from the slang folder. create resets every field read from the
 * files, reads slang.ini, fills the first texts from the named language file and joins the sent
 * texts into json_params. after_auth later builds the banner summary from that and from
 * nr_wer_act. CServerHTTP_lang holds the shared instance, and ServerLangSummary sets nr_wer_act
 * before calling after_auth, the order the summary needs.
 */
#include "server/server_lang.h"

#include <filesystem>
#include <system_error>

#include "common/app_folder.h"
#include "common/ini_file.h"

namespace zentavo {

TCServerHTTP_lang::TCServerHTTP_lang() { create(AppFolder()); }

TCServerHTTP_lang::TCServerHTTP_lang(const std::string& program_folder) { create(program_folder); }

void TCServerHTTP_lang::create(const std::string& program_folder) {
  // Everything read from the files starts over; nr_wer_act is not theirs.
  nglang.assign(kTexts, std::string());
  prefix.clear();
  info.clear();
  json_params.clear();
  use_lang = use_translate = translate = use_all = false;
  nr_wer = 0;

  lang_path = program_folder;
  // Gives exactly one separator, so "/opt/app" and "/opt/app/" both lead to "/opt/app/slang/".
  if (lang_path.empty() || lang_path.back() != '/') lang_path += '/';
  lang_path += "slang/";
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable folder from throwing; it simply counts
  // as absent.
  use_lang = std::filesystem::is_directory(lang_path, ec);
  if (!use_lang) return;

  const IniFile lcfg(lang_path + "slang.ini");
  use_translate = lcfg.ReadBool("lang", "use", false);
  prefix = lcfg.ReadString("lang", "prefix", "??");
  use_all = lcfg.ReadBool("lang", "all", false);
  nr_wer = lcfg.ReadInteger("lang", "ver", 0);

  if (use_translate) {
    // A missing file (or no name, which names the folder) leaves every text empty.
    const IniFile F_File(lang_path + lcfg.ReadString("lang", "lang_file", ""));
    for (int i = 0; i < kFileTexts; ++i) nglang[i] = F_File.ReadString("txt", std::to_string(i), "");
  } else {
    prefix = "n.d.";
  }

  // Runs even when translation is off, giving 250 carets between empty texts.
  for (int i = 0; i < kSentTexts; ++i) {
    if (i > 0) json_params += '^';
    json_params += nglang[i];
  }
}

void TCServerHTTP_lang::after_auth() {
  translate = use_translate;
  if (use_translate) {
    info = prefix + "  ver:" + std::to_string(nr_wer) + "/" + std::to_string(nr_wer_act) + "  " +
           (use_all ? " [All]" : "");
  } else {
    info = "wyłączone";
  }
}

TCServerHTTP_lang& CServerHTTP_lang() {
  static TCServerHTTP_lang lang;
  return lang;
}

std::string ServerLangSummary() {
  TCServerHTTP_lang& lang = CServerHTTP_lang();
  lang.nr_wer_act = TCServerHTTP_lang::kServerTextTableVersion;
  lang.after_auth();
  return lang.info;
}

}  // namespace zentavo
