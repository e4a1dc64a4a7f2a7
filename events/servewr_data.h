// TZENTAVO_Servewr_data: the plant data service, one instance for the process
// (ZENTAVO_Servewr_data()). Its methods are the plant commands of the mobile application; the
// dispatcher calls each one while holding the process-wide command lock. The write commands live
// in events/, the read-only ones in queries/.
//
// Every handler takes (response, request) and returns a truth value that nobody reads. Argument
// text that is not JSON gives status 400 with an empty body and no database work; otherwise the
// handler opens a connection of its own to the main database ("ZENTAVO.FDB" below the configured
// folder), answers with status 200, and frees the connection on every way out. A database error
// leaves the handler (the client gets status 500 with the database's message), never a partial
// answer. The service keeps no state between calls.
#pragma once

#include <string_view>

#include "http/http_request.h"

namespace zentavo {

class TZENTAVO_Servewr_data {
 public:
  // Asset lists (queries/asset_lists.cpp).
  //   "/get_asset_list"        machines in use with lm 0: [{"r2":nazwa,"r1":symbol,"r0":id},...]
  //                            p1 department, p2 index (0 or absent: no filter), ordered by symbol
  //   "/get_asset_listold"     the same as {"data":[["[<b>symbol</b>]<br>nazwa","id"],...]},
  //                            q1 department, q2 index
  //   "/get_asset_list_count"  machines in use whose type has a meter, with "r4" the reading
  //                            rounded half to even; p1 department, p2 index
  //   "/get_insp_idx"          the machines of index p1 (always applied, also when 0)
  bool get_asset_listNx(HttpResponse& response, const HttpRequest& request);
  bool get_asset_listold(HttpResponse& response, const HttpRequest& request);
  bool get_asset_listCount(HttpResponse& response, const HttpRequest& request);
  bool get_insp_idx(HttpResponse& response, const HttpRequest& request);
};

TZENTAVO_Servewr_data& ZENTAVO_Servewr_data();

// Status 404 with `message` as a plain-text body: a write command named a row that does not
// exist, and nothing was written.
void AnswerNotFound(HttpResponse& response, std::string_view message);

}  // namespace zentavo
