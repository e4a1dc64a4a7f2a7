// Inserting one row by column name, for the code that fills a plant database (the demo plant,
// test fixtures, benchmarks). Only the named columns are written; the others take the schema's
// defaults. Every value is bound as a parameter; table and column names come from the program
// itself, never from a request.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "db/firebird.h"

namespace zentavo {

// A date-time value (day count since 1899-12-30) for a timestamp column.
struct SqlTime {
  double day_count;
};
// Bytes for a binary blob column.
struct SqlBlob {
  std::string bytes;
};

// The value of one column: whole number, double, text, date-time, blob bytes or NULL.
class SqlValue {
 public:
  SqlValue(std::nullptr_t) {}
  SqlValue(int v) : value_(int64_t{v}) {}
  SqlValue(int64_t v) : value_(v) {}
  SqlValue(double v) : value_(v) {}
  SqlValue(const char* v) : value_(std::string(v)) {}
  SqlValue(std::string v) : value_(std::move(v)) {}
  SqlValue(std::string_view v) : value_(std::string(v)) {}
  SqlValue(SqlTime v) : value_(v) {}
  SqlValue(SqlBlob v) : value_(std::move(v)) {}

  void BindTo(db::Param& param) const;

 private:
  std::variant<std::monostate, int64_t, double, std::string, SqlTime, SqlBlob> value_;
};

struct SqlColumn {
  std::string_view name;
  SqlValue value;
};

// Inserts one row into `table` inside `tr` (left uncommitted). Returns the key that the database
// gave the row when `table` has an `id` column, else 0.
int InsertRow(db::Transaction& tr, std::string_view table, std::initializer_list<SqlColumn> columns);

// The same in a transaction of its own, committed.
int InsertRow(db::Database& db, std::string_view table, std::initializer_list<SqlColumn> columns);

}  // namespace zentavo
