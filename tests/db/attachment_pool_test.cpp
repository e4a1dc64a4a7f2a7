// Warm attachments: reuse, bounds, idle close, a clean hand-over after a failed statement, the pool
// turned off, and an attachment lost to a database shutdown on a Firebird server.
#include "db/attachment_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/db_temp.h"

namespace zentavo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The server's own number for the attachment a database is on.
int ConnectionId(db::Database& db) {
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select current_connection from rdb$database");
  q.ExecQuery();
  return q.Fields(0).AsInteger();
}

class AttachmentPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "pool.fdb";
    test::CreateEmptyDatabase(file_);
    db::Database db(test::EmbeddedParams());
    db.SetDatabaseName(file_);
    db.Connect();
    db.ExecuteImmediate("create table t (id integer not null primary key, name varchar(20))");
  }

  std::unique_ptr<db::Database> Pooled() {
    auto db = std::make_unique<db::Database>(test::EmbeddedParams());
    db->SetDatabaseName(file_);
    db->SetPool(&pool_);
    db->Connect();
    return db;
  }

  TempDir dir_;
  std::string file_;
  db::AttachmentPool pool_;
};

TEST_F(AttachmentPoolTest, OneAttachmentServesOneRequestAfterAnother) {
  pool_.Configure(4, 60s);
  const int first = ConnectionId(*Pooled());  // the temporary disconnects as the line ends
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ConnectionId(*Pooled()), first);
  EXPECT_EQ(pool_.IdleCount(), 1u);
}

TEST_F(AttachmentPoolTest, KeepsAtMostItsSizeAndClosesIdleOnes) {
  pool_.Configure(2, 60s);
  std::vector<std::unique_ptr<db::Database>> open;
  for (int i = 0; i < 3; ++i) open.push_back(Pooled());
  open.clear();
  EXPECT_EQ(pool_.IdleCount(), 2u);

  pool_.CloseIdle(db::AttachmentPool::Clock::now() + 30s);
  EXPECT_EQ(pool_.IdleCount(), 2u);
  pool_.CloseIdle(db::AttachmentPool::Clock::now() + 61s);
  EXPECT_EQ(pool_.IdleCount(), 0u);

  // A smaller size applies to the idle ones at once.
  for (int i = 0; i < 2; ++i) open.push_back(Pooled());
  open.clear();
  pool_.Configure(1, 60s);
  EXPECT_EQ(pool_.IdleCount(), 1u);
}

TEST_F(AttachmentPoolTest, TurnedOffEveryRequestAttachesAfresh) {
  pool_.Configure(0, 60s);
  const int first = ConnectionId(*Pooled());
  EXPECT_NE(ConnectionId(*Pooled()), first);
  EXPECT_EQ(pool_.IdleCount(), 0u);
}

TEST_F(AttachmentPoolTest, WhatARequestLeftOpenIsRolledBackBeforeTheNextOneTakesOver) {
  pool_.Configure(1, 60s);
  int id = 0;
  {
    auto db = Pooled();
    id = ConnectionId(*db);
    db::Transaction tr(*db);
    db::Query q(*db, tr);
    q.SetSQL("insert into t (id, name) values (1, 'left open')");
    q.ExecQuery();
    q.SetSQL("insert into t (id, name) values (1, 'duplicate key')");
    EXPECT_THROW(q.ExecQuery(), db::Error);
    // No commit: the request ends here.
  }
  auto db = Pooled();
  EXPECT_EQ(ConnectionId(*db), id);
  db::Transaction tr(*db);
  db::Query q(*db, tr);
  q.SetSQL("select count(*) from t");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 0);
  // The kept statements of the attachment serve the next request.
  q.SetSQL("insert into t (id, name) values (1, 'clean')");
  q.ExecQuery();
  tr.Commit();
}

TEST_F(AttachmentPoolTest, PreparedStatementsAreKeptWithTheAttachment) {
  pool_.Configure(1, 60s);
  auto statements = [](db::Database& db) {
    db::Transaction tr(db);
    db::Query q(db, tr);
    q.SetSQL("select count(*) from mon$statements where mon$attachment_id = current_connection");
    q.ExecQuery();
    return q.Fields(0).AsInteger();
  };
  {
    auto db = Pooled();
    db::Transaction tr(*db);
    db::Query q(*db, tr);
    q.SetSQL("select name from t where id = :id");
    q.ParamByName("id").AsInteger(1);
    q.ExecQuery();
  }
  auto db = Pooled();
  const int kept = statements(*db);
  {
    db::Transaction tr(*db);
    db::Query q(*db, tr);
    q.SetSQL("select name from t where id = :id");  // the same text: no new statement
    q.ParamByName("id").AsInteger(2);
    q.ExecQuery();
    EXPECT_TRUE(q.Eof());
  }
  EXPECT_EQ(statements(*db), kept);
}

// Reads borrow the attachment's standing read-only transaction: no transaction start per read
// (each writes the database header), what others commit meanwhile is seen, the open transaction
// holds back no garbage collection, and a failed statement has the next read start a fresh one.
TEST_F(AttachmentPoolTest, ReadsShareTheAttachmentsStandingReadTransaction) {
  pool_.Configure(1, 60s);
  auto read = [&](std::string_view sql) {
    auto db = Pooled();
    db::Transaction tr(*db);
    tr.SetReadOnly(true);
    db::Query q(*db, tr);
    q.SetSQL(sql);
    q.ExecQuery();
    const int64_t value = q.Fields(0).AsInt64();
    tr.Commit();
    return value;
  };
  auto write = [&](std::string_view sql) {
    db::Database db(test::EmbeddedParams());
    db.SetDatabaseName(file_);
    db.Connect();
    db::Transaction tr(db);
    db::Query q(db, tr);
    q.SetSQL(sql);
    q.ExecQuery();
    tr.Commit();
  };

  const int64_t standing = read("select current_transaction from rdb$database");
  write("insert into t (id, name) values (1, 'one')");
  EXPECT_EQ(read("select current_transaction from rdb$database"), standing);
  EXPECT_EQ(read("select count(*) from t"), 1);
  write("insert into t (id, name) values (2, 'two')");
  EXPECT_EQ(read("select count(*) from t"), 2);
  EXPECT_GT(read("select mon$oldest_active from mon$database"), standing);

  {
    auto db = Pooled();
    db::Transaction tr(*db);
    tr.SetReadOnly(true);
    db::Query q(*db, tr);
    q.SetSQL("insert into t (id, name) values (3, 'three')");
    EXPECT_THROW(q.ExecQuery(), db::Error);
  }
  const int64_t renewed = read("select current_transaction from rdb$database");
  EXPECT_GT(renewed, standing);
  EXPECT_EQ(read("select count(*) from t"), 2);
  EXPECT_EQ(read("select current_transaction from rdb$database"), renewed);
  EXPECT_EQ(pool_.IdleCount(), 1u);

  // Two readers on one attachment: the one that failed leaves the standing transaction to the
  // other, whose open cursor goes on.
  auto db = Pooled();
  db::Transaction first(*db), second(*db);
  first.SetReadOnly(true);
  second.SetReadOnly(true);
  db::Query failing(*db, first), reading(*db, second);
  reading.SetSQL("select id from t order by id");
  reading.ExecQuery();
  failing.SetSQL("insert into t (id, name) values (3, 'three')");
  EXPECT_THROW(failing.ExecQuery(), db::Error);
  first.Rollback();
  EXPECT_EQ(reading.Fields(0).AsInteger(), 1);
  reading.Next();
  EXPECT_EQ(reading.Fields(0).AsInteger(), 2);
  second.Commit();
}

// The product's deployment: a Firebird server, where an administrator can shut a database down
// under the server's attachments.
class AttachmentPoolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* host = std::getenv("ZEN_FB_SERVER");
    const char* password = std::getenv("ZEN_FB_PASSWORD");
    if (!host || !password) GTEST_SKIP() << "no Firebird server in this run";
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    password_ = password;
    name_ = std::string(host) + ":" + (dir_ / "pool.fdb");
    db::Database db(Params());
    db.SetDatabaseName(name_);
    db.CreateDatabase();
  }
  db::ConnectParams Params() const { return {"SYSDBA", password_, "UTF8"}; }
  std::unique_ptr<db::Database> Pooled() {
    auto db = std::make_unique<db::Database>(Params());
    db->SetDatabaseName(name_);
    db->SetPool(&pool_);
    db->Connect();
    return db;
  }
  void Gfix(const std::string& args) {
    const std::string cmd = "gfix -user SYSDBA -password '" + password_ + "' " + args + " " + name_;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  TempDir dir_;
  std::string password_, name_;
  db::AttachmentPool pool_;
};

TEST_F(AttachmentPoolServerTest, AnAttachmentLostToAShutdownIsDroppedNotReused) {
  pool_.Configure(4, 60s);
  {
    std::vector<std::unique_ptr<db::Database>> two;
    two.push_back(Pooled());
    two.push_back(Pooled());
    for (auto& db : two) ConnectionId(*db);
  }
  ASSERT_EQ(pool_.IdleCount(), 2u);

  // The shutdown succeeds although the server holds idle attachments.
  Gfix("-shut full -force 0");
  Gfix("-online");

  // A warm attachment is not asked when taken: the next request's first statement finds it cut,
  // reported as lost before anything was sent (so its command may run again), and the pool drops
  // it with the other idle one; the run again gets a fresh attachment.
  try {
    ConnectionId(*Pooled());
    FAIL() << "a shut down attachment answered";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.connection_lost()) << e.what();
    EXPECT_TRUE(e.nothing_sent()) << e.what();
  }
  EXPECT_EQ(pool_.IdleCount(), 0u);
  const int fresh = ConnectionId(*Pooled());
  EXPECT_GT(fresh, 0);
  EXPECT_EQ(pool_.IdleCount(), 1u);
  const auto stats = pool_.Stats();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].lost, 2u);
  EXPECT_EQ(stats[0].in_use, 0u);

  // One cut while in use fails at the connection level and is not given back.
  auto in_use = Pooled();
  Gfix("-shut full -force 0");
  Gfix("-online");
  try {
    ConnectionId(*in_use);
    FAIL() << "a shut down attachment answered";
  } catch (const db::Error& e) {
    EXPECT_TRUE(e.connection_lost()) << e.what();
  }
  EXPECT_TRUE(in_use->Lost());
  in_use.reset();
  EXPECT_EQ(pool_.IdleCount(), 0u);
  EXPECT_NE(ConnectionId(*Pooled()), fresh);
}

TEST_F(AttachmentPoolServerTest, OrdinaryErrorsAreNotConnectionErrors) {
  pool_.Configure(1, 60s);
  {
    auto db = Pooled();
    db::Transaction tr(*db);
    db::Query q(*db, tr);
    q.SetSQL("select * from no_such_table");
    try {
      q.ExecQuery();
      FAIL();
    } catch (const db::Error& e) {
      EXPECT_FALSE(e.connection_lost()) << e.what();
    }
    EXPECT_FALSE(db->Lost());
  }
  EXPECT_EQ(pool_.IdleCount(), 1u);
}

}  // namespace
}  // namespace zentavo
