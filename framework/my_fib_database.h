// TmyFibDataBase: one-statement SQL helpers.
//
// Each helper writes one statement from a fixed template into the caller's query, binds the values
// as parameters, runs it in the query's own transaction and returns a plain value, so that callers
// never write transaction handling for simple reads and writes. The cycle is always the same:
// whatever an earlier call left open on the query is rolled back, a transaction is started, the
// statement runs; writers commit, readers leave their transaction open until the next call.
// Failures give the helper's error value (false, -1, 0, empty) instead of raising, except where a
// helper's comment says that errors reach the caller.
//
// Table and column names are pasted into the statement text, so they must be the program's own
// names: a name that is not a plain SQL identifier is refused (std::invalid_argument) before any
// statement is built. Values are always bound as parameters. The helpers keep no state between
// calls; each thread passes its own query objects.
#pragma once

#include <string>
#include <vector>

#include "db/firebird.h"

namespace zentavo {

class TmyFibDataBase {
 public:
  bool Hide_error = false;

  static int SQLBool(bool b) { return b ? 1 : 0; }
  static bool SQLBool(int b) { return b != 0; }

  // The largest id of the table; 0 for an empty table. Errors reach the caller.
  int GetMaxId(db::Query& IBQ, const std::string& tabela) const;

  bool UpdateString(db::Query& ibq, int idd, const std::string& txt, const std::string& tabela,
                    const std::string& pole) const;
  bool UpdateStringOnId(db::Query& ibq, int idd, const std::string& txt, const std::string& tabela,
                        const std::string& pole, const std::string& poleid) const;
  bool UpdateInt(db::Query& IBQ, int idd, const std::string& tabela, const std::string& fieldstr,
                 int x) const;
  bool UpdateTime(db::Query& IBQ, int idd, const std::string& tabela, const std::string& fieldstr,
                  double x) const;
  bool UpdateFloat(db::Query& IBQ, int idd, float x, const std::string& tabela,
                   const std::string& fieldnum) const;
  // Stores `x` and today's date (date only, `today` as a day count).
  bool UpdateNumWithData(db::Query& IBQ, int idd, int x, const std::string& tabela,
                         const std::string& fieldnum, const std::string& fielddata,
                         double today) const;
  // Flips a 0/1 flag: 0 becomes 1, anything else 0. False when the row is missing.
  bool InverseValue(db::Query& IBQ, int idd, const std::string& tabela,
                    const std::string& fieldstr) const;
  bool DeleteRecords(db::Query& IBQ, int idd, const std::string& tabela) const;
  bool DeleteRecordsEx(db::Query& IBQ, int idd, const std::string& tabela,
                       const std::string& id_field) const;
  bool DeleteRecordsIdId(db::Query& IBQ, int id1, int id2, const std::string& tabela,
                         const std::string& id_field1, const std::string& id_field2) const;
  bool InsertStringAndInteger(db::Query& IBQ, int idd, const std::string& txt,
                              const std::string& tabela, const std::string& fieldstr,
                              const std::string& fieldid) const;
  bool InsertIntegerAndInteger(db::Query& IBQ, int id1, int id2, const std::string& tabela,
                               const std::string& fieldid1, const std::string& fieldid2) const;

  std::string GetString(db::Query& IBQ, int id, const std::string& tabela,
                        const std::string& fieldstr) const;
  int GetInteger(db::Query& IBQ, int idd, const std::string& tabela,
                 const std::string& fieldstr) const;  // -1 when missing
  float GetFloat(db::Query& IBQ, int id, const std::string& tabela,
                 const std::string& fieldFloat) const;
  double GetDateTime(db::Query& IBQ, int id, const std::string& tabela,
                     const std::string& fieldDT) const;
  // Errors of these two reach the caller.
  std::string GetStrOnID(db::Query& IBQ, int id, const std::string& field,
                         const std::string& tabela) const;
  std::string GetStrOnIDEx(db::Query& IBQ, int id, const std::string& tabela,
                           const std::string& field, const std::string& fieldid) const;
  int FindID(db::Query& IBQ, const std::string& find_str, const std::string& tabela,
             const std::string& fieldstr) const;  // 0 when missing, -1 on error
  bool IsIDinTable(db::Query& IBQ, int id, const std::string& tabela) const;
  bool IsIntInTable(db::Query& IBQ, int id, const std::string& tabela,
                    const std::string& idfield) const;
  bool IsIdAndIdInTable(db::Query& IBQ, int id1, int id2, const std::string& tabela,
                        const std::string& fieldid1, const std::string& fieldid2) const;
  bool IsTxtInTable(db::Query& IBQ, const std::string& tabela, const std::string& sx,
                    const std::string& fieldsx) const;
  // The row count; errors reach the caller.
  int AllRecordInTable(db::Query& IBQ, const std::string& tabela) const;
  int GetGenerator(db::Query& IBQ, const std::string& generator, int ic) const;
  // The blob's bytes into `s`; `s` unchanged on error.
  void GetBlob(db::Query& IBQ, int id, const std::string& tabela, const std::string& fieldblob,
               std::string& s) const;
  void UpdateBlob(db::Query& IBQ, int id, const std::string& tabela, const std::string& fieldblob,
                  const std::string& s) const;
  void UpdateBlobRTF(db::Query& IBQ, int id, const std::string& tabela,
                     const std::string& fieldblob, const std::vector<std::string>& aLines) const;
  // Statements given whole by the program; `?` or ":name" markers are bound by position.
  void CommandSQL(db::Query& IBQ, const std::string& txt) const;
  void CommandSQL_ID(db::Query& IBQ, const std::string& txt, int idd) const;
  void CommandSQL_ID_ID(db::Query& IBQ, const std::string& txt, int id1, int id2) const;
  // Runs a select and leaves it open for the caller; false on error (text and message kept in
  // last_sql_text and last_sql_error).
  bool SelectSQL(db::Query& IBQ, const std::string& txt) const;

  // `s` with every occurrence of `pr` (letter case ignored) replaced by the decimal `v`.
  static std::string SQL_SR(const std::string& s, int v, const std::string& pr);
  static bool fieldExists(const db::Query& ds, const std::string& fname);
  // Sets the data set's default display formats.
  static void DefaultsDataSet(db::DataSet& IBds);
};

// Statement text and message of the last SelectSQL that failed.
extern std::string last_sql_text;
extern std::string last_sql_error;

// The process-wide helper.
TmyFibDataBase& MyFibDataBase();

}  // namespace zentavo
