#include "server/zell_server_std.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <exception>

#include "common/base64.h"
#include "common/codepage.h"
#include "common/ini_file.h"
#include "common/my_str.h"
#include "db/zel_db.h"
#include "server/unit_of_work.h"
#include "server/json_writer.h"
#include "server/login_guard.h"
#include "server/request_args.h"
#include "server/request_gate.h"
#include "server/server_lang.h"
#include "server/server_tools.h"
#include "server/web_session.h"

namespace zentavo {
namespace {

constexpr int kRightsColumns = 30;  // u1..u30
const std::string kNoRights(kRightsColumns, '0');

// The application cannot tell a short numeric password from a PIN, so one to five digits are
// always a PIN.
bool IsPin(const std::string& text) { return TmyStr::StrIsAlpha(text) && text.size() < 6; }

void Answer(HttpResponse& response, const boost::json::object& answer) {
  response.body = WriteJson(answer);
  response.status = 200;
}

// Opens the dictionary type `typ` of the main database on the data set of `dbc`.
void OpenDictionary(TZELServer_dbc& dbc, int32_t typ) {
  db::DataSet& ds = *dbc.ds;
  ds.Clear();
  ds.Add("select S.*  from  kp_dict S ");
  ds.Add("where s.typ=:typ  ");
  ds.ParamByName("typ").AsInteger(typ);
  ds.Open();
}

}  // namespace

std::string UserRightsFlags(const db::Query& user) {
  // "1" for each rights column holding exactly 1, "0" for any other value (NULL included).
  std::string flags;
  flags.reserve(kRightsColumns);
  for (int i = 1; i <= kRightsColumns; ++i) {
    const db::Field field = user.FieldByName("u" + std::to_string(i));
    flags += !field.IsNull() && field.AsFloat() == 1 ? '1' : '0';
  }
  return flags;
}

TMobileSettings TMobileSettings::Read(const IniFile& serwer_ini) {
  TMobileSettings settings;
  settings.key = serwer_ini.ReadInteger("mobile", "key", kDefaultKey);
  settings.pin1 = serwer_ini.ReadInteger("mobile", "pin1", kDefaultPin1);
  return settings;
}

void TZELL_Server_STD::SetMobileSettings(const TMobileSettings& settings) {
  key_ = settings.key;
  SI.set_pin1 = settings.pin1;
}

void TZELL_Server_STD::SetLanguage(const TCServerHTTP_lang& lang) {
  SI.lang_use = lang.use_translate;
  SI.lang_all = lang.use_all;
  SI.lang_prefix = lang.prefix;
  SI.lang_tab = lang.json_params;
}

bool TZELL_Server_STD::autoryzacja(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  return Login(response, request, work, false);
}

bool TZELL_Server_STD::web_login(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  // The PIN travels in the body, never in an address that proxies log and browsers keep.
  if (request.method != "POST") {
    response.status = 405;
    response.headers.emplace_back("Allow", "POST");
    return true;
  }
  // A POST whose address carries arguments too would take them, and its address is logged.
  if (!request.query.empty()) {
    response.status = 400;
    response.body.clear();
    return false;
  }
  return Login(response, request, work, true);
}

bool TZELL_Server_STD::Login(HttpResponse& response, const HttpRequest& request, UnitOfWork& work, bool web) {
  // An address that keeps guessing is turned away before anything is read or opened; an attempt
  // counts from here, so that parallel guesses cannot all pass this test.
  const std::string client = Gatekeeper().ClientAddress(request);
  LoginAttempt attempt(Logins(), client);
  if (const int64_t wait = attempt.Admit(); wait > 0) {
    response.status = 429;
    response.headers.emplace_back("Retry-After", std::to_string(wait));
    return true;
  }
  const auto args = ReadArgsOrReject(response, request);
  if (!args) return false;
  // The application Base64-encodes the bytes of the PIN or password in the machine's code page.
  const std::string secret =
      FromSystemCodePage(Base64Decode(ToSystemCodePage(ArgText(*args, "token"))));

  boost::json::object answer;
  answer["key"] = key_;
  // The database ignores trailing blanks when it compares texts: a blank secret would match every
  // empty password, so it logs nobody in.
  if (secret.find_first_not_of(' ') == std::string::npos) {
    if (!secret.empty()) attempt.Failed();
    answer["id"] = 0;
    answer["user"] = "";
    answer["uprs"] = kNoRights;
    Answer(response, answer);
    return true;
  }

  TZELServer_dbc& dbc = work.Main();
  db::Query& q = *dbc.q;
  if (IsPin(secret)) {
    q.SetSQL("select * from KP_USERS where ( (uc4<>0) and ( uc4=:pin ) )  and  status=0");
    q.ParamByName("pin").AsInteger(StrToIntDef(secret, 0));
  } else {
    // A mark after both sides makes trailing blanks count: "abc " must not match "abc". Letter
    // case is still the database's rule; an empty password matches nothing.
    q.SetSQL(
        "select * from KP_USERS where ( (pass<>'' and upper(pass||'|') = upper(:haslo)) or "
        "(passa<>'' and upper(passa||'|')=upper(:haslo)) )  and  status=0");
    q.ParamByName("haslo").AsString(secret + "|");
  }
  q.ExecQuery();

  // Only the first user found counts; no user reads as all columns NULL.
  if (q.Eof()) {
    attempt.Failed();
    answer["id"] = 0;
    answer["user"] = " ";
    answer["prof"] = 1;
    answer["uprs"] = kNoRights;
  } else {
    const int32_t id = q.FieldByName("id").AsInteger();
    const std::string rights = UserRightsFlags(q);
    // A web login leaves the address unmarked: a browser's login must never let the mobile
    // protocol's writes of that address pass.
    attempt.Succeeded(id, false);
    if (!web) Gatekeeper().LoginSucceeded(client, id);
    answer["id"] = id;
    answer["user"] = q.FieldByName("nazwisko").AsString() + " " + q.FieldByName("imie").AsString();
    answer["prof"] = int64_t{q.FieldByName("profil").AsInteger()} + 1;
    answer["uprs"] = rights;
    if (web) {
      const auto now = WebSessions::SystemClock::now();
      answer["token"] = Sessions().Issue(id, rights, now);
      answer["expires"] = std::chrono::duration_cast<std::chrono::seconds>(
                              (now + Sessions().Settings().session_hours).time_since_epoch())
                              .count();
    }
  }
  Answer(response, answer);
  return true;
}

bool TZELL_Server_STD::GetDictionaryKP(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const auto args = ReadArgsOrReject(response, request);
  if (!args) return false;
  const int32_t action = ArgInt(*args, "action");
  const int32_t typ = ArgInt(*args, "p1");
  ArgInt(*args, "p2");  // sent by the application, not used

  TZELServer_dbc& dbc = work.Main();
  OpenDictionary(dbc, typ);
  db::DataSet& ds = *dbc.ds;
  JsonTextTable table;
  for (; !ds.Eof(); ds.Next()) {
    const std::string fraza = ds.FieldByName("fraza").AsString();
    const std::string label =
        action == 1 ? "[<b>" + ds.FieldByName("kod").AsString() + "</b>] " + fraza : fraza;
    table.Row({label, std::to_string(ds.FieldByName("id").AsInteger())});
  }
  response.body = table.Take();
  response.status = 200;
  return true;
}

bool TZELL_Server_STD::GetDictionaryKP2(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const auto args = ReadArgsOrReject(response, request);
  if (!args) return false;
  const int32_t typ = ArgInt(*args, "p1");

  TZELServer_dbc& dbc = work.Main();
  OpenDictionary(dbc, typ);
  db::DataSet& ds = *dbc.ds;
  JsonRowList rows(3);
  for (; !ds.Eof(); ds.Next()) {
    rows.Int(0, ds.FieldByName("id").AsInteger());
    rows.Text(1, ds.FieldByName("fraza").AsString());
    rows.Text(2, ds.FieldByName("kod").AsString());
    rows.EndRow();
  }
  response.body = rows.Take();
  response.status = 200;
  return true;
}

bool TZELL_Server_STD::GetImageFromFotobase(HttpResponse& response, const HttpRequest& request, UnitOfWork& work) {
  const int32_t id = ZELServer_Tools().DecodeAsInteger(request, "idf");
  const TZEL_DBDB& holder = ZelDb();

  TZELServer_dbc& dbc = work.Photos();
  db::Query& q = *dbc.q;
  std::string photo;
  q.Clear();
  q.Add(holder.FotoBase_New ? "select FOTO as xfoto from  fotog "
                            : "select FOTO as xfoto from  fotografie ");
  q.Add("Where id=:id ");
  q.ParamByName("id").AsInteger(id);
  q.ExecQuery();
  // A failed read raises: the client must not take it for "no photo".
  if (!q.Eof()) photo = q.Fields(0).AsBytes();
  response.body = std::move(photo);
  response.content_type = "image/jpeg";
  response.status = 200;
  return true;
}

std::string TZELL_Server_STD::GetServerInfo() const {
  boost::json::object info;
  info["ver"] = SI.host_version;
  info["p1"] = SI.set_pin1;
  info["p2"] = SI.set_pin2;
  info["p3"] = SI.set_pin3;
  info["cver"] = SI.lib_base_id_srv;
  info["tzone"] = SI.tzone;
  info["l_use"] = SI.lang_use;
  info["l_all"] = SI.lang_all;
  info["l_px"] = SI.lang_prefix;
  info["l_sl"] = SI.lang_tab;
  info["l_l"] = SI.lang_label;
  return WriteJson(info);
}

TZELL_Server_STD& ZELL_Server_STD() {
  static TZELL_Server_STD service;
  return service;
}

}  // namespace zentavo
