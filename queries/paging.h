// Paging of the front end's read commands: a page of `limit` rows (1..kMaxLimit; kDefaultLimit
// when missing or below 1, kMaxLimit when above it) numbered from 0 (`page`; below 0 as 0, at most
// kMaxPage), so that no request makes the database read or the server send an unbounded list.
// The select asks for one row more than the page, so that the answer can tell whether another
// page follows without counting.
#pragma once

#include <algorithm>
#include <boost/json/value.hpp>
#include <cstdint>

#include "server/request_args.h"

namespace zentavo {

struct Page {
  static constexpr int32_t kDefaultLimit = 20;
  static constexpr int32_t kMaxLimit = 100;
  static constexpr int32_t kMaxPage = 10000;

  int32_t limit = kDefaultLimit;
  int32_t page = 0;

  static Page Read(const boost::json::value& args) {
    Page p;
    const int32_t limit = ArgInt(args, "limit");
    p.limit = limit < 1 ? kDefaultLimit : std::min(limit, kMaxLimit);
    p.page = std::clamp(ArgInt(args, "page"), 0, kMaxPage);
    return p;
  }
  int64_t Skip() const { return int64_t{page} * limit; }
  // Rows the select asks for: the page and one more.
  int64_t Fetch() const { return int64_t{limit} + 1; }
};

}  // namespace zentavo
