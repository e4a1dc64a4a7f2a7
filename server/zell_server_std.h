// TZELL_Server_STD: the framework's standard services for the mobile application, one instance
// for the process (ZELL_Server_STD()).
//
//   autoryzacja           "/zel_login_a": logs a user in by PIN or password and answers identity,
//                         profile and rights; keeps no state and writes nothing.
//   web_login             "/web_login" (POST only): the same login for the web front end, whose
//                         answer also carries a session token ("token", "expires"); the login is
//                         not remembered for the writes of the mobile protocol.
//   GetDictionaryKP       "/zel_getdict": one dictionary type as a table of texts.
//   GetDictionaryKP2      "/zel_getdict2": the same as a list of rows.
//   GetImageFromFotobase  "/zel_fotobase?idf=N": the bytes of a stored photo as "image/jpeg";
//                         no such photo gives an empty body, a read that fails is an error.
//   GetServerInfo         "/zel_si": the server information SI as JSON; no database, no lock.
//
// Each database service opens its own connection (TZELServer_dbc) and frees it on every way out;
// they only read, side by side. SI, db_filename and the mobile settings are written during start
// only, before the listener runs, and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "db/plant_files.h"
#include "http/http_request.h"

namespace zentavo {

namespace db {
class Query;
}
class UnitOfWork;

class IniFile;
class TCServerHTTP_lang;

// What "/zel_si" tells the application about this server.
struct TZELL_Server_STD_svinfo {
  std::string host_version;     // "ver"
  int32_t lib_base_id_srv = 0;  // "cver": the interface number
  int32_t set_pin1 = 0;         // "p1": agreed with the mobile application ([mobile] pin1)
  int32_t set_pin2 = 0;         // "p2": never set
  int32_t set_pin3 = 0;         // "p3": never set
  int32_t tzone = 0;            // "tzone": never set
  bool lang_use = false;        // "l_use": translation in use
  bool lang_all = false;        // "l_all"
  std::string lang_prefix;      // "l_px"
  std::string lang_tab;         // "l_sl": the texts joined by "^"
  bool lang_label = false;      // "l_l": never set
};

// The fixed constants agreed with the mobile application, section [mobile] of serwer.ini.
struct TMobileSettings {
  static constexpr int32_t kDefaultKey = 583;   // "key" of every login answer
  static constexpr int32_t kDefaultPin1 = 247;  // "p1" of the server information
  static_assert(kDefaultKey >= 100 && kDefaultKey <= 999 && kDefaultPin1 >= 100 && kDefaultPin1 <= 999,
                "the application expects three digits");
  int32_t key = kDefaultKey;
  int32_t pin1 = kDefaultPin1;

  // [mobile] key and pin1 of `serwer_ini`; a missing key gives its default.
  static TMobileSettings Read(const IniFile& serwer_ini);
};

class TZELL_Server_STD {
 public:
  TZELL_Server_STD_svinfo SI;
  std::string db_filename = kMainDatabaseFile;  // main database, below the configured folder

  // Takes the login key and SI.set_pin1 from the settings.
  void SetMobileSettings(const TMobileSettings& settings);
  int32_t LoginKey() const { return key_; }
  // Copies the language values (use, all, prefix, text table) into SI.
  void SetLanguage(const TCServerHTTP_lang& lang);

  // Handlers: (response, request) -> true when an answer was built; nobody reads the result.
  // Unreadable arguments give 400 with an empty body; database errors are raised (status 500).
  bool autoryzacja(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool web_login(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool GetDictionaryKP(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool GetDictionaryKP2(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool GetImageFromFotobase(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  // SI as one JSON object; touches neither the database nor the lock.
  std::string GetServerInfo() const;

 private:
  bool Login(HttpResponse& response, const HttpRequest& request, UnitOfWork& work, bool web);

  int32_t key_ = TMobileSettings::kDefaultKey;
};

TZELL_Server_STD& ZELL_Server_STD();

// The rights flags ("uprs") of the KP_USERS row `user` stands on: one '0' or '1' per rights column
// u1..u30, as a login answers them and a session token carries them.
std::string UserRightsFlags(const db::Query& user);

}  // namespace zentavo
