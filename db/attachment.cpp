#include "db/attachment.h"

#include <iterator>

#include "db/fb_client.h"

namespace zentavo::db {

using namespace Firebird;
using client::Call;
using client::EndQuietly;
using client::Quietly;
using client::TransactionParameters;

namespace {
constexpr size_t kKeptStatements = 64;  // more than the fixed statements of all commands together
}

Attachment::~Attachment() {
  for (auto& [text, st] : kept_) EndQuietly(st, [](IStatement* stmt, ThrowStatusWrapper* s) { stmt->free(s); });
  DropReadTransaction();  // a detach with a transaction open would fail
  bool detached = false;
  Quietly([&](ThrowStatusWrapper* s) {
    handle_->detach(s);
    detached = true;
  });
  // The engine keeps a prepared transaction in limbo when its attachment goes; releasing the
  // interface before that would roll it back on a server. After a failed detach the connection is
  // closed first, so that nothing of the release reaches the server.
  if (!detached && !prepared_.empty())
    Quietly([&](ThrowStatusWrapper* s) { handle_->cancelOperation(s, fb_cancel_abort); });
  for (ITransaction* t : prepared_) t->release();
  if (!detached) handle_->release();
}

void Attachment::KeepPrepared(ITransaction* transaction) noexcept { prepared_.push_back(transaction); }

std::optional<Error> Attachment::Ping() {
  try {
    Call([&](ThrowStatusWrapper* s) { handle_->ping(s); });
    return std::nullopt;
  } catch (const Error& e) {
    return e;
  }
}

ITransaction* Attachment::ReadTransaction() {
  if (!read_transaction_) {
    const std::vector<unsigned char> tpb = TransactionParameters(true, 0);
    read_transaction_ = Call([&](ThrowStatusWrapper* s) {
      return handle_->startTransaction(s, static_cast<unsigned>(tpb.size()), tpb.data());
    });
  }
  return read_transaction_;
}

void Attachment::DropReadTransaction() noexcept {
  if (!read_transaction_) return;
  EndQuietly(std::exchange(read_transaction_, nullptr),
             [](ITransaction* tr, ThrowStatusWrapper* s) { tr->rollback(s); });
}

const Attachment::ServerFile& Attachment::File() {
  if (!file_.path.empty()) return file_;
  // The database's identity: a count, then the file as the server expanded it, the server's host,
  // and a host for each remote hop after it; each a length byte and its bytes.
  static const unsigned char kItems[] = {isc_info_db_id, isc_info_end};
  unsigned char info[1024] = {};
  Call([&](ThrowStatusWrapper* s) { handle_->getInfo(s, sizeof kItems, kItems, sizeof info, info); });
  if (info[0] != isc_info_db_id) throw Error("the database did not tell its file");
  const unsigned char* p = info + 3;
  const unsigned char* const end = info + sizeof info;
  const unsigned count = *p++;
  std::string items[2];
  for (unsigned i = 0; i < count && i < 2 && p < end && p + 1 + *p <= end; ++i) {
    items[i].assign(reinterpret_cast<const char*>(p + 1), *p);
    p += 1 + *p;
  }
  file_ = {items[1], items[0]};
  return file_;
}

IStatement* Attachment::TakeStatement(const std::string& text) {
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->first != text) continue;
    IStatement* st = it->second;
    kept_.erase(std::next(it).base());
    return st;
  }
  return nullptr;
}

void Attachment::KeepStatement(std::string text, IStatement* statement) noexcept {
  if (kept_.size() >= kKeptStatements) {
    EndQuietly(kept_.front().second, [](IStatement* stmt, ThrowStatusWrapper* s) { stmt->free(s); });
    kept_.erase(kept_.begin());
  }
  kept_.emplace_back(std::move(text), statement);
}

}  // namespace zentavo::db
