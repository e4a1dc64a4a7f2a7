// The display texts of events, shared by the event lists and the event details: the texts of the
// severity, ABC class and priority codes (fixed Polish texts that the mobile application shows as
// they stand; a code without a text gives the empty text) and the distance of a due date.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/my_time.h"

namespace zentavo {

// Severity of a failure (EV.a_waga).
inline std::string_view SeverityText(int32_t code) {
  static constexpr std::string_view kTexts[] = {"1 - niska", "2 - średnia", "3 - poważna", "4 - krytyczna"};
  return code >= 0 && code < 4 ? kTexts[code] : std::string_view();
}

// Criticality class of a machine (MASZYNY.abc); 0 is "not set".
inline std::string_view AbcClassText(int32_t code) {
  static constexpr std::string_view kTexts[] = {"nieokreślona", "A - krytyczna", "B - bardzo ważna", "C - ważna",
                                                "D - mało istotna"};
  return code >= 0 && code < 5 ? kTexts[code] : std::string_view();
}

// Priority of planned work (EV.p_prior).
inline std::string_view PriorityText(int32_t code) {
  static constexpr std::string_view kTexts[] = {"Niski", "Średni", "Wysoki"};
  return code >= 0 && code < 3 ? kTexts[code] : std::string_view();
}

// The failure modes: only their events carry a severity.
inline bool IsFailureMode(int32_t mode) { return mode == 0 || mode == 4; }

// How far a planned entry's due time lies from today (the day of `now`): "+ n dni" when it falls
// after today's start, "Dziś" at exactly 00:00 today, "- n dni" before. n starts from the whole
// seconds between now and the due time in days, rounded half to even, plus one ahead and minus
// one behind.
inline std::string DistanceInDays(double due, double now) {
  const double today = std::trunc(now);
  if (due == today) return "Dziś";
  const double days = static_cast<double>(Tmytime::SekundOdDo(now, due)) / 3600 / 24;
  const auto k = static_cast<int64_t>(std::nearbyint(days));
  if (due > today) return "+ " + std::to_string(k + 1) + " dni";
  return "- " + std::to_string(k - 1) + " dni";
}

}  // namespace zentavo
