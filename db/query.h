// Query: one statement with ":name" parameters, run in one transaction; a select leaves a
// forward-only cursor whose current row is read by column name or position (Field). Param is the
// value of one parameter; DataSet is a query that also carries display formats.
//
// A query never outlives its transaction or its database (see db/db_error.h, OwnershipViolation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/database.h"
#include "db/named_params.h"
#include "db/transaction.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace zentavo::db {

// Conversions between the day-count double and Firebird's timestamp parts
// (days since 1858-11-17, time of day in units of 1/10000 second).
struct FbTimestamp {
  int32_t date;
  uint32_t time;
};
FbTimestamp ToFbTimestamp(double day_count);
double FromFbTimestamp(int32_t date, uint32_t time);

// The value of one statement parameter.
class Param {
 public:
  void Clear() { value_ = std::monostate{}; }
  void AsInteger(int64_t v) { value_ = v; }
  void AsFloat(double v) { value_ = v; }
  void AsString(std::string v) { value_ = std::move(v); }
  void AsDateTime(double day_count) { value_ = DateTime{day_count}; }
  void AsBlob(std::string bytes) { value_ = Blob{std::move(bytes)}; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }

 private:
  friend class Query;
  struct DateTime { double day_count; };
  struct Blob { std::string bytes; };
  std::variant<std::monostate, int64_t, double, std::string, DateTime, Blob> value_;
};

// One column of the current row. Valid while the query stays on that row.
class Field {
 public:
  const std::string& Name() const;
  bool IsNull() const;
  int32_t AsInteger() const;   // numbers rounded; text holding a whole number; else 0
  int64_t AsInt64() const;
  double AsFloat() const;
  std::string AsString() const;  // text (CHAR padding trimmed), numbers, blobs as their bytes
  double AsDateTime() const;     // day count; 0 when NULL
  std::string AsBytes() const { return AsString(); }

 private:
  friend class Query;
  Field(const Query* q, size_t index) : q_(q), index_(index) {}
  const Query* q_;
  size_t index_;
};

class Query {
 public:
  // `tr` must span `db`. The query must not outlive either (the ownership rule, db/db_error.h).
  Query(Database& db, Transaction& tr);
  virtual ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Statement text, built line by line like a list of lines.
  void Clear();
  void Add(std::string_view line);
  void SetSQL(std::string_view text);
  const std::string& SQL() const { return sql_; }

  // Parameters of the current text: by name (case-insensitive) or by position of first use.
  Param& ParamByName(std::string_view name);
  Param& Params(size_t index);
  size_t ParamCount();

  // Prepares when the text changed, starts the transaction when idle, binds and runs. A statement
  // that returns rows (a select, or RETURNING) is left on its first row. A row that another
  // transaction holds is waited for (the transaction's lock time-out); the wait ends in a conflict
  // when the holder ended meanwhile and in a lock time-out when it is still at work. The database
  // reports both alike, naming the holder; the holder's state tells them apart.
  void ExecQuery();
  void Close() noexcept;
  bool Active() const { return cursor_ != nullptr || single_row_; }
  bool Eof() const { return eof_; }
  void Next();

  size_t FieldCount() const { return columns_.size(); }
  Field Fields(size_t index) const;
  Field FieldByName(std::string_view name) const;  // raises when the column does not exist
  bool HasField(std::string_view name) const;
  size_t ColumnIndexOf(std::string_view name) const;  // for Fields(); raises when it does not exist

  Transaction& transaction() const { return *tr_; }
  Database& database() const { return *db_; }

 private:
  friend class Field;
  friend class Database;
  friend class Transaction;

  struct Column {
    std::string name;
    unsigned type, sub_type, length, offset, null_offset;
    int scale;
  };

  // Raises unless the query can run: its database and transaction are alive (see CutLoose).
  void CheckLinks() const;
  void Prepare();
  void Unprepare() noexcept;
  // Its database is being freed before it, against the ownership rule; Disconnect has freed its
  // statement: lets go of the database.
  void CutLoose() noexcept { db_ = nullptr; }
  // Database::Run for a call in the query's transaction: a failure also marks the transaction.
  template <typename F>
  auto Run(F&& f) const;
  void Execute();  // binds and runs the prepared statement in the active transaction
  std::vector<unsigned char> BindInput(Firebird::IMessageMetadata*& meta);
  void Fetch();
  size_t ColumnIndex(std::string_view name) const;  // npos when missing
  std::string ReadBlob(const unsigned char* quad) const;

  // Both outlive the query (the ownership rule); only breaking it in a build without the check
  // sets one to nullptr (Database::~Database, Transaction::~Transaction), and the query then
  // raises instead of running. A statement is held only while db_ is set.
  Database* db_;
  Transaction* tr_;
  std::string sql_;
  bool prepared_text_stale_ = true;
  ParsedStatement parsed_;
  std::vector<Param> params_;
  Firebird::IStatement* statement_ = nullptr;
  Firebird::IMessageMetadata* in_meta_ = nullptr;
  Firebird::IMessageMetadata* out_meta_ = nullptr;
  Firebird::IResultSet* cursor_ = nullptr;
  std::vector<Column> columns_;
  std::vector<unsigned char> row_;
  bool single_row_ = false;
  bool eof_ = true;
};

// Display formats of a data set; the server's texts do not use them, the framework's views do.
struct DisplayFormats {
  std::string date_time = "yyyy-mm-dd  hh:mm:ss";
  std::string date = "yyyy-mm-dd";
  std::string time = "hh:mm:ss";
  std::string numeric = "#,##0.00";
};

class DataSet : public Query {
 public:
  using Query::Query;
  // Runs the select text; the set stays on its first row.
  void Open() { ExecQuery(); }
  DisplayFormats formats;
};

}  // namespace zentavo::db
