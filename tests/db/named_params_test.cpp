/*
 * Checks ParseNamedParameters against a table of SQL texts. Each :name marker outside quoted
 * strings, quoted identifiers, line and block comments and q'{...}' literals becomes ?. Names are
 * upper-cased and kept once, in first-seen order. positions gives each marker's index into names,
 * and every positional ? gets an empty name of its own.
 */
#include "db/named_params.h"

#include <gtest/gtest.h>

namespace zentavo::db {
namespace {

struct Case {
  const char* sql;
  const char* text;
  std::vector<std::string> names;
  std::vector<size_t> positions;
};

TEST(NamedParameters, RewritesMarkersOutsideLiteralsAndComments) {
  const Case cases[] = {
      {"select * from ev where id = :id", "select * from ev where id = ?", {"ID"}, {0}},
      {"update t set a = :A, b = :b where a = :a", "update t set a = ?, b = ? where a = ?",
       {"A", "B"}, {0, 1, 0}},
      {"select ':x', \"a:b\" from t where c = :c", "select ':x', \"a:b\" from t where c = ?",
       {"C"}, {0}},
      {"select 'it''s :no' from t where d = :d", "select 'it''s :no' from t where d = ?", {"D"}, {0}},
      {"select 1 -- :comment\n from t where e=:e", "select 1 -- :comment\n from t where e=?", {"E"}, {0}},
      {"select /* :c1 \n :c2 */ f from t where f=:f_1$", "select /* :c1 \n :c2 */ f from t where f=?",
       {"F_1$"}, {0}},
      {"select q'{:not}' from t where g = :g", "select q'{:not}' from t where g = ?", {"G"}, {0}},
      {"insert into t values (?, :a, ?)", "insert into t values (?, ?, ?)", {"", "A", ""}, {0, 1, 2}},
      {"select a:: from t", "select a:: from t", {}, {}},
      {"select 'unterminated :x", "select 'unterminated :x", {}, {}},
      {"", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The last cases show three edge cases: a:: is no marker, an unterminated literal leaves the
    // rest of the text as it is, and empty input gives empty results.
    const ParsedStatement p = ParseNamedParameters(c.sql);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.names, c.names);
    EXPECT_EQ(p.positions, c.positions);
  }
}

}  // namespace
}  // namespace zentavo::db
