// The web front end's event commands. The mobile application's event command carries the whole
// event (title and description on every call) and answers no key; these carry only what the user
// changes, and what he saw of it, so that nothing another user saved in the meantime is written
// over, and no text is rewritten by a change that did not touch it. Each locks the event as its
// first statement: the check and the write see the row as it stands, whoever else writes it.
#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "common/date_time.h"
#include "events/event_changes.h"
#include "events/photo_upload.h"
#include "server/json_writer.h"
#include "server/request_args.h"
#include "server/server_tools.h"
#include "server/unit_of_work.h"

namespace zentavo {
namespace {

constexpr const char* kNoEvent = "no event with this key";

// A stored text as the answers show it (and as the user saw it): line breaks as "<br>".
std::string Shown(std::string_view text) { return ZELServer_Tools().br2br(text, false); }

void AnswerJson(HttpResponse& response, int status, const boost::json::object& body) {
  response.status = status;
  response.body = WriteJson(body);
}

void AnswerRefused(HttpResponse& response, std::string_view why) {
  response.status = 400;
  response.content_type = "text/plain; charset=utf-8";
  response.body = why;
}

// The event as it is stored, for a user whose change met another one: what he has to decide on.
boost::json::object StoredEvent(int key, const TZENTAVO_EVFHRec_sv& ev) {
  boost::json::object stored;
  stored["r0"] = key;
  stored["r10"] = ev.mode;
  stored["r12"] = ev.state;
  stored["r20"] = Shown(ev.nazwa);
  stored["r21"] = Shown(ev.txt1);
  return stored;
}

// Loads (and so locks) event `key` into `ev`, when it is one the event command changes; else
// answers 404, or 400 with `refusal`, and false.
bool LoadChangeableEvent(HttpResponse& response, TZELServer_dbc& dbc, int key, TZENTAVO_EVFHRec_sv& ev,
                         std::string_view refusal) {
  if (!LoadEvent(ev, *dbc.ds, key)) {
    AnswerNotFound(response, kNoEvent);
    return false;
  }
  if (!ChangesEvents(ev.mode)) {
    AnswerRefused(response, refusal);
    return false;
  }
  return true;
}

HttpResponse WebReport(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  EvCommandArgs a = ReadEvCommandArgs(args);
  a.q0 = 0;
  const int key = CreateEvent(a, *call.work.Main().q, Now());
  if (key == 0) {
    AnswerRefused(response, "no event of this mode is reported");
    return response;
  }
  AnswerJson(response, 200, {{"r0", key}});
  return response;
}

HttpResponse WebChange(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const boost::json::object& given = args.as_object();
  const bool moves = given.contains("state");
  const bool edits = given.contains("title") || given.contains("description");
  // A change says what the user saw of what it changes, and changes something.
  if ((!moves && !edits) || (moves && !given.contains("seen_state")) ||
      (edits && (!given.contains("seen_title") || !given.contains("seen_description")))) {
    response.status = 400;
    response.body.clear();
    return response;
  }

  const int key = ArgInt(args, "q0");
  TZELServer_dbc& dbc = call.work.Main();
  TZENTAVO_EVFHRec_sv ev;
  if (!LoadChangeableEvent(response, dbc, key, ev, "this event is not changed by the event command")) return response;
  // A conversion is of a request: one converted meanwhile is no longer what the user saw.
  const bool converts = moves && given.contains("mode");
  const bool changed_meanwhile =
      (moves && ArgInt(args, "seen_state") != ev.state) || (converts && ev.mode != 3) ||
      (edits && (ArgText(args, "seen_title") != Shown(ev.nazwa) || ArgText(args, "seen_description") != Shown(ev.txt1)));
  if (changed_meanwhile) {
    AnswerJson(response, 409, StoredEvent(key, ev));
    return response;
  }

  // The stored texts go back as they are, byte for byte, unless the user edited them.
  EvCommandArgs a{};
  a.q0 = key;
  a.q10 = ArgInt(args, "q10");
  a.q11 = ev.mode;
  a.q1 = converts ? ArgInt(args, "mode") : ev.mode;
  a.q12 = moves ? ArgInt(args, "state") : ev.state;
  a.q20 = given.contains("title") ? ArgText(args, "title") : ev.nazwa;
  a.q21 = given.contains("description") ? ArgText(args, "description") : ev.txt1;
  ChangeEvent(ev, a, *dbc.q, Now());
  AnswerJson(response, 200, {{"r0", key}});
  return response;
}

HttpResponse WebPhoto(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const boost::json::value& args = call.args;
  const std::string& photo = call.request.post_stream;
  if (!StorablePhoto(photo)) {
    AnswerRefused(response, "not JPG or too big size file");
    return response;
  }
  const int key = ArgInt(args, "q0");
  TZELServer_dbc& dbc = call.work.Main();
  TZENTAVO_EVFHRec_sv ev;
  // The description is where an event's photos are found again: only events the event command
  // changes have one that takes the line.
  if (!LoadChangeableEvent(response, dbc, key, ev, "this event takes no photo")) return response;
  const int32_t fid = StorePhoto(call.work, photo);
  // The line ends the description as stored, in the line breaks it already uses.
  const std::string_view line_break = ev.txt1.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string description =
      ev.txt1 + (ev.txt1.empty() ? "" : std::string(line_break)) + "Zdjęcie FID:" + std::to_string(fid);
  db::Query& q = *dbc.q;
  q.Close();
  q.Clear();
  q.Add("update EV set TXT1 = :txt1 where id = :id");
  q.ParamByName("txt1").AsString(description);
  q.ParamByName("id").AsInteger(key);
  q.ExecQuery();
  AnswerJson(response, 200, {{"fid", fid}});
  return response;
}

}  // namespace

// The web front end's event writes, with JSON answers: only what the user changes, checked
// against what he saw.
//   "/ev_report"  a new event as /ev_command with q0 0 makes it; answers {"r0":key}
//   "/ev_change"  event q0: a state move (state, seen_state, optional mode of a request) and/or a
//                 text edit (title and/or description, with seen_title and seen_description as
//                 the answers show them); 409 with the stored event when what the user saw is no
//                 longer what is stored, and nothing written; texts not edited stay as stored;
//                 answers {"r0":key}
//   "/ev_photo"   the JPEG body stored as /fr_upload stores it, and its line "Zdjęcie
//                 FID:<key>" added to event q0's description, in one unit; answers {"fid":key}
std::vector<Command> WebEventCommands() {
  return {
      {.path = "/ev_report", .writes = kWrites, .counter = &TSHCount::cmd, .handler = WebReport,
       .args = ArgsRule::write, .acting_user = "q10", .web_action = "report", .session_only = true},
      {.path = "/ev_change", .writes = kWrites, .counter = &TSHCount::cmd, .handler = WebChange,
       .args = ArgsRule::write, .acting_user = "q10", .web_action = "change", .session_only = true},
      // The photo's part decides a commit over both databases: it comes first.
      {.path = "/ev_photo", .writes = kWrites, .counter = nullptr, .handler = WebPhoto, .max_body = kPhotoMaxBytes,
       .databases = kPhotosAndMain, .args = ArgsRule::write, .acting_user = "q10", .web_action = "change",
       .session_only = true},
  };
}

}  // namespace zentavo
