/*
 * Runs a statement on a Firebird attachment within a transaction and reads its result row by row
 * through typed field accessors. A Query registers with its Database and Transaction, and Prepare
 * parses its ":name" text, reuses or prepares a statement, and records the output columns and a
 * row buffer sized to the output message. ExecQuery builds an input message from the bound values,
 * opens a cursor for selects or executes other statements into the same buffer, and fetches the
 * first row at once; Next moves on until eof_. Field reads the current row from that buffer by
 * column offset and converts the engine's types to int64, double, day counts or text. Changing the
 * text marks the query stale, so the next parameter access or ExecQuery prepares it again and
 * drops values bound before.
 */
#include "db/query.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/my_str.h"
#include "db/attachment_pool.h"
#include "db/fb_client.h"

namespace zentavo::db {

using namespace Firebird;
using client::Call;
using client::EndQuietly;
using client::kDialect;
using client::MarkingUnsent;
using client::Master;

namespace {

constexpr unsigned kUtf8CharSet = 4;
// Longest text sent as VARYING; BindInput refuses longer text unless the parameter is a BLOB.
constexpr unsigned kMaxVarchar = 32765;
constexpr int32_t kDayOffset = 15018;           // 1899-12-30 as a Firebird day number
constexpr double kTicksPerDay = 864000000.0;   // units of 1/10000 second

std::string FormatDouble(double v) {
  char buf[64];
  // %.15g keeps up to 15 significant digits and drops trailing zeros, so 0.5 prints as 0.5.
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string TwoDigits(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}

// The date-time's text form: "yyyy-mm-dd hh:nn:ss", the date alone at midnight.
std::string FormatTimestamp(int32_t date, uint32_t time) {
  ISC_DATE d = date;
  ISC_TIME t = time;
  unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fractions = 0;
  IUtil* util = Master()->getUtilInterface();
  util->decodeDate(d, &year, &month, &day);
  std::string out = std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day);
  if (time != 0) {
    util->decodeTime(t, &hours, &minutes, &seconds, &fractions);
    out += " " + TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
  }
  return out;
}

double Pow10(int n) {
  double r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// A scaled integer (NUMERIC/DECIMAL) as text without losing digits.
std::string ScaledToString(int64_t v, int scale) {
  if (scale >= 0) return std::to_string(v);
  const bool neg = v < 0;
  // The magnitude is taken through unsigned negation so the most negative int64 does not overflow.
  std::string digits = std::to_string(neg ? -static_cast<unsigned long long>(v) : v);
  const size_t places = static_cast<size_t>(-scale);
  // Left-pads with zeros so at least one digit precedes the point: -5 at scale -2 becomes "005",
  // then "0.05", then "-0.05".
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, ".");
  return (neg ? "-" : "") + digits;
}

}  // namespace

FbTimestamp ToFbTimestamp(double day_count) {
  // Whole days count from the epoch; the fraction is the time of day, also for days before it.
  double whole = std::trunc(day_count);
  // Example: -1.25 gives whole -1 and ticks 216000000, a quarter day, stored as date 15017 at
  // 06:00.
  double ticks = std::round(std::fabs(day_count - whole) * kTicksPerDay);
  // Rounding can reach a full day, as with 0.9999999999; the ticks then roll into the next whole
  // day away from zero.
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    whole += day_count < 0 ? -1 : 1;
  }
  return {static_cast<int32_t>(whole) + kDayOffset, static_cast<uint32_t>(ticks)};
}

double FromFbTimestamp(int32_t date, uint32_t time) {
  const double whole = static_cast<double>(date - kDayOffset);
  const double frac = time / kTicksPerDay;
  // The inverse of ToFbTimestamp: before the epoch the time of day is subtracted, so 15017 at
  // 216000000 gives back -1.25.
  return whole < 0 ? whole - frac : whole + frac;
}
// ---------------------------------------------------------------------------------------------
// Query

template <typename F>
auto Query::Run(F&& f) const {
  try {
    return Call(std::forward<F>(f));
  } catch (const Error& e) {
    // Marks the whole transaction failed before throwing what the database's Failed makes of the
    // error.
    tr_->failed_ = true;
    throw db_->Failed(e);
  }
}

void Query::CheckLinks() const {
  if (!tr_) throw Error("the query's transaction was freed before it");
  if (!db_) throw Error("the query's database was freed before it");
}

Query::Query(Database& db, Transaction& tr) : db_(&db), tr_(&tr) {
  // The query registers with both owners, and the destructor removes it from both lists.
  if (!tr.Spans(db)) throw Error("the transaction does not span the query's database");
  db.queries_.push_back(this);
  tr.queries_.push_back(this);
}

Query::~Query() {
  // Unprepare runs first so the statement goes back to its pool or is freed while db_ is still
  // known.
  Unprepare();
  // Null only where the ownership rule was broken (see CutLoose).
  if (db_) std::erase(db_->queries_, this);
  if (tr_) std::erase(tr_->queries_, this);
}

void Query::Clear() {
  Close();
  sql_.clear();
  prepared_text_stale_ = true;
}

void Query::Add(std::string_view line) {
  // Add appends a line without closing an open cursor, unlike SetSQL and Clear.
  if (!sql_.empty()) sql_ += '\n';
  sql_ += line;
  prepared_text_stale_ = true;
}

void Query::SetSQL(std::string_view text) {
  Close();
  sql_ = text;
  prepared_text_stale_ = true;
}

Param& Query::ParamByName(std::string_view name) {
  // Preparing resets every bound value, so parameters must be bound after the text is final.
  if (prepared_text_stale_) Prepare();
  // Names are looked up among the distinct parameters, so a name used at two markers is one Param.
  for (size_t i = 0; i < parsed_.names.size(); ++i)
    if (SameText(parsed_.names[i], name)) return params_[i];
  throw Error("Parameter \"" + std::string(name) + "\" not found");
}

Param& Query::Params(size_t index) {
  if (prepared_text_stale_) Prepare();
  // The index counts distinct parameters, not markers; each unnamed ? takes an index of its own.
  if (index >= params_.size()) throw Error("Parameter index " + std::to_string(index) + " out of range");
  return params_[index];
}

size_t Query::ParamCount() {
  if (prepared_text_stale_) Prepare();
  return params_.size();
}

void Query::Prepare() {
  Unprepare();
  CheckLinks();
  if (!db_->attachment_) throw Error("database is not connected");
  parsed_ = ParseNamedParameters(sql_);
  params_.assign(parsed_.names.size(), Param{});
  // Preparing needs the transaction's handle, so an inactive transaction is started here.
  if (!tr_->Active()) tr_->StartTransaction();
  // A pooled attachment keeps what it prepared: the commands' texts are fixed, so a warm
  // attachment prepares each of them once.
  if (db_->pool_) {
    // A statement kept under the same parsed text is reused; NoteStatement is told whether one was
    // found.
    statement_ = db_->attachment_->TakeStatement(parsed_.text);
    db_->pool_->NoteStatement(statement_ != nullptr);
  }
  if (!statement_) {
    statement_ = MarkingUnsent(tr_->statements_run_ == 0, [&] {
      return Run([&](ThrowStatusWrapper* s) {
        return db_->attachment_->handle()->prepare(s, tr_->handle(*db_), 0, parsed_.text.c_str(), kDialect,
                                                   IStatement::PREPARE_PREFETCH_METADATA);
      });
    });
  }
  Run([&](ThrowStatusWrapper* s) {
    in_meta_ = statement_->getInputMetadata(s);
    out_meta_ = statement_->getOutputMetadata(s);
    const unsigned count = out_meta_->getCount(s);
    columns_.clear();
    columns_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      // Each column keeps the offsets of its value and null flag in the output message, which
      // Field reads from row_.
      columns_.push_back(Column{out_meta_->getAlias(s, i), out_meta_->getType(s, i),
                                static_cast<unsigned>(out_meta_->getSubType(s, i)),
                                out_meta_->getLength(s, i), out_meta_->getOffset(s, i),
                                out_meta_->getNullOffset(s, i), out_meta_->getScale(s, i)});
    }
    // row_ is the output message buffer, sized here and reused by every fetch.
    row_.assign(out_meta_->getMessageLength(s), 0);
  });
  prepared_text_stale_ = false;
}

void Query::Unprepare() noexcept {
  Close();
  if (in_meta_) in_meta_->release();
  if (out_meta_) out_meta_->release();
  in_meta_ = out_meta_ = nullptr;
  if (statement_) {  // held only while db_ is set
    IStatement* st = std::exchange(statement_, nullptr);
    // Only a pooled attachment not marked lost takes the statement back, keyed by the text it was
    // prepared from.
    if (db_->attachment_ && db_->pool_ && !db_->lost_) {
      db_->attachment_->KeepStatement(parsed_.text, st);
    } else if (db_->attachment_) {
      EndQuietly(st, [](IStatement* stmt, ThrowStatusWrapper* s) { stmt->free(s); });
    } else {
      st->release();  // the attachment is gone and the statement with it
    }
  }
  columns_.clear();
  prepared_text_stale_ = true;
}

void Query::Close() noexcept {
  if (cursor_) {
    IResultSet* c = cursor_;
    // cursor_ is cleared before closing so a failed close still leaves the query closed.
    cursor_ = nullptr;
    EndQuietly(c, [](IResultSet* rs, ThrowStatusWrapper* s) { rs->close(s); });
  }
  single_row_ = false;
  // eof_ set to true makes every Field of a closed query read as null.
  eof_ = true;
}

// Builds the input message from the bound values. Each parameter is sent in the type of its value
// and the server converts it to the column's type, so any value may be bound to any parameter.
std::vector<unsigned char> Query::BindInput(IMessageMetadata*& meta) {
  meta = nullptr;
  const size_t markers = parsed_.positions.size();
  // Without markers there is no input message, and Execute passes null metadata and data.
  if (markers == 0) return {};
  return Run([&](ThrowStatusWrapper* s) {
    // The builder starts from the declared input types; a value that fits none of the branches
    // below keeps its parameter's declared type.
    IMetadataBuilder* builder = in_meta_->getBuilder(s);
    struct Release {
      IMetadataBuilder* b;
      ~Release() { b->release(); }
    } guard{builder};
    for (unsigned i = 0; i < markers; ++i) {
      // A name used at several markers sends its one value at each of them.
      const Param& p = params_[parsed_.positions[i]];
      const unsigned declared = in_meta_->getType(s, i);
      if (std::holds_alternative<int64_t>(p.value_)) {
        builder->setType(s, i, SQL_INT64);
        builder->setLength(s, i, sizeof(int64_t));
        builder->setScale(s, i, 0);
      } else if (std::holds_alternative<double>(p.value_)) {
        builder->setType(s, i, SQL_DOUBLE);
        builder->setLength(s, i, sizeof(double));
        builder->setScale(s, i, 0);
      } else if (std::holds_alternative<Param::DateTime>(p.value_)) {
        builder->setType(s, i, SQL_TIMESTAMP);
        builder->setLength(s, i, sizeof(ISC_TIMESTAMP));
        builder->setScale(s, i, 0);
      } else if (std::holds_alternative<Param::Blob>(p.value_) ||
                 (std::holds_alternative<std::string>(p.value_) && declared == SQL_BLOB)) {
        builder->setType(s, i, SQL_BLOB);
        builder->setLength(s, i, sizeof(ISC_QUAD));
      } else if (const auto* text = std::get_if<std::string>(&p.value_)) {
        if (text->size() > kMaxVarchar)
          throw Error("Parameter " + std::to_string(i + 1) + " text too long");
        builder->setType(s, i, SQL_VARYING);
        // An empty text still declares a length of 1; its length prefix then carries 0.
        builder->setLength(s, i, std::max<unsigned>(1, static_cast<unsigned>(text->size())));
        builder->setScale(s, i, 0);
        // Only a parameter without a declared character set is given UTF-8.
        if (in_meta_->getCharSet(s, i) == 0) builder->setCharSet(s, i, kUtf8CharSet);
      }
    }
    // The offsets below come from the rebuilt metadata, since types and lengths changed from
    // in_meta_.
    meta = builder->getMetadata(s);
    std::vector<unsigned char> buf(meta->getMessageLength(s), 0);
    for (unsigned i = 0; i < markers; ++i) {
      const Param& p = params_[parsed_.positions[i]];
      unsigned char* data = buf.data() + meta->getOffset(s, i);
      auto* null_flag = reinterpret_cast<int16_t*>(buf.data() + meta->getNullOffset(s, i));
      *null_flag = p.IsNull() ? -1 : 0;
      if (p.IsNull()) continue;
      const unsigned type = meta->getType(s, i);
      if (const auto* v = std::get_if<int64_t>(&p.value_)) {
        std::memcpy(data, v, sizeof *v);
      } else if (const auto* d = std::get_if<double>(&p.value_)) {
        std::memcpy(data, d, sizeof *d);
      } else if (const auto* t = std::get_if<Param::DateTime>(&p.value_)) {
        const FbTimestamp ts = ToFbTimestamp(t->day_count);
        ISC_TIMESTAMP value{ts.date, ts.time};
        std::memcpy(data, &value, sizeof value);
      } else if (type == SQL_BLOB) {
        const std::string& bytes = std::holds_alternative<Param::Blob>(p.value_)
                                        ? std::get<Param::Blob>(p.value_).bytes
                                        : std::get<std::string>(p.value_);
        ISC_QUAD id{};
        IBlob* blob = db_->attachment_->handle()->createBlob(s, tr_->handle(*db_), &id, 0, nullptr);
        try {
          // The blob is written in segments of at most 32768 bytes; an empty value creates an
          // empty blob.
          for (size_t off = 0; off < bytes.size(); off += 32768) {
            const size_t len = std::min<size_t>(32768, bytes.size() - off);
            blob->putSegment(s, static_cast<unsigned>(len), bytes.data() + off);
          }
          blob->close(s);
        } catch (...) {
          blob->release();
          throw;
        }
        std::memcpy(data, &id, sizeof id);
      } else if (const auto* text = std::get_if<std::string>(&p.value_)) {
        // The length fits in 16 bits because texts over kMaxVarchar were refused while building
        // the metadata.
        const auto len = static_cast<uint16_t>(text->size());
        std::memcpy(data, &len, sizeof len);
        std::memcpy(data + sizeof len, text->data(), text->size());
      }
    }
    return buf;
  });
}

void Query::ExecQuery() {
  CheckLinks();
  if (prepared_text_stale_) Prepare();
  Close();
  if (!tr_->Active()) tr_->StartTransaction();
  // Whether this is the transaction's first statement decides both the MarkingUnsent call and the
  // error's nothing_read.
  const bool first = tr_->statements_run_ == 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    MarkingUnsent(first, [&] { Execute(); });
  } catch (const Error& e) {
    Error::Details details = e.details();
    details.nothing_read = first;
    Error::Kind kind = e.kind();
    // Firebird 3 reports a wait that ran out exactly as a holder that committed meanwhile, naming
    // the row's holder. A time-out needs both: a wait as long as the time-out (the engine counts
    // it in whole seconds and may end it up to one early) and the named holder still at work. A
    // conflict whose row another writer took over meanwhile also names an active holder, but comes
    // as soon as the first one ends. Without waiting (no time-out) it is a conflict.
    const auto waited = std::chrono::steady_clock::now() - started;
    // Example: with a 5-second time-out, a conflict reported after 4.2 seconds whose holder is
    // still active becomes lock_timeout; one reported after 0.1 seconds stays a conflict.
    const auto at_least = std::chrono::seconds(tr_->lock_timeout_ - 1);
    if (kind == Error::Kind::conflict && tr_->lock_timeout_ > 0 && details.holder != 0 && waited >= at_least) {
      try {
        if (db_->TransactionActive(details.holder)) kind = Error::Kind::lock_timeout;
      } catch (const Error&) {
        // The question failed: the answer is the conflict as reported.
      }
    }
    throw Error(e.what(), kind, details);
  }
  // The count and unproven_ change only after a successful execution.
  ++tr_->statements_run_;
  db_->unproven_ = false;
}

void Query::Execute() {
  IMessageMetadata* meta = nullptr;
  std::vector<unsigned char> input;
  try {
    input = BindInput(meta);
    Run([&](ThrowStatusWrapper* s) {
      const unsigned type = statement_->getType(s);
      // Selects open a cursor; any other statement runs at once and, if it has output columns,
      // writes them into row_ as a single row.
      if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
        cursor_ = statement_->openCursor(s, tr_->handle(*db_), meta, input.empty() ? nullptr : input.data(),
                                         out_meta_, 0);
      } else {
        const bool returns = !columns_.empty();
        statement_->execute(s, tr_->handle(*db_), meta, input.empty() ? nullptr : input.data(),
                            returns ? out_meta_ : nullptr, returns ? row_.data() : nullptr);
        single_row_ = returns;
        eof_ = !returns;
      }
    });
  } catch (...) {
    if (meta) meta->release();
    throw;
  }
  if (meta) meta->release();
  // The first row is fetched at once, so Fields read it right after ExecQuery and eof_ already
  // shows an empty result.
  if (cursor_) Fetch();
}

void Query::Fetch() {
  eof_ = Run([&](ThrowStatusWrapper* s) {
    // Any result other than RESULT_OK, such as no more data, ends the rows.
    return cursor_->fetchNext(s, row_.data()) != IStatus::RESULT_OK;
  });
}

void Query::Next() {
  if (eof_) return;
  if (cursor_) {
    Fetch();
  } else {
    eof_ = true;  // a RETURNING statement has a single row
  }
}

size_t Query::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (SameText(columns_[i].name, name)) return i;
  // npos marks a missing name; Fields and FieldByName turn it into an error.
  return std::string::npos;
}

bool Query::HasField(std::string_view name) const { return ColumnIndex(name) != std::string::npos; }

Field Query::Fields(size_t index) const {
  if (index >= columns_.size()) throw Error("Field index " + std::to_string(index) + " out of range");
  return Field(this, index);
}

Field Query::FieldByName(std::string_view name) const {
  const size_t i = ColumnIndex(name);
  if (i == std::string::npos) throw Error("Field \"" + std::string(name) + "\" not found");
  return Field(this, i);
}

size_t Query::ColumnIndexOf(std::string_view name) const { return FieldByName(name).index_; }

std::string Query::ReadBlob(const unsigned char* quad) const {
  ISC_QUAD id;
  std::memcpy(&id, quad, sizeof id);
  return Run([&](ThrowStatusWrapper* s) {
    std::string out;
    IBlob* blob = db_->attachment_->handle()->openBlob(s, tr_->handle(*db_), &id, 0, nullptr);
    try {
      char buf[32768];
      for (;;) {
        unsigned got = 0;
        const int rc = blob->getSegment(s, sizeof buf, buf, &got);
        // RESULT_SEGMENT means the segment was longer than buf; the rest comes on the next call.
        if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT) {
          out.append(buf, got);
          continue;
        }
        // Any other result, such as the end of the blob, stops the read.
        break;
      }
      blob->close(s);
    } catch (...) {
      blob->release();
      throw;
    }
    return out;
  });
}

// ---------------------------------------------------------------------------------------------
// Field

const std::string& Field::Name() const { return q_->columns_[index_].name; }

bool Field::IsNull() const {
  // Past the last row, or before any execution, every field reads as null, so the As functions
  // return 0 or empty text.
  if (q_->eof_) return true;
  const auto& c = q_->columns_[index_];
  int16_t flag;
  std::memcpy(&flag, q_->row_.data() + c.null_offset, sizeof flag);
  return flag != 0;
}

int64_t Field::AsInt64() const {
  if (IsNull()) return 0;
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  auto scaled = [&](int64_t v) -> int64_t {
    if (c.scale >= 0) return v;
    // Scaled values are rounded to the nearest integer: NUMERIC 12345 at scale -2 is 123.45 and
    // gives 123.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(v) / Pow10(-c.scale)));
  };
  switch (c.type) {
    case SQL_SHORT: { int16_t v; std::memcpy(&v, p, 2); return scaled(v); }
    case SQL_LONG: { int32_t v; std::memcpy(&v, p, 4); return scaled(v); }
    case SQL_INT64: { int64_t v; std::memcpy(&v, p, 8); return scaled(v); }
    case SQL_BOOLEAN: return *p ? 1 : 0;
    case SQL_FLOAT: { float v; std::memcpy(&v, p, 4); return static_cast<int64_t>(std::nearbyint(v)); }
    case SQL_DOUBLE: case SQL_D_FLOAT: {
      double v; std::memcpy(&v, p, 8); return static_cast<int64_t>(std::nearbyint(v));
    }
    default: {
      const std::string s = AsString();
      int64_t v = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // Text counts only when it is a whole integer: "12" gives 12, while "12x" or "" give 0.
      return ec == std::errc() && end == s.data() + s.size() ? v : 0;
    }
  }
}

// Values outside 32 bits are narrowed by the cast, not clamped.
int32_t Field::AsInteger() const { return static_cast<int32_t>(AsInt64()); }

double Field::AsFloat() const {
  if (IsNull()) return 0;
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  switch (c.type) {
    // Dividing by 10 to the power of -scale turns 12345 at scale -2 into 123.45.
    case SQL_SHORT: { int16_t v; std::memcpy(&v, p, 2); return v / Pow10(-c.scale); }
    case SQL_LONG: { int32_t v; std::memcpy(&v, p, 4); return v / Pow10(-c.scale); }
    case SQL_INT64: { int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v) / Pow10(-c.scale); }
    case SQL_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
    case SQL_DOUBLE: case SQL_D_FLOAT: { double v; std::memcpy(&v, p, 8); return v; }
    // Date and time columns give the day count of AsDateTime.
    case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return AsDateTime();
    case SQL_BOOLEAN: return *p ? 1 : 0;
    default: {
      const std::string s = AsString();
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      // Only text that parses to its end gives a number; anything else gives 0.
      return end && *end == '\0' && !s.empty() ? v : 0;
    }
  }
}

double Field::AsDateTime() const {
  if (IsNull()) return 0;
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  switch (c.type) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts; std::memcpy(&ts, p, sizeof ts);
      return FromFbTimestamp(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: { ISC_DATE d; std::memcpy(&d, p, sizeof d); return FromFbTimestamp(d, 0); }
    // A TIME alone is a fraction of a day: 12:00 gives 0.5.
    case SQL_TYPE_TIME: { ISC_TIME t; std::memcpy(&t, p, sizeof t); return t / kTicksPerDay; }
    // Other types go through AsFloat, which calls back here only for the date and time types
    // handled above.
    default: return AsFloat();
  }
}

std::string Field::AsString() const {
  if (IsNull()) return {};
  const auto& c = q_->columns_[index_];
  const unsigned char* p = q_->row_.data() + c.offset;
  switch (c.type) {
    case SQL_VARYING: {
      uint16_t len; std::memcpy(&len, p, 2);
      // The first two bytes hold the text's length in bytes.
      return std::string(reinterpret_cast<const char*>(p + 2), len);
    }
    case SQL_TEXT: {
      std::string s(reinterpret_cast<const char*>(p), c.length);
      // CHAR values are padded with spaces, which are trimmed; an all-space value becomes empty
      // because npos + 1 wraps to 0.
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    }
    case SQL_SHORT: case SQL_LONG: case SQL_INT64: {
      int64_t v = 0;
      if (c.type == SQL_SHORT) { int16_t x; std::memcpy(&x, p, 2); v = x; }
      else if (c.type == SQL_LONG) { int32_t x; std::memcpy(&x, p, 4); v = x; }
      else std::memcpy(&v, p, 8);
      // Scaled integers are formatted exactly rather than through double.
      return ScaledToString(v, c.scale);
    }
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_D_FLOAT: return FormatDouble(AsFloat());
    case SQL_BOOLEAN: return *p ? "True" : "False";
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts; std::memcpy(&ts, p, sizeof ts);
      return FormatTimestamp(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: { ISC_DATE d; std::memcpy(&d, p, sizeof d); return FormatTimestamp(d, 0); }
    case SQL_TYPE_TIME: {
      ISC_TIME t; std::memcpy(&t, p, sizeof t);
      unsigned h, m, s, f;
      Master()->getUtilInterface()->decodeTime(t, &h, &m, &s, &f);
      // Fractions of a second are dropped.
      return TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
    }
    case SQL_BLOB: return q_->ReadBlob(p);
    // Types not listed read as empty text.
    default: return {};
  }
}

}  // namespace zentavo::db
