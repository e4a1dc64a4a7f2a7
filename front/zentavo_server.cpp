#include "front/zentavo_server.h"

#include <exception>
#include <utility>

#include "common/my_str.h"
#include "events/servewr_data.h"
#include "server/server_lang.h"
#include "server/static_files.h"
#include "server/zell_server_std.h"

namespace zentavo {
namespace {

constexpr bool kLocked = true;
constexpr bool kFree = false;

bool BuiltInTest(HttpResponse& response, const HttpRequest&) {
  response.body = "teeeest";
  response.status = 200;
  return true;
}

bool BuiltInTestBlow(HttpResponse& response, const HttpRequest&) {
  response.body = "blow ok";
  return true;
}

bool BuiltInCmd(HttpResponse& response, const HttpRequest&) {
  response.body = "{}";
  return true;
}

bool ServerInfo(HttpResponse& response, const HttpRequest&) {
  response.body = ZELL_Server_STD().GetServerInfo();
  response.status = 200;
  return true;
}

bool Fotobase(HttpResponse& response, const HttpRequest& request) {
  ZELL_Server_STD().GetImageFromFotobase(response, request);
  response.status = 200;
  return true;
}

// The command table in the order it is tested. Each command issue adds its row where the
// comment stands; the path test is an exact match, so the order only decides speed.
std::vector<Tzentavo_server::Command> CommandTable() {
  return {
      {"/get_crr_ev", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_crr_ev)},
      {"/get_old_ev", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_old_ev)},
      {"/get_npm_ev", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_npm_ev)},
      {"/get_aev_info", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_aev_info)},
      // "/get_lpk", "/get_asset_pmrm": locked, no counter.
      {"/get_asset_listold", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_asset_listold)},
      {"/get_asset_list", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_asset_listNx)},
      {"/get_asset_list_count", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_asset_listCount)},
      // "/get_insp_list": locked, no counter.
      {"/get_insp_idx", kLocked, nullptr, Of(ZENTAVO_Servewr_data(), &TZENTAVO_Servewr_data::get_insp_idx)},
      // "/get_insp_lc", "/insp_command": locked, no counter.
      {"/test", kFree, nullptr, BuiltInTest},
      {"/test_blow", kFree, &TSHCount::blow, BuiltInTestBlow},
      // "/ev_command", "/count_command", "/update_ppfp": locked, counter &TSHCount::cmd.
      {"/zel_login_a", kLocked, nullptr, Of(ZELL_Server_STD(), &TZELL_Server_STD::autoryzacja)},
      {"/zel_getdict", kLocked, nullptr, Of(ZELL_Server_STD(), &TZELL_Server_STD::GetDictionaryKP)},
      {"/zel_getdict2", kLocked, nullptr, Of(ZELL_Server_STD(), &TZELL_Server_STD::GetDictionaryKP2)},
      {"/cmd", kFree, nullptr, BuiltInCmd},
      {"/zel_si", kFree, nullptr, ServerInfo},  // reads only what was set before the start
      {"/zel_fotobase", kLocked, nullptr, Fotobase},
      // "/fr_upload": locked.
  };
}

// What follows the second "/" of the document ("" when there is none), behind a "/".
std::string CommandName(std::string_view document) {
  for (int i = 0; i < 2; ++i) {
    size_t slash = document.find('/');
    document = slash == std::string_view::npos ? std::string_view() : document.substr(slash + 1);
  }
  std::string name = "/";
  name += document;
  return name;
}

}  // namespace

Tzentavo_server::Tzentavo_server()
    : commands_(CommandTable()),
      http_([this](HttpResponse& response, const HttpRequest& request) { HTTPServerCommandGet(response, request); }) {
  ZELL_Server_STD().db_filename = TZELL_Server_STD::kMainDatabaseFile;
}

Tzentavo_server::~Tzentavo_server() { ServerStop(); }

void Tzentavo_server::ServerStart(int port, const std::string& aRoot) {
  ZELL_Server_STD().SetLanguage(CServerHTTP_lang());
  ServerStop();
  root_ = aRoot;
  static_root_ = StaticRoot(root_);
  try {
    http_.Start(static_cast<uint16_t>(port & 0xFFFF));
  } catch (const std::exception&) {
    // A port in use leaves the server inactive; the caller learns it from Active().
  }
}

void Tzentavo_server::ServerStop() { http_.Stop(); }

void Tzentavo_server::AddCommand(Command command) { commands_.push_back(std::move(command)); }

bool Tzentavo_server::IsCommand(std::string_view document, std::string_view command) {
  return SameText(CommandName(document), command);
}

void Tzentavo_server::HTTPServerCommandGet(HttpResponse& response, const HttpRequest& request) {
  if (CT.test_crash) {
    response.body.clear();
    response.status = 404;
    return;
  }
  if (!request.Connected()) return;
  response.content_type = "text/html; charset=utf-8";
  response.content_disposition = "inline";
  CT.get.fetch_add(1);

  const std::string name = CommandName(request.document);
  for (const auto& command : commands_) {
    if (!SameText(name, command.path)) continue;
    std::unique_lock<std::mutex> lock(command_lock_, std::defer_lock);
    if (command.lock) lock.lock();
    if (command.counter != nullptr) (CT.*command.counter).fetch_add(1);
    command.handler(response, request);
    return;
  }
  ServeStaticFile(response, request);
}

void Tzentavo_server::ServeStaticFile(HttpResponse& response, const HttpRequest& request) {
  const std::string& document = request.document;
  std::string name;
  if (document.empty() || document == "/" || document == "\\") {
    FileBody probe;
    name = static_root_.Open("zentavo.html", probe) ? "zentavo.html" : "Index.html";
  } else {
    name = document.substr(1);
  }
  response.content_disposition = "inline";
  response.content_type = std::string(MimeType(name)) + ";charset=utf-8";
  if (static_root_.Open(name, response.file)) {
    response.status = 200;
    return;
  }
  // The document is the client's own text: escaped, it cannot turn into markup on this page.
  response.body = "<H1>ERROR</H1>brak pliku : " + HtmlEscape(document);
}

}  // namespace zentavo
