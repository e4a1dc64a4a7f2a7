// A program that dies between the two phases of a commit over two databases, as a server killed at
// the worst moment would: it inserts a row into table t of each, prepares both parts and exits at
// once, without committing, rolling back or detaching. Used by the spanning-transaction test.
//   prepare_and_die FIRST_FILE SECOND_FILE NAME
#include <cstdio>
#include <exception>
#include <unistd.h>

#include "db/firebird.h"

int main(int argc, char** argv) {
  using namespace zentavo::db;
  if (argc != 4) {
    std::fprintf(stderr, "usage: prepare_and_die FIRST_FILE SECOND_FILE NAME\n");
    return 2;
  }
  try {
    Database first(ConnectParams{"SYSDBA", "embedded", "UTF8"});
    Database second(ConnectParams{"SYSDBA", "embedded", "UTF8"});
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
    tr.Prepare();
    std::fflush(nullptr);
    _exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
