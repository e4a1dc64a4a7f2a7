// A program that dies between the two phases of a commit over two databases, as a server killed at
// the worst moment would: it inserts a row into table t of each and commits over both, but exits
// at once at the given step of the commit (after both parts are prepared, or after the first one
// has committed too), without committing the rest, rolling back or detaching. Used by the
// spanning-transaction and limbo recovery tests.
//   prepare_and_die FIRST SECOND NAME [prepared|decisive_committed] [USER PASSWORD]
// The databases are local files of the embedded engine, or "host:/path" with USER and PASSWORD.
#include <cstdio>
#include <cstring>
#include <exception>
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
