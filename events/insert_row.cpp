/*
 * Builds and runs a single-row insert from a list of column names and values. Each value binds
 * itself to its positional parameter through SqlValue::BindTo, and a catalogue query decides
 * whether the statement returns a key.
 */
#include "events/insert_row.h"

namespace zentavo {

void SqlValue::BindTo(db::Param& param) const {
  struct Binder {
    db::Param& p;
    void operator()(std::monostate) const { p.Clear(); }
    void operator()(int64_t v) const { p.AsInteger(v); }
    void operator()(double v) const { p.AsFloat(v); }
    void operator()(const std::string& v) const { p.AsString(v); }
    void operator()(const SqlTime& v) const { p.AsDateTime(v.day_count); }
    void operator()(const SqlBlob& v) const { p.AsBlob(v.bytes); }
  };
  // The visitor picks the setter that matches the held alternative; a value built from nullptr
  // clears the parameter.
  std::visit(Binder{param}, value_);
}

namespace {

bool TableHasId(db::Transaction& tr, std::string_view table) {
  db::Query q(tr.database(), tr);
  q.Add("select 1 from rdb$relation_fields");
  // upper(:t) lets a lower-case table name match the catalogue, which stores unquoted names in
  // upper case.
  q.Add("where rdb$relation_name = upper(:t) and rdb$field_name = 'ID'");
  q.ParamByName("t").AsString(std::string(table));
  q.ExecQuery();
  return !q.Eof();
}

}  // namespace

int InsertRow(db::Transaction& tr, std::string_view table, std::initializer_list<SqlColumn> columns) {
  std::string names, markers;
  int n = 0;
  for (const SqlColumn& c : columns) {
    if (n) {
      names += ", ";
      markers += ", ";
    }
    names += c.name;
    // The markers are numbered in column order (:p0, :p1, ...) and are bound below by that same
    // position.
    markers += ":p" + std::to_string(n++);
  }
  const bool has_id = TableHasId(tr, table);
  db::Query q(tr.database(), tr);
  // An empty column list gives "insert into T default values", so every column takes its default.
  if (n == 0) {
    q.Add("insert into " + std::string(table) + " default values");
  } else {
    q.Add("insert into " + std::string(table) + " (" + names + ")");
    q.Add("values (" + markers + ")");
  }
  if (has_id) q.Add("returning id");
  n = 0;
  for (const SqlColumn& c : columns) c.value.BindTo(q.Params(n++));
  q.ExecQuery();
  return has_id && !q.Eof() ? q.Fields(0).AsInteger() : 0;
}

int InsertRow(db::Database& db, std::string_view table, std::initializer_list<SqlColumn> columns) {
  db::Transaction tr(db);
  tr.StartTransaction();
  const int id = InsertRow(tr, table, columns);
  tr.Commit();
  return id;
}

}  // namespace zentavo
