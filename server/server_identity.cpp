/*
 * Builds what the server reports about itself to the mobile application. MobileSettings::Read
 * takes the [mobile] constants from the settings file, and ServerIdentity copies them and the
 * language values into its ServerInfo. ServerInfo::Json then turns that into the JSON object the
 * application reads, and ThisServer returns the one shared instance.
 */
#include "server/server_identity.h"

#include <boost/json/object.hpp>

#include "common/ini_file.h"
#include "server/json_writer.h"
#include "server/server_lang.h"

namespace zentavo {

// Each field goes under its fixed short key, and fields nobody has set still appear with their
// defaults (0, false or empty).
std::string ServerInfo::Json() const {
  boost::json::object info;
  info["ver"] = host_version;
  info["p1"] = set_pin1;
  info["p2"] = set_pin2;
  info["p3"] = set_pin3;
  info["cver"] = lib_base_id_srv;
  info["tzone"] = tzone;
  info["l_use"] = lang_use;
  info["l_all"] = lang_all;
  info["l_px"] = lang_prefix;
  info["l_sl"] = lang_tab;
  info["l_l"] = lang_label;
  return WriteJson(info);
}

MobileSettings MobileSettings::Read(const IniFile& serwer_ini) {
  MobileSettings settings;
  // Each key falls back on its own default separately, so a file with only "key" still gives the
  // default pin1.
  settings.key = serwer_ini.ReadInteger("mobile", "key", kDefaultKey);
  settings.pin1 = serwer_ini.ReadInteger("mobile", "pin1", kDefaultPin1);
  return settings;
}

void ServerIdentity::SetMobileSettings(const MobileSettings& settings) {
  key_ = settings.key;
  info.set_pin1 = settings.pin1;
}

void ServerIdentity::SetLanguage(const TCServerHTTP_lang& lang) {
  info.lang_use = lang.use_translate;
  info.lang_all = lang.use_all;
  info.lang_prefix = lang.prefix;
  info.lang_tab = lang.json_params;
}

ServerIdentity& ThisServer() {
  static ServerIdentity identity;
  return identity;
}

}  // namespace zentavo
