// TZENTAVO_Servewr_data: the plant data service, one instance for the process
// (ZENTAVO_Servewr_data()). Its methods are the plant commands of the mobile application. The
// write commands live in events/, the read-only ones in queries/; all run side by side on the
// dispatcher's workers. A write locks the rows it changes before it reads them, so writes of this
// process, of other instances and of the desktop product follow one another in the database.
//
// Every handler takes (response, request, unit of work) and returns a truth value that nobody
// reads. Argument text that is not JSON gives status 400 with an empty body and no database work;
// otherwise the handler runs its statements on the unit's connection to the main database
// ("ZENTAVO.FDB" below the configured folder) and answers with status 200; the dispatcher commits
// the unit, or runs the command again after a conflict (server/unit_of_work.h). A database error
// leaves the handler (the client gets status 500 with the database's message), never a partial
// answer. The service keeps no state between calls.
#pragma once

#include <string_view>

#include "http/http_request.h"

namespace zentavo {

class UnitOfWork;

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
  bool get_asset_listNx(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_asset_listold(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_asset_listCount(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_insp_idx(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);

  // Event lists (queries/event_lists.cpp), arrays of event objects with keys r0..r50; q1
  // department, q2 index of the event's machine (0 or absent: no filter).
  //   "/get_crr_ev"  open events of modes 0..5: mode 3 first, then 0, 4, 1, 2, 5; newest first
  //   "/get_old_ev"  closed events of modes 0, 1, 2, 4, 5 since 00:00 thirty days ago, newest first
  //   "/get_npm_ev"  open planned maintenance (mode 7) up to 30 days ahead, earliest first: only
  //                  entries still ahead, or with q3 true also every earlier one; with the
  //                  distance in days (r34) and the priority text (r39)
  bool get_crr_ev(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_old_ev(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_npm_ev(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  // Event details (queries/event_details.cpp): "/get_aev_info", one object for event q1 with its
  // machine, department, user and display texts. An id without event gives the object of an
  // empty row: 0, empty texts, "-- -- --" dates and the texts of code 0.
  bool get_aev_info(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);

  // Inspections due and their instructions (queries/inspections.cpp).
  //   "/get_insp_list"  open inspections (mode 6, p_status 0) due up to seven days ahead of the
  //                     database clock, earliest first: [{"r5":date,"r4":p_idi,"r2":index name,
  //                     "r1":name,"r0":id},...], r5 "yyyy-mm-dd" plus " [pt]" when due before
  //                     today; the arguments are not read (no 400)
  //   "/get_insp_lc"    {"r1":txt1,"r0":id} of event p1 ({"r1":"","r0":0} when there is none)
  bool get_insp_list(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_insp_lc(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);

  // Maintenance overview and stored text (queries/maintenance_overview.cpp).
  //   "/get_asset_pmrm"  an HTML fragment: q3 not 0 the plan of the next 30 days (modes 7, 8
  //                      with a machine, open), q3 0 the events of modes 0-5 from 20 days ago
  //                      on (requests left out); q1 department, q2 index (0: no filter)
  //   "/get_lpk"         {"r1":memo,"r0":id} of PRIK row 10; p1 has no effect
  bool get_asset_pmrm(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_lpk(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);

  // Event commands (events/event_commands.cpp). Each runs as one unit: all its statements commit
  // together, or a failure rolls them back and answers status 500 with the database's message.
  //   "/ev_command"    creates an event (q0 0) or changes event q0, by mode q11: a request (3),
  //                    failure (0, 4), job (1, 5) or mode-2 event (2); answers {ok:200}; a q0
  //                    that names no event answers 404 and writes nothing
  //   "/insp_command"  completes inspection q0 (texts q1, q2, user q3) and schedules the next
  //                    one of a repeating inspection; answers 200 with an empty body, 404 for a
  //                    q0 that names no event
  bool ev_command(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool insp_command(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  // The web front end's event commands (events/web_event_commands.cpp), with JSON answers:
  //   "/ev_report"  a new event as "/ev_command" with q0 0 makes it; answers {"r0":key}
  //   "/ev_change"  event q0: a state move (state, seen_state, optional mode of a request) and/or
  //                 a text edit (title and/or description, with seen_title and seen_description
  //                 as the answers show them); 409 with the stored event when what the user saw
  //                 is no longer what is stored, and nothing written; texts not edited stay as
  //                 stored; answers {"r0":key}
  //   "/ev_photo"   the JPEG body stored as "/fr_upload" stores it, and its line
  //                 "Zdjęcie FID:<key>" added to event q0's description, in one unit; answers
  //                 {"fid":key}
  bool ev_report(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool ev_change(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool ev_photo(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);

  // Meter readings and acknowledgements (events/counter_commands.cpp). Each runs its statements
  // in one transaction and answers 200 with an empty body; a key that names no row answers 404
  // and writes nothing.
  //   "/count_command"  q0 machine, q1 new reading, q2 previous reading, q3 user: the machine's
  //                     counter := q1, and the reading appended to its history
  //   "/update_ppfp"    q0 flag (0: pp, else fp), q1 event, q2 user, q3 the user's name: the flag
  //                     set with user, time and name (the pp form also resets pp_rank)
  bool count_command(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool update_ppfp(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);

  // Photo upload (events/photo_upload.cpp), "/fr_upload": the raw body is a JPEG file of at most
  // 4,000,000 bytes. The photo goes into the photo database and its register row (KP_FR) into the
  // main database, both or neither; the answer is "FID:<key>". Any other body is answered
  // "not JPG or too big size file" with status 200 and nothing is written.
  bool foto_uplpad(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  static constexpr size_t kPhotoMaxBytes = 4000000;

  // Reads of the web front end, bounded and paged (queries/paging.h); an id that names no row
  // answers 404.
  //   "/get_machine_page"  machine `id`: its data, meter with the newest readings, open events
  //                        and page `page` of its closed ones (queries/machine_page.cpp)
  //   "/get_event_course"  event `id`: its history entries, oldest first, page `page`
  //                        (queries/event_course.cpp)
  bool get_machine_page(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_event_course(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);

  // Reliability figures over a period and a scope (department, index, machine), added up by the
  // database (queries/figures.cpp); a period that is no pair of dates answers 400.
  //   "/get_figures"           failures (count, MTBF, MTTR, wait, downtime), backlog by age and
  //                            kind, inspections and planned work on time, late and overdue
  //   "/get_figures_machines"  the machines by downtime or failures, a page at a time (Pareto)
  //   "/get_figures_readings"  machine `machine`: its meter readings in the period, oldest first
  bool get_figures(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_figures_machines(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
  bool get_figures_readings(HttpResponse& response, const HttpRequest& request, UnitOfWork& work);
};

TZENTAVO_Servewr_data& ZENTAVO_Servewr_data();

// Status 404 with `message` as a plain-text body: a write command named a row that does not
// exist, and nothing was written.
void AnswerNotFound(HttpResponse& response, std::string_view message);

}  // namespace zentavo
