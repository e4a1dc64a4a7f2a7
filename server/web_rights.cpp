/*
 * Turns the rights setting into one flag number per action and answers whether a session's rights
 * string allows an action. Parse splits items on commas, spaces, tabs and semicolons. ActionOf
 * maps a command row to an action index, Allows reads the flag's character in the rights string,
 * and Answer reports every action as JSON.
 */
#include "server/web_rights.h"

#include <boost/json/object.hpp>
#include <cctype>

#include "common/ascii_text.h"
#include "server/json_writer.h"
#include "server/request_args.h"

namespace zentavo {

WebRights WebRights::Parse(std::string_view setting, std::vector<std::string>* problems) {
  WebRights rights;
  std::string item;
  auto take = [&] {
    if (item.empty()) return;
    // Example: "Report=2" splits at '=' into "report" and "2", giving action 0 flag 2. A bare
    // "report" has an empty number and is listed as a problem.
    const size_t sep = item.find_first_of(":=");
    const std::string name = AsciiLower(item.substr(0, sep));
    const std::string number = sep == std::string::npos ? std::string() : item.substr(sep + 1);
    const auto flag = ParseWholeNumber(number);
    size_t action = kActions.size();
    for (size_t i = 0; i < kActions.size(); ++i)
      if (name == kActions[i]) action = i;
    if (action == kActions.size() || !flag || *flag < 1 || *flag > 30) {
      if (problems) problems->push_back(item);
    } else {
      // A repeated action keeps the last number given.
      rights.flag_[action] = static_cast<int>(*flag);
    }
    item.clear();
  };
  for (char c : setting) {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      take();
    } else {
      item += c;
    }
  }
  take();
  return rights;
}

bool WebRights::Restricted() const {
  for (int flag : flag_)
    if (flag != 0) return true;
  return false;
}

std::optional<size_t> WebRights::ActionOf(std::string_view row_action, const boost::json::value* args) {
  if (const size_t slash = row_action.find('/'); slash != std::string_view::npos) {
    // Example: for "report/change", q0 = 5 picks "change", while q0 = 0 or no readable args picks
    // "report".
    const bool changes = args != nullptr && ArgInt(*args, "q0") != 0;
    row_action = changes ? row_action.substr(slash + 1) : row_action.substr(0, slash);
  }
  for (size_t i = 0; i < kActions.size(); ++i)
    if (row_action == kActions[i]) return i;
  return std::nullopt;
}

bool WebRights::Allows(size_t action, std::string_view rights) const {
  if (action >= kActions.size() || flag_[action] == 0) return true;
  // Flag N names column uN, the N-th character: flag 2 reads rights[1]. A rights string too short
  // to reach it denies.
  const size_t at = static_cast<size_t>(flag_[action] - 1);
  return at < rights.size() && rights[at] == '1';
}

std::string WebRights::Answer(std::string_view rights) const {
  boost::json::object actions;
  for (size_t i = 0; i < kActions.size(); ++i) actions[kActions[i]] = Allows(i, rights);
  boost::json::object answer;
  answer["restricted"] = Restricted();
  answer["actions"] = std::move(actions);
  return WriteJson(answer);
}

}  // namespace zentavo
