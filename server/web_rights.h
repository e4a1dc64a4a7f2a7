// WebRights: which of the web front end's actions a session may carry out, from the rights flags
// of its login ("uprs": one '0' or '1' per rights column u1..u30, carried in the session token).
//
// The setting [web] rights maps actions to flags, for example
//   rights=report:1, change:2, reading:4, inspection:5, acknowledge:6, photo:7
// ("action:N" or "action=N", separated by commas or spaces; N is the column number 1..30). An
// action that the setting does not name is allowed to everyone; an empty setting (the default)
// allows everything. The actions and the writes they are:
//   report       /ev_command creating an event (q0 0)
//   change       /ev_command changing an event (q0 not 0): its state, title and description,
//                which are one command, so moving and editing share one right
//   reading      /count_command       inspection   /insp_command
//   acknowledge  /update_ppfp         photo        /fr_upload
// Only writes made with a session token are checked: the mobile protocol has no session.
// Configured before the listener starts; read-only afterwards.
#pragma once

#include <array>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

class WebRights {
 public:
  static constexpr std::array<const char*, 6> kActions = {"report",      "change",      "reading",
                                                          "inspection", "acknowledge", "photo"};

  WebRights() = default;
  // Parses the setting; what cannot be read ("speed:3", "report:31", "report") is listed in
  // `problems` and left out.
  static WebRights Parse(std::string_view setting, std::vector<std::string>* problems = nullptr);

  bool Restricted() const;
  // The action a write is, from its command's row (`row_action`: an action's name, or "created/changed"
  // for a command whose key argument q0 is 0 when it creates and names a row when it changes;
  // `args`: its arguments, when readable); nullopt for one that names no action.
  static std::optional<size_t> ActionOf(std::string_view row_action, const boost::json::value* args);
  // True when `rights` ("uprs") holds the flag that `action` needs, or the action needs none.
  bool Allows(size_t action, std::string_view rights) const;
  // {"restricted":bool,"actions":{"report":bool,...}} for a session with `rights`.
  std::string Answer(std::string_view rights) const;

 private:
  std::array<int, kActions.size()> flag_{};  // 1..30; 0: no flag needed
};

}  // namespace zentavo
