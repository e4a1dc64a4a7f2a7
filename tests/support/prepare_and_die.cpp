// A program that dies between the two phases of a commit over two databases, as a server killed at
// the worst moment would: it inserts a row into table t of each and commits over both, but exits
// at once at the given step of the commit (after both parts are prepared, or after the first one
// has committed too), without committing the rest, rolling back or detaching. Used by the
// spanning-transaction and limbo recovery tests.
//   prepare_and_die FIRST SECOND NAME [prepared|decisive_committed] [USER PASSWORD]
// With the step "undescribed" or "undescribed_recorded" it leaves instead what a crash during the
// second part's own commit leaves: that part alone, prepared without a description, and (only in
// the second form) its commit record in FIRST, which must keep them.
// The databases are local files of the embedded engine, or "host:/path" with USER and PASSWORD.
#include <cstdio>
#include <cstring>
#include <exception>
#include <firebird/Interface.h>
#include <unistd.h>

#include "db/firebird.h"

int main(int argc, char** argv) {
  using namespace zentavo::db;
  if (argc != 4 && argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: prepare_and_die FIRST SECOND NAME [prepared|decisive_committed] [USER PASSWORD]\n");
    return 2;
  }
  const bool after_first = argc > 4 && std::strcmp(argv[4], "decisive_committed") == 0;
  const ConnectParams params = argc == 7 ? ConnectParams{argv[5], argv[6], "UTF8"} : ConnectParams{"SYSDBA", "embedded", "UTF8"};
  try {
    Database first(params);
    Database second(params);
    first.SetDatabaseName(argv[1]);
    second.SetDatabaseName(argv[2]);
    first.Connect();
    second.Connect();
    if (argc > 4 && std::strncmp(argv[4], "undescribed", 11) == 0) {
      Transaction part(second);
      part.StartTransaction();
      int64_t id = 0;
      {
        Query q(second, part);
        q.SetSQL("insert into t (name) values (:name) returning current_transaction");
        q.ParamByName("name").AsString(argv[3]);
        q.ExecQuery();
        id = q.Fields(0).AsInt64();
      }
      if (std::strcmp(argv[4], "undescribed_recorded") == 0) {
        Transaction record(first);
        record.StartTransaction();
        {
          const Attachment::ServerFile file = second.File();
          Query q(first, record);
          q.SetSQL(std::string("insert into ") + kCommitRecordTable +
                   " (PART_HOST, PART_PATH, PART_ID) values (:host, :path, :id)");
          q.ParamByName("host").AsString(file.host);
          q.ParamByName("path").AsString(file.path);
          q.ParamByName("id").AsInteger(id);
          q.ExecQuery();
        }
        record.Commit();
      }
      Firebird::ThrowStatusWrapper status(Firebird::fb_get_master_interface()->getStatus());
      part.handle()->prepare(&status, 0, nullptr);
      std::fflush(nullptr);
      _exit(0);
    }
    Transaction tr({first, second});
    for (Database* db : {&first, &second}) {
      Query q(*db, tr);
      q.SetSQL("insert into t (name) values (:name)");
      q.ParamByName("name").AsString(argv[3]);
      q.ExecQuery();
    }
    const Transaction::CommitStep last = after_first ? Transaction::CommitStep::decisive_committed
                                                     : Transaction::CommitStep::prepared;
    Transaction::SetCommitStepHook([last](Transaction::CommitStep step) {
      if (step != last) return;
      std::fflush(nullptr);
      _exit(0);
    });
    tr.Commit();
    std::fprintf(stderr, "the commit went through\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
