/*
 * Each helper hands a statement-building lambda to Write or Read, which call Begin to roll back
 * and restart the query's transaction, run the statement, then commit or read the first row, and
 * turn any db::Error into the helper's error value after a rollback. GetMaxId, GetStrOnIDEx and
 * AllRecordInTable run these steps without that catch, so their errors reach the caller. Since
 * every helper that runs a statement first rolls back what its query holds open, open rows must be
 * read before the next call on that query. Failed SelectSQL statements are kept in two
 * process-wide strings behind a mutex.
 */
#include "framework/my_fib_database.h"

#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/my_str.h"

namespace zentavo {

// SelectSQL writes both strings under last_sql_mutex, and each recorded failure replaces the
// previous pair.
std::string last_sql_text;
std::string last_sql_error;

namespace {

// Keeps two threads whose SelectSQL fails at the same time from writing the two strings together.
std::mutex last_sql_mutex;

// Names pasted into statement text must be plain identifiers.
const std::string& Name(const std::string& name) {
  // The first character must be a letter or underscore, the rest letters, digits, underscore or $:
  // "kp_fr" and "_x$1" pass, while "1ab", "a b", "a-b" and the empty string are refused; the empty
  // check guards the name[0] access.
  bool ok = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
  for (char c : name)
    ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
  // This is not a db::Error, so Write and Read do not catch it and it reaches the helper's caller.
  if (!ok) throw std::invalid_argument("not an SQL name: " + name);
  return name;
}

// Steps 1 to 3 of the cycle: roll back what an earlier call left open, start a transaction, clear.
void Begin(db::Query& q, bool close = true) {
  db::Transaction& tr = q.transaction();
  // A transaction left open on this query by an earlier reader or SelectSQL is discarded here, not
  // committed.
  if (tr.Active()) tr.Rollback();
  tr.StartTransaction();
  // Helpers that append their text with Add need the cleared query; GetMaxId and GetStrOnIDEx pass
  // false and set the text with SetSQL instead.
  if (close) q.Clear();
}

// A writing helper: statement, commit, true; any error rolled back, false.
bool Write(db::Query& q, const std::function<void()>& build) {
  // Begin and build run inside the try, so a db::Error from any step is rolled back; an UPDATE or
  // DELETE that matches no row raises no error and still gives true.
  try {
    Begin(q);
    build();
    q.ExecQuery();
    q.transaction().Commit();
    return true;
  } catch (const db::Error&) {
    // A failing rollback is swallowed so the caller still gets false instead of a second
    // exception.
    try {
      q.transaction().Rollback();
    } catch (const db::Error&) {
    }
    return false;
  }
}

// A reading helper: statement, first row read by `read`; the transaction stays open.
template <typename T>
T Read(db::Query& q, T error_value, const std::function<void()>& build,
       const std::function<T(db::Query&)>& read) {
  try {
    Begin(q);
    build();
    q.ExecQuery();
    // No commit on success: the transaction stays open until Begin of the next call on this query
    // rolls it back.
    return read(q);
  } catch (const db::Error&) {
    try {
      q.transaction().Rollback();
    } catch (const db::Error&) {
    }
    // Each helper picks its own failure value, which for some equals its not-found value:
    // GetInteger gives -1 for both, while FindID gives 0 for not found and -1 for failure.
    return error_value;
  }
}

}  // namespace

int TmyFibDataBase::GetMaxId(db::Query& IBQ, const std::string& tabela) const {
  // No catch here: a db::Error from any of these steps reaches the caller.
  Begin(IBQ, false);
  IBQ.SetSQL("select max(id) from " + Name(tabela));
  IBQ.ExecQuery();
  // Gives 0 when the select returns no row.
  return IBQ.Eof() ? 0 : IBQ.Fields(0).AsInteger();
}

bool TmyFibDataBase::UpdateString(db::Query& ibq, int idd, const std::string& txt,
                                  const std::string& tabela, const std::string& pole) const {
  // Same update with the key column fixed to "id".
  return UpdateStringOnId(ibq, idd, txt, tabela, pole, "id");
}

bool TmyFibDataBase::UpdateStringOnId(db::Query& ibq, int idd, const std::string& txt,
                                      const std::string& tabela, const std::string& pole,
                                      const std::string& poleid) const {
  return Write(ibq, [&] {
    // The table and both column names go through Name; the text and key are bound as :ss and :id.
    ibq.Add("UPDATE " + Name(tabela) + " set " + Name(pole) + "= :ss ");
    ibq.Add("WHERE " + Name(poleid) + " = :id");
    ibq.ParamByName("ss").AsString(txt);
    ibq.ParamByName("id").AsInteger(idd);
  });
}

bool TmyFibDataBase::UpdateInt(db::Query& IBQ, int idd, const std::string& tabela,
                               const std::string& fieldstr, int x) const {
  return Write(IBQ, [&] {
    IBQ.Add("UPDATE " + Name(tabela) + " set " + Name(fieldstr) + "= :ss ");
    IBQ.Add("WHERE id = :id");
    IBQ.ParamByName("ss").AsInteger(x);
    IBQ.ParamByName("id").AsInteger(idd);
  });
}

bool TmyFibDataBase::UpdateTime(db::Query& IBQ, int idd, const std::string& tabela,
                                const std::string& fieldstr, double x) const {
  // x is bound with AsDateTime as given, time of day included, unlike UpdateNumWithData.
  return Write(IBQ, [&] {
    IBQ.Add("UPDATE " + Name(tabela) + " set " + Name(fieldstr) + "= :ss ");
    IBQ.Add("WHERE id = :id");
    IBQ.ParamByName("ss").AsDateTime(x);
    IBQ.ParamByName("id").AsInteger(idd);
  });
}

bool TmyFibDataBase::UpdateFloat(db::Query& IBQ, int idd, float x, const std::string& tabela,
                                 const std::string& fieldnum) const {
  return Write(IBQ, [&] {
    IBQ.Add("UPDATE " + Name(tabela) + " set " + Name(fieldnum) + "= :prz");
    IBQ.Add("WHERE id = :id");
    IBQ.ParamByName("prz").AsFloat(x);
    IBQ.ParamByName("id").AsInteger(idd);
  });
}

bool TmyFibDataBase::UpdateNumWithData(db::Query& IBQ, int idd, int x, const std::string& tabela,
                                       const std::string& fieldnum, const std::string& fielddata,
                                       double today) const {
  return Write(IBQ, [&] {
    IBQ.Add("UPDATE " + Name(tabela) + " set " + Name(fieldnum) + "= :prz, " + Name(fielddata) +
            "= :pr");
    IBQ.Add("WHERE id = :id");
    IBQ.ParamByName("prz").AsInteger(x);
    // Casting through long long drops the fraction toward zero: today = 12.75 stores 12, so the
    // date keeps no time of day.
    IBQ.ParamByName("pr").AsDateTime(static_cast<double>(static_cast<long long>(today)));
    IBQ.ParamByName("id").AsInteger(idd);
  });
}

bool TmyFibDataBase::InverseValue(db::Query& IBQ, int idd, const std::string& tabela,
                                  const std::string& fieldstr) const {
  // The read tells a missing row (-1) from a present one and reduces the stored value to 0 or 1,
  // so 0 stays 0 and 5 becomes 1.
  const int value = Read<int>(
      IBQ, -1,
      [&] {
        IBQ.Add("select id, " + Name(fieldstr) + " from " + Name(tabela) + " where id = :id ");
        IBQ.ParamByName("id").AsInteger(idd);
      },
      [](db::Query& q) { return q.Eof() ? -1 : (q.Fields(1).AsInteger() == 0 ? 0 : 1); });
  // A missing row or a failed read returns false before any write.
  if (value < 0) return false;
  // Stored 0 writes 1; stored 1 or 5 writes 0. The write runs in a fresh transaction, because
  // UpdateInt's Begin rolls back the one the read left open.
  return UpdateInt(IBQ, idd, tabela, fieldstr, value == 0 ? 1 : 0);
}

bool TmyFibDataBase::DeleteRecords(db::Query& IBQ, int idd, const std::string& tabela) const {
  // The desktop framework tells its user when a row is still referenced; a server has no one to
  // tell, so a foreign-key failure is just a false result like any other.
  return DeleteRecordsEx(IBQ, idd, tabela, "id");
}

bool TmyFibDataBase::DeleteRecordsEx(db::Query& IBQ, int idd, const std::string& tabela,
                                     const std::string& id_field) const {
  // Every row whose id_field equals idd is deleted; zero matches still return true.
  return Write(IBQ, [&] {
    IBQ.Add("delete from " + Name(tabela) + " where " + Name(id_field) + " = :id");
    IBQ.ParamByName("id").AsInteger(idd);
  });
}

bool TmyFibDataBase::DeleteRecordsIdId(db::Query& IBQ, int id1, int id2, const std::string& tabela,
                                       const std::string& id_field1,
                                       const std::string& id_field2) const {
  return Write(IBQ, [&] {
    // Only rows matching both keys are deleted.
    IBQ.Add("delete from " + Name(tabela) + " where " + Name(id_field1) + " = :id1 and " +
            Name(id_field2) + " = :id2");
    IBQ.ParamByName("id1").AsInteger(id1);
    IBQ.ParamByName("id2").AsInteger(id2);
  });
}

bool TmyFibDataBase::InsertStringAndInteger(db::Query& IBQ, int idd, const std::string& txt,
                                            const std::string& tabela, const std::string& fieldstr,
                                            const std::string& fieldid) const {
  // The arguments come as (idd, txt) but the columns as (fieldstr, fieldid): txt goes to fieldstr
  // and idd to fieldid.
  return Write(IBQ, [&] {
    IBQ.Add("Insert into " + Name(tabela) + " (" + Name(fieldstr) + ", " + Name(fieldid) +
            ") Values ( :str, :num)");
    IBQ.ParamByName("str").AsString(txt);
    IBQ.ParamByName("num").AsInteger(idd);
  });
}

bool TmyFibDataBase::InsertIntegerAndInteger(db::Query& IBQ, int id1, int id2,
                                             const std::string& tabela, const std::string& fieldid1,
                                             const std::string& fieldid2) const {
  return Write(IBQ, [&] {
    IBQ.Add("Insert into " + Name(tabela) + " (" + Name(fieldid1) + ", " + Name(fieldid2) +
            ") Values ( :id1, :id2)");
    IBQ.ParamByName("id1").AsInteger(id1);
    IBQ.ParamByName("id2").AsInteger(id2);
  });
}

namespace {

// The "select id, <field> from <table> where id = :id " statement of the Get helpers.
void SelectById(db::Query& q, const std::string& field, const std::string& tabela, int id) {
  // Field 0 is id and field 1 the requested column, which is why the Get readers take Fields(1).
  q.Add("select id, " + Name(field) + " from " + Name(tabela) + " where id = :id ");
  q.ParamByName("id").AsInteger(id);
}

}  // namespace

std::string TmyFibDataBase::GetString(db::Query& IBQ, int id, const std::string& tabela,
                                      const std::string& fieldstr) const {
  // Empty string both for a missing row and for an error, so the two cannot be told apart here.
  return Read<std::string>(IBQ, "", [&] { SelectById(IBQ, fieldstr, tabela, id); },
                           [](db::Query& q) { return q.Eof() ? std::string() : q.Fields(1).AsString(); });
}

int TmyFibDataBase::GetInteger(db::Query& IBQ, int idd, const std::string& tabela,
                               const std::string& fieldstr) const {
  // -1 for a missing row and for an error, and a stored -1 looks the same.
  return Read<int>(IBQ, -1, [&] { SelectById(IBQ, fieldstr, tabela, idd); },
                   [](db::Query& q) { return q.Eof() ? -1 : q.Fields(1).AsInteger(); });
}

float TmyFibDataBase::GetFloat(db::Query& IBQ, int id, const std::string& tabela,
                               const std::string& fieldFloat) const {
  // 0 on a missing row or error; the stored value is narrowed to float.
  return Read<float>(IBQ, 0.0f, [&] { SelectById(IBQ, fieldFloat, tabela, id); },
                     [](db::Query& q) { return q.Eof() ? 0.0f : static_cast<float>(q.Fields(1).AsFloat()); });
}

double TmyFibDataBase::GetDateTime(db::Query& IBQ, int id, const std::string& tabela,
                                   const std::string& fieldDT) const {
  return Read<double>(IBQ, 0.0, [&] { SelectById(IBQ, fieldDT, tabela, id); },
                      [](db::Query& q) { return q.Eof() ? 0.0 : q.Fields(1).AsDateTime(); });
}

std::string TmyFibDataBase::GetStrOnID(db::Query& IBQ, int id, const std::string& field,
                                       const std::string& tabela) const {
  // The argument order differs: GetStrOnID takes (field, tabela), GetStrOnIDEx takes (tabela,
  // field).
  return GetStrOnIDEx(IBQ, id, tabela, field, "id");
}

std::string TmyFibDataBase::GetStrOnIDEx(db::Query& IBQ, int id, const std::string& tabela,
                                         const std::string& field,
                                         const std::string& fieldid) const {
  // No Clear and no catch, so errors reach the caller; field 0 is the value, since no id column is
  // selected.
  Begin(IBQ, false);
  IBQ.SetSQL("select " + Name(field) + " from " + Name(tabela) + " where " + Name(fieldid) + "=:id");
  IBQ.ParamByName("id").AsInteger(id);
  IBQ.ExecQuery();
  return IBQ.Eof() ? std::string() : IBQ.Fields(0).AsString();
}

int TmyFibDataBase::FindID(db::Query& IBQ, const std::string& find_str, const std::string& tabela,
                           const std::string& fieldstr) const {
  // 0 when no row holds find_str, -1 when the statement fails; with several matching rows the
  // first one fetched is used.
  return Read<int>(
      IBQ, -1,
      [&] {
        IBQ.Add("select id  from " + Name(tabela) + " where " + Name(fieldstr) + " =  :st ");
        IBQ.ParamByName("st").AsString(find_str);
      },
      [](db::Query& q) { return q.Eof() ? 0 : q.Fields(0).AsInteger(); });
}

namespace {
// True when the select produced at least one row; the three Is helpers read no field, only the
// presence of a row.
const std::function<bool(db::Query&)> kAnyRow = [](db::Query& q) { return !q.Eof(); };
}

bool TmyFibDataBase::IsIDinTable(db::Query& IBQ, int id, const std::string& tabela) const {
  return IsIntInTable(IBQ, id, tabela, "id");
}

bool TmyFibDataBase::IsIntInTable(db::Query& IBQ, int id, const std::string& tabela,
                                  const std::string& idfield) const {
  // False both when the value is absent and when the statement fails.
  return Read<bool>(
      IBQ, false,
      [&] {
        IBQ.Add("select " + Name(idfield) + " from " + Name(tabela) + " where " + Name(idfield) +
                " = :id ");
        IBQ.ParamByName("id").AsInteger(id);
      },
      kAnyRow);
}

bool TmyFibDataBase::IsIdAndIdInTable(db::Query& IBQ, int id1, int id2, const std::string& tabela,
                                      const std::string& fieldid1,
                                      const std::string& fieldid2) const {
  return Read<bool>(
      IBQ, false,
      [&] {
        IBQ.Add("select id from " + Name(tabela) + " where " + Name(fieldid1) + " = :id and " +
                Name(fieldid2) + " = :id2");
        IBQ.ParamByName("id").AsInteger(id1);
        IBQ.ParamByName("id2").AsInteger(id2);
      },
      kAnyRow);
}

bool TmyFibDataBase::IsTxtInTable(db::Query& IBQ, const std::string& tabela, const std::string& sx,
                                  const std::string& fieldsx) const {
  return Read<bool>(
      IBQ, false,
      [&] {
        IBQ.Add("select id from " + Name(tabela) + " where " + Name(fieldsx) + " = :sx");
        IBQ.ParamByName("sx").AsString(sx);
      },
      kAnyRow);
}

int TmyFibDataBase::AllRecordInTable(db::Query& IBQ, const std::string& tabela) const {
  // Begin sits outside the try, so its own errors reach the caller untouched; only an ExecQuery
  // error is rolled back before it is rethrown.
  Begin(IBQ);
  IBQ.Add("select  count(*) from " + Name(tabela));
  try {
    IBQ.ExecQuery();
  } catch (const db::Error&) {
    IBQ.transaction().Rollback();
    throw;
  }
  // count(*) without grouping returns one row, read here with the transaction left open.
  return IBQ.Eof() ? 0 : IBQ.Fields(0).AsInteger();
}

int TmyFibDataBase::GetGenerator(db::Query& IBQ, const std::string& generator, int ic) const {
  return Read<int>(
      IBQ, -1,
      [&] {
        // ic is pasted as decimal text, not bound; gen_id with 0 reads the generator's current
        // value, and a positive ic advances it by ic, a step no rollback undoes. rdb$database has
        // one row, so one value comes back.
        IBQ.Add("select gen_id( " + Name(generator) + "," + std::to_string(ic) +
                " ) from rdb$database ");
      },
      [](db::Query& q) { return q.Eof() ? -1 : q.Fields(0).AsInteger(); });
}

void TmyFibDataBase::GetBlob(db::Query& IBQ, int id, const std::string& tabela,
                             const std::string& fieldblob, std::string& s) const {
  // The optional separates a missing row or error (nullopt) from a stored empty blob, so `s` is
  // overwritten only when a row was found.
  const auto bytes = Read<std::optional<std::string>>(
      IBQ, std::nullopt,
      [&] {
        IBQ.Add("select id," + Name(fieldblob) + " from " + Name(tabela));
        IBQ.Add("Where id= :id");
        IBQ.ParamByName("id").AsInteger(id);
      },
      [](db::Query& q) -> std::optional<std::string> {
        if (q.Eof()) return std::nullopt;
        return q.Fields(1).AsBytes();
      });
  if (bytes) s = *bytes;
}

void TmyFibDataBase::UpdateBlob(db::Query& IBQ, int id, const std::string& tabela,
                                const std::string& fieldblob, const std::string& s) const {
  // Write's result is not returned, so callers cannot see whether the update succeeded.
  Write(IBQ, [&] {
    IBQ.Add("UPDATE " + Name(tabela) + " set " + Name(fieldblob) + "= :blo");
    IBQ.Add("Where id= :id");
    IBQ.ParamByName("blo").AsBlob(s);
    IBQ.ParamByName("id").AsInteger(id);
  });
}

void TmyFibDataBase::UpdateBlobRTF(db::Query& IBQ, int id, const std::string& tabela,
                                   const std::string& fieldblob,
                                   const std::vector<std::string>& aLines) const {
  std::string text;
  // Every line, the last included, ends in CR LF: {"a","b"} stores "a\r\nb\r\n", and an empty list
  // stores an empty blob.
  for (const std::string& line : aLines) text += line + "\r\n";
  UpdateBlob(IBQ, id, tabela, fieldblob, text);
}

void TmyFibDataBase::CommandSQL(db::Query& IBQ, const std::string& txt) const {
  // The text runs as given with nothing bound; like UpdateBlob, the result is not returned.
  Write(IBQ, [&] { IBQ.Add(txt); });
}

void TmyFibDataBase::CommandSQL_ID(db::Query& IBQ, const std::string& txt, int idd) const {
  Write(IBQ, [&] {
    IBQ.Add(txt);
    // Bound by position: the first marker in txt gets idd, whatever its name.
    IBQ.Params(0).AsInteger(idd);
  });
}

void TmyFibDataBase::CommandSQL_ID_ID(db::Query& IBQ, const std::string& txt, int id1,
                                      int id2) const {
  Write(IBQ, [&] {
    IBQ.Add(txt);
    // The second marker gets id2, so txt must hold at least two markers.
    IBQ.Params(0).AsInteger(id1);
    IBQ.Params(1).AsInteger(id2);
  });
}

bool TmyFibDataBase::SelectSQL(db::Query& IBQ, const std::string& txt) const {
  try {
    // On success the transaction and result stay open for the caller to read fields; the next
    // helper call on this query rolls them back.
    Begin(IBQ);
    IBQ.Add(txt);
    IBQ.ExecQuery();
    return true;
  } catch (const db::Error& e) {
    try {
      IBQ.transaction().Rollback();
    } catch (const db::Error&) {
    }
    // On the process-wide instance, Hide_error turns recording off for every caller sharing it.
    if (!Hide_error) {
      // No message box on a server: the text and the message are kept for whoever asks.
      std::lock_guard<std::mutex> lock(last_sql_mutex);
      last_sql_text = txt;
      last_sql_error = e.what();
    }
    return false;
  }
}

std::string TmyFibDataBase::SQL_SR(const std::string& s, int v, const std::string& pr) {
  // Example: SQL_SR("id = :X", 5, ":X") gives "id = 5".
  return TmyStr::MyStringReplace(s, pr, std::to_string(v));
}

bool TmyFibDataBase::fieldExists(const db::Query& ds, const std::string& fname) {
  return ds.HasField(fname);
}

// Assigns a value-initialised DisplayFormats, replacing whatever formats the data set had.
void TmyFibDataBase::DefaultsDataSet(db::DataSet& IBds) { IBds.formats = db::DisplayFormats{}; }

TmyFibDataBase& MyFibDataBase() {
  // Built on first call; the language runs this initialisation once even when threads race, and
  // the instance lives until the process ends.
  static TmyFibDataBase instance;
  return instance;
}

}  // namespace zentavo
