/*
 * Lists a database's limbo transactions and commits or rolls back one of them through a Firebird
 * service manager. Each public function opens its own ServiceConnection to the manager named by
 * the database's host part, starts one repair action with StartRepair, then calls Drain to pull
 * that action's output until the service has nothing left. The connection detaches when it goes
 * out of scope. For a listing, ParseListing walks the drained bytes with ListingReader and turns
 * them into LimboTransaction records, each with its parts, their states and the engine's advice.
 */
#include "db/limbo_service.h"

#include <ibase.h>
#include <firebird/Interface.h>

#include "db/fb_client.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zentavo::db {

using namespace Firebird;
using client::Call;
using client::Master;

namespace {

// Where the host of a server's name ends (its ':'), or npos for a local path.
size_t HostEnd(std::string_view database) {
  // A name starting with '/' or '.', or an empty one, is a local path: "/srv/a.fdb" gives npos,
  // while "srv:/data/a.fdb" gives 3.
  if (database.empty() || database[0] == '/' || database[0] == '.') return std::string_view::npos;
  // For "[::1]:/db" the ']' is at 4 and the ':' after it at 5. Without a ']', or without a ':'
  // after it, the result is npos and the name is taken as local.
  if (database[0] == '[') {  // an IPv6 address
    const size_t close = database.find(']');
    return close == std::string_view::npos ? close : database.find(':', close);
  }
  // In "host/port:/path" the ':' follows the port, so "/port" stays in the host part and reaches
  // the service manager name.
  return database.find(':');
}

// A connection to a service manager, detached when it goes.
class ServiceConnection {
 public:
  ServiceConnection(std::string_view database, const ConnectParams& params) {
    const std::string name = ServiceManagerName(database);
    // Call raises db::Error on a failed status. The two guard structs dispose the builder and
    // release the provider on every path, including a throw. The IService returned is held in
    // service_ until the destructor.
    service_ = Call([&](ThrowStatusWrapper* s) {
      IXpbBuilder* spb = Master()->getUtilInterface()->getXpbBuilder(s, IXpbBuilder::SPB_ATTACH, nullptr, 0);
      struct Dispose {
        IXpbBuilder* b;
        ~Dispose() { b->dispose(); }
      } guard{spb};
      spb->insertString(s, isc_spb_user_name, params.user.c_str());
      spb->insertString(s, isc_spb_password, params.password.c_str());
      // A time-out of zero or less is not sent, so the client library's default applies.
      if (params.connect_timeout > 0) spb->insertInt(s, isc_spb_connect_timeout, params.connect_timeout);
      IProvider* prov = Master()->getDispatcher();
      struct Release {
        IProvider* p;
        ~Release() { p->release(); }
      } release{prov};
      return prov->attachServiceManager(s, name.c_str(), spb->getBufferLength(s), spb->getBuffer(s));
    });
  }
  // The destructor never throws: if detach fails, the interface is released instead so it is not
  // kept.
  ~ServiceConnection() {
    try {
      Call([&](ThrowStatusWrapper* s) { service_->detach(s); });
    } catch (...) {
      service_->release();
    }
  }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // Starts the repair action on `database` with the items `add` puts in.
  template <typename F>
  void StartRepair(std::string_view database, F&& add) {
    // The service wants the path as its own server sees it, without the host prefix.
    const std::string path = ServicePath(database);
    Call([&](ThrowStatusWrapper* s) {
      IXpbBuilder* spb = Master()->getUtilInterface()->getXpbBuilder(s, IXpbBuilder::SPB_START, nullptr, 0);
      struct Dispose {
        IXpbBuilder* b;
        ~Dispose() { b->dispose(); }
      } guard{spb};
      spb->insertTag(s, isc_action_svc_repair);
      spb->insertString(s, isc_spb_dbname, path.c_str());
      // The action's own items follow the database name in the same buffer.
      add(spb, s);
      service_->start(s, spb->getBufferLength(s), spb->getBuffer(s));
    });
  }

  // Asks for `item` until the service has nothing more of it, and returns the bytes of all its
  // answers. A failure of the action is raised here.
  std::string Drain(unsigned char item) {
    std::string data;
    // An item's answer carries a two-byte length, so one answer is at most 65535 bytes.
    std::vector<unsigned char> buffer(65535);
    const unsigned char items[] = {item};
    // Bounded: a service that keeps answering "not ready" is given up on.
    for (int round = 0; round < 10000; ++round) {
      Call([&](ThrowStatusWrapper* s) {
        service_->query(s, 0, nullptr, sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
      });
      size_t got = 0;
      bool more = false;
      const unsigned char* p = buffer.data();
      const unsigned char* const end = p + buffer.size();
      // Truncated, not ready and time-out are single bytes with no length. They only mark that
      // another query is needed.
      while (p < end && *p != isc_info_end) {
        const unsigned char tag = *p++;
        if (tag == isc_info_truncated || tag == isc_info_data_not_ready || tag == isc_info_svc_timeout) {
          more = true;
          continue;
        }
        if (tag != item || end - p < 2) throw Error("unexpected item " + std::to_string(tag) + " from the service");
        // The length is little-endian: bytes 0x10 0x01 give 272.
        const size_t length = p[0] | (p[1] << 8);
        p += 2;
        if (static_cast<size_t>(end - p) < length) throw Error("service answer cut short");
        data.append(reinterpret_cast<const char*>(p), length);
        p += length;
        got += length;
      }
      // The action is over only when a round brings no bytes and no "ask again" tag. A round with
      // data always leads to another query.
      if (got == 0 && !more) return data;
    }
    throw Error("the service did not finish");
  }

 private:
  IService* service_ = nullptr;
};

// Reads the clumplets of a limbo listing.
class ListingReader {
 public:
  explicit ListingReader(const std::string& data)
      : p_(reinterpret_cast<const unsigned char*>(data.data())), end_(p_ + data.size()) {}
  bool AtEnd() const { return p_ >= end_; }
  unsigned char Byte() {
    Need(1);
    return *p_++;
  }
  int64_t Number(size_t bytes) {
    Need(bytes);
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += bytes;
    // A 4-byte number is sign-extended through int32_t, so FF FF FF FF reads as -1. An 8-byte one
    // keeps all 64 bits.
    return bytes == 4 ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
  }
  std::string Text() {
    Need(2);
    const size_t length = p_[0] | (p_[1] << 8);
    p_ += 2;
    Need(length);
    std::string text(reinterpret_cast<const char*>(p_), length);
    p_ += length;
    return text;
  }

 private:
  void Need(size_t bytes) const {
    // Every read checks its bounds first, so a short listing raises db::Error and never reads past
    // the data.
    if (static_cast<size_t>(end_ - p_) < bytes) throw Error("limbo listing cut short");
  }
  const unsigned char* p_;
  const unsigned char* const end_;
};

std::vector<LimboTransaction> ParseListing(const std::string& data) {
  using State = LimboTransaction::State;
  using Advice = LimboTransaction::Advice;
  std::vector<LimboTransaction> out;
  ListingReader r(data);
  // Any item other than a transaction id that comes before the first id raises, because it has
  // nothing to belong to.
  auto transaction = [&]() -> LimboTransaction& {
    if (out.empty()) throw Error("limbo listing without a transaction");
    return out.back();
  };
  // A part begins at its host site, or at its number when the part before already has one.
  auto part = [&](bool begins) -> LimboTransaction::Part& {
    std::vector<LimboTransaction::Part>& parts = transaction().parts;
    if (begins || parts.empty()) parts.emplace_back();
    return parts.back();
  };
  while (!r.AtEnd()) {
    const unsigned char tag = r.Byte();
    switch (tag) {
      case isc_spb_single_tra_id: case isc_spb_multi_tra_id:
      case isc_spb_single_tra_id_64: case isc_spb_multi_tra_id_64:
        out.emplace_back();
        // The plain tags carry 32-bit ids and the _64 tags carry 64-bit ones.
        out.back().id = r.Number(tag == isc_spb_single_tra_id || tag == isc_spb_multi_tra_id ? 4 : 8);
        break;
      case isc_spb_tra_host_site:
        part(true).host = r.Text();
        break;
      case isc_spb_tra_id: case isc_spb_tra_id_64: {
        const int64_t id = r.Number(tag == isc_spb_tra_id ? 4 : 8);
        const auto& parts = transaction().parts;
        part(parts.empty() || parts.back().id != 0).id = id;
        break;
      }
      case isc_spb_tra_state: {
        const unsigned char state = r.Byte();
        // An unrecognised state byte becomes unknown, and a pass leaves such a decisive part
        // alone.
        part(false).state = state == isc_spb_tra_state_limbo      ? State::limbo
                            : state == isc_spb_tra_state_commit   ? State::committed
                            : state == isc_spb_tra_state_rollback ? State::rolled_back
                                                                  : State::unknown;
        break;
      }
      case isc_spb_tra_remote_site:
        // The remote site is read only to step past it.
        r.Text();
        break;
      case isc_spb_tra_db_path:
        part(false).path = r.Text();
        break;
      case isc_spb_tra_advise: {
        const unsigned char advice = r.Byte();
        // The advice is stored on the transaction, not on a part.
        transaction().advice = advice == isc_spb_tra_advise_commit     ? Advice::commit
                               : advice == isc_spb_tra_advise_rollback ? Advice::rollback
                                                                       : Advice::unknown;
        break;
      }
      default:
        // An unknown tag's length cannot be known, so the rest of the listing cannot be read and
        // the whole listing fails.
        throw Error("unexpected item " + std::to_string(tag) + " in the limbo listing");
    }
  }
  return out;
}

}  // namespace

std::string ServiceManagerName(std::string_view database) {
  const size_t end = HostEnd(database);
  // With no host, the embedded engine's own service manager is used.
  if (end == std::string_view::npos) return "service_mgr";
  return std::string(database.substr(0, end)) + ":service_mgr";
}

std::string ServicePath(std::string_view database) {
  const size_t end = HostEnd(database);
  return std::string(end == std::string_view::npos ? database : database.substr(end + 1));
}

std::vector<LimboTransaction> ListLimboTransactions(std::string_view database, const ConnectParams& params) {
  ServiceConnection service(database, params);
  service.StartRepair(database, [](IXpbBuilder* spb, ThrowStatusWrapper* s) {
    spb->insertInt(s, isc_spb_options, isc_spb_rpr_list_limbo_trans);
  });
  return ParseListing(service.Drain(isc_info_svc_limbo_trans));
}

void SettleAsAdvised(std::string_view database, const ConnectParams& params, int64_t id, bool commit) {
  ServiceConnection service(database, params);
  service.StartRepair(database, [&](IXpbBuilder* spb, ThrowStatusWrapper* s) {
    // Ids above INT32_MAX need the 64-bit items; smaller ones use the 32-bit items.
    if (id > INT32_MAX) {
      spb->insertBigInt(s, commit ? isc_spb_rpr_commit_trans_64 : isc_spb_rpr_rollback_trans_64, id);
    } else {
      spb->insertInt(s, commit ? isc_spb_rpr_commit_trans : isc_spb_rpr_rollback_trans, static_cast<int>(id));
    }
  });
  service.Drain(isc_info_svc_line);  // waits for the end, and raises what went wrong
}

}  // namespace zentavo::db
