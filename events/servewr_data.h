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

#include "server/http_request.h"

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

  // Event lists (queries/event_lists.cpp), arrays of event objects with keys r0..r50; q1
  // department, q2 index of the event's machine (0 or absent: no filter).
  //   "/get_crr_ev"  open events of modes 0..5: mode 3 first, then 0, 4, 1, 2, 5; newest first
  //   "/get_old_ev"  closed events of modes 0, 1, 2, 4, 5 since 00:00 thirty days ago, newest first
  //   "/get_npm_ev"  open planned maintenance (mode 7) up to 30 days ahead, earliest first: only
  //                  entries still ahead, or with q3 true also every earlier one; with the
  //                  distance in days (r34) and the priority text (r39)
  bool get_crr_ev(HttpResponse& response, const HttpRequest& request);
  bool get_old_ev(HttpResponse& response, const HttpRequest& request);
  bool get_npm_ev(HttpResponse& response, const HttpRequest& request);
  // Event details (queries/event_details.cpp): "/get_aev_info", one object for event q1 with its
  // machine, department, user and display texts. An id without event gives the object of an
  // empty row: 0, empty texts, "-- -- --" dates and the texts of code 0.
  bool get_aev_info(HttpResponse& response, const HttpRequest& request);
};

TZENTAVO_Servewr_data& ZENTAVO_Servewr_data();

// Status 404 with `message` as a plain-text body: a write command named a row that does not
// exist, and nothing was written.
void AnswerNotFound(HttpResponse& response, std::string_view message);

}  // namespace zentavo
