// Texts of the front end's read commands (machine page, event course): free texts cleaned as
// every JSON answer's are (line breaks as "<br>", control characters removed), times in one form
// ("yyyy-mm-ddThh:nn:ss", the plant's local time, "" for none), and the workflow state's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "events/event_history.h"
#include "server/server_tools.h"

namespace zentavo {

inline std::string CleanText(std::string_view text) { return ZELServer_Tools().br2br(text, false); }

// "surname first-name", either left out when empty.
inline std::string UserName(const std::string& surname, const std::string& first) {
  if (surname.empty() || first.empty()) return CleanText(surname + first);
  return CleanText(surname + " " + first);
}

// NULL and the zero time read as 0 (1899-12-30): no time.
inline std::string IsoTime(double dt) { return dt <= 0 ? std::string() : FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", dt); }

// The name of `state` in the workflow of `mode`: failures (0, 4) and jobs (1, 5) have one.
inline std::string StateNameOf(int32_t mode, int32_t state) {
  if (mode == 0 || mode == 4) return FailureStateName(state);
  if (mode == 1 || mode == 5) return JobStateName(state);
  return {};
}

}  // namespace zentavo
