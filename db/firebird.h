// The database layer over the Firebird client library (OO API), one header for all of it.
//
// Four objects, as every command of the server uses them, each in a file of its own:
//   Database     one attachment: user, password, character set, dialect 3 (db/database.h, over
//                db/attachment.h);
//   Transaction  read-write, read committed with record versions; a row that another transaction
//                holds is waited for as long as the transaction's lock time-out says (the request
//                transactions wait the configured [sql] lock_timeout; one with no time-out fails at
//                once); it may span several databases, and then commits in two phases of its own,
//                so that either every one of them keeps its changes or none does (see Commit and
//                db/limbo_recovery.h); a read-only one borrows its attachment's standing read
//                transaction (db/transaction.h);
//   Query        one statement with ":name" parameters, run in one transaction; a select leaves a
//                forward-only cursor whose current row is read by column name or position;
//   DataSet      a query that also carries display formats (both db/query.h).
// No caller ever sees a status vector or a raw interface pointer. Every failure of the client
// library is raised as db::Error (db/db_error.h) whose message is Firebird's own formatted status
// text.
//
// Ownership: a Transaction and a Query never outlive a Database they were made on, and a Query
// never outlives its Transaction: make them in that order and free them in the reverse one. A
// build with the check on stops at a breach (see OwnershipViolation). Every object releases what
// it holds on every path; disconnecting a database first rolls back its open transactions and
// frees the statements of its queries, which work again after the next Connect.
//
// Values cross this boundary in the program's own forms: whole numbers, doubles, UTF-8 text, byte
// strings for blobs, and date-times as day-count doubles (days since 1899-12-30, 0 = not set).
// NULL reads as 0, the empty text or the zero time.
#pragma once

#include "db/attachment.h"
#include "db/database.h"
#include "db/db_error.h"
#include "db/query.h"
#include "db/transaction.h"
