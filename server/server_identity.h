// What the server tells the mobile application about itself: the server information that
// /zel_si answers and the key of every login answer, from the settings ([mobile]) and the
// language folders. One for the process (ThisServer()), set during start, before the listener
// runs, and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace zentavo {

class IniFile;
class TCServerHTTP_lang;

// What /zel_si tells the application about this server.
struct ServerInfo {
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

  // As one JSON object.
  std::string Json() const;
};

// The fixed constants agreed with the mobile application, section [mobile] of serwer.ini.
struct MobileSettings {
  static constexpr int32_t kDefaultKey = 583;   // "key" of every login answer
  static constexpr int32_t kDefaultPin1 = 247;  // "p1" of the server information
  static_assert(kDefaultKey >= 100 && kDefaultKey <= 999 && kDefaultPin1 >= 100 && kDefaultPin1 <= 999,
                "the application expects three digits");
  int32_t key = kDefaultKey;
  int32_t pin1 = kDefaultPin1;

  // [mobile] key and pin1 of `serwer_ini`; a missing key gives its default.
  static MobileSettings Read(const IniFile& serwer_ini);
};

class ServerIdentity {
 public:
  ServerInfo info;

  // Takes the login key and info.set_pin1 from the settings.
  void SetMobileSettings(const MobileSettings& settings);
  int32_t LoginKey() const { return key_; }
  // Copies the language values (use, all, prefix, text table) into info.
  void SetLanguage(const TCServerHTTP_lang& lang);

 private:
  int32_t key_ = MobileSettings::kDefaultKey;
};

ServerIdentity& ThisServer();

}  // namespace zentavo
