// The one-statement helpers on a real embedded database.
#include "framework/my_fib_database.h"

#include <gtest/gtest.h>

#include "support/db_temp.h"

namespace zentavo {
namespace {

// Fixture that shares one embedded database file across the suite and gives each test its own
// connection, transaction and query on it.
class HelperTest : public ::testing::Test {
 protected:
  // Runs once before the first test: creates the temporary folder, an empty database and the items
  // table through a local connection that is closed when it goes out of scope.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    file_ = *dir_ / "helpers.fdb";
    test::CreateEmptyDatabase(file_);
    db::Database db(test::EmbeddedParams());
    db.SetDatabaseName(file_);
    db.Connect();
    db.ExecuteImmediate("create table items (id integer not null primary key, name varchar(60),"
                        " flag integer, stamp timestamp, photo blob sub_type binary)");
  }
  // Pairs with the new in SetUpTestSuite; dir_ is static, so it outlives every test of the suite.
  static void TearDownTestSuite() { delete dir_; }

  // Each test reconnects and empties items, so no test depends on rows left by another or on the
  // order the tests run in.
  void SetUp() override {
    db_.SetParams(test::EmbeddedParams());
    db_.SetDatabaseName(file_);
    db_.Connect();
    db_.ExecuteImmediate("delete from items");
  }

  static test::TempDir* dir_;
  static std::string file_;
  // Declaration order matters: tr_ takes db_ and q_ takes both by reference, so db_ must be built
  // first.
  db::Database db_;
  db::Transaction tr_{db_};
  db::Query q_{db_, tr_};
  const TmyFibDataBase& h_ = MyFibDataBase();
};
test::TempDir* HelperTest::dir_ = nullptr;
std::string HelperTest::file_;

// The result is the largest id, not the last inserted: after 7 then 3 it is still 7.
TEST_F(HelperTest, MaxIdOfAnEmptyTableIsZero) {
  EXPECT_EQ(h_.GetMaxId(q_, "items"), 0);
  db_.ExecuteImmediate("insert into items (id) values (7)");
  db_.ExecuteImmediate("insert into items (id) values (3)");
  EXPECT_EQ(h_.GetMaxId(q_, "items"), 7);
}

TEST_F(HelperTest, UpdateStringBindsTheTextAndToleratesAMissingKey) {
  db_.ExecuteImmediate("insert into items (id, name) values (1, 'old')");
  // Quotes, a semicolon and a comment marker; the exact round trip at 54 shows the text reaches
  // the column as a value and is not parsed as part of the statement.
  const std::string tricky = "O'Brien \"quoted\"; drop table items; --";
  EXPECT_TRUE(h_.UpdateString(q_, 1, tricky, "items", "name"));
  EXPECT_EQ(h_.GetString(q_, 1, "items", "name"), tricky);
  // True means the statement ran, not that a row changed: id 99 matches nothing.
  EXPECT_TRUE(h_.UpdateString(q_, 99, "nothing", "items", "name"));  // no row, no error
  // A failing statement is reported as false here, whereas GetStrOnID at 71 lets db::Error escape.
  EXPECT_FALSE(h_.UpdateString(q_, 1, "x", "items", "no_such_column"));
}

// Each helper has its own "not found" value: GetInteger gives -1, FindID 0, GetString an empty
// string.
TEST_F(HelperTest, MissingRowsGiveEachHelpersOwnValue) {
  db_.ExecuteImmediate("insert into items (id, name, flag) values (1, 'a', 5)");
  EXPECT_EQ(h_.GetInteger(q_, 1, "items", "flag"), 5);
  EXPECT_EQ(h_.GetInteger(q_, 2, "items", "flag"), -1);
  EXPECT_EQ(h_.FindID(q_, "a", "items", "name"), 1);
  EXPECT_EQ(h_.FindID(q_, "b", "items", "name"), 0);
  // FindID tells a failed statement (-1) apart from a missing row (0).
  EXPECT_EQ(h_.FindID(q_, "b", "items", "no_such_column"), -1);
  EXPECT_EQ(h_.GetString(q_, 2, "items", "name"), "");
  EXPECT_TRUE(h_.IsIDinTable(q_, 1, "items"));
  EXPECT_FALSE(h_.IsIDinTable(q_, 2, "items"));
  EXPECT_TRUE(h_.IsTxtInTable(q_, "items", "a", "name"));
  EXPECT_EQ(h_.AllRecordInTable(q_, "items"), 1);
  EXPECT_THROW(h_.GetStrOnID(q_, 1, "no_such_column", "items"), db::Error);
}

// Any nonzero value counts as set: 5 becomes 0 and 0 becomes 1; a missing id 3 gives false.
TEST_F(HelperTest, InverseValueFlipsAFlag) {
  db_.ExecuteImmediate("insert into items (id, flag) values (1, 5)");
  db_.ExecuteImmediate("insert into items (id, flag) values (2, 0)");
  EXPECT_TRUE(h_.InverseValue(q_, 1, "items", "flag"));
  EXPECT_TRUE(h_.InverseValue(q_, 2, "items", "flag"));
  EXPECT_FALSE(h_.InverseValue(q_, 3, "items", "flag"));
  EXPECT_EQ(h_.GetInteger(q_, 1, "items", "flag"), 0);
  EXPECT_EQ(h_.GetInteger(q_, 2, "items", "flag"), 1);
}

// A read leaves tr_ open and the next write on the same query commits it.
TEST_F(HelperTest, AReadThenAWriteOnTheSameQuery) {
  db_.ExecuteImmediate("insert into items (id, flag) values (1, 1)");
  EXPECT_EQ(h_.GetInteger(q_, 1, "items", "flag"), 1);
  EXPECT_TRUE(tr_.Active());  // the read leaves its transaction open
  EXPECT_TRUE(h_.UpdateInt(q_, 1, "items", "flag", 2));
  EXPECT_FALSE(tr_.Active());
  // A second connection sees the committed write.
  db::Database other(test::EmbeddedParams());
  other.SetDatabaseName(file_);
  other.Connect();
  db::Transaction tr(other);
  db::Query q(other, tr);
  EXPECT_EQ(MyFibDataBase().GetInteger(q, 1, "items", "flag"), 2);
}

TEST_F(HelperTest, TimesBlobsAndInserts) {
  EXPECT_TRUE(h_.InsertIntegerAndInteger(q_, 4, 9, "items", "id", "flag"));
  EXPECT_TRUE(h_.UpdateTime(q_, 4, "items", "stamp", 45000.25));
  EXPECT_DOUBLE_EQ(h_.GetDateTime(q_, 4, "items", "stamp"), 45000.25);
  // Built with an explicit length so the NUL byte is kept; the blob must come back byte for byte.
  const std::string bytes("\0\1\2\xFF", 4);
  h_.UpdateBlob(q_, 4, "items", "photo", bytes);
  // Preset so the test can tell whether GetBlob wrote to the output.
  std::string back = "unchanged";
  h_.GetBlob(q_, 4, "items", "photo", back);
  EXPECT_EQ(back, bytes);
  back = "unchanged";
  // With an unknown column GetBlob leaves the output as it was.
  h_.GetBlob(q_, 4, "items", "no_such_column", back);
  EXPECT_EQ(back, "unchanged");
  EXPECT_TRUE(h_.DeleteRecords(q_, 4, "items"));
  EXPECT_FALSE(h_.IsIDinTable(q_, 4, "items"));
}

// Names that are not plain identifiers throw std::invalid_argument rather than failing as a
// statement.
TEST_F(HelperTest, NamesThatAreNotIdentifiersAreRefused) {
  EXPECT_THROW(h_.UpdateString(q_, 1, "x", "items; drop table items", "name"), std::invalid_argument);
  EXPECT_THROW(h_.GetMaxId(q_, "items where 1=1"), std::invalid_argument);
}

TEST(HelperText, ReplacesAndConverts) {
  // The placeholder match ignores case: ":ID" and ":id" both become 42.
  EXPECT_EQ(TmyFibDataBase::SQL_SR("select * from t where id = :ID or x = :id", 42, ":id"),
            "select * from t where id = 42 or x = 42");
  EXPECT_EQ(TmyFibDataBase::SQLBool(true), 1);
  // Any nonzero integer, including -3, maps to true.
  EXPECT_FALSE(TmyFibDataBase::SQLBool(0));
  EXPECT_TRUE(TmyFibDataBase::SQLBool(-3));
}

}  // namespace
}  // namespace zentavo
