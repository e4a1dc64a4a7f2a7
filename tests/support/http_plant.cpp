#include "support/http_plant.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <firebird/Interface.h>
#include <ibase.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <stdexcept>

#include "common/app_folder.h"
#include "db/zel_db.h"
#include "events/plant_schema.h"
#include "server/live_sessions.h"

namespace zentavo::test {

namespace {

namespace fs = std::filesystem;

uint64_t Fnv1a(std::string_view text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// An exclusive lock on a file, held for the object's life; other processes wait for it.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) : fd_(open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + file.string());
  }
  ~FileLock() {
    flock(fd_, LOCK_UN);
    close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Test databases need no flush to disk after every commit: turning forced writes off in the
// template (the flag lives in the file's header, so every copy inherits it) makes each commit of a
// test cost microseconds instead of a disk flush. The database layer has no use for this switch,
// so it is set here with one attachment of the client library.
void DisableForcedWrites(const fs::path& file) {
  using namespace Firebird;
  IMaster* master = fb_get_master_interface();
  ThrowStatusWrapper status(master->getStatus());
  IXpbBuilder* dpb = nullptr;
  IProvider* provider = master->getDispatcher();
  IAttachment* attachment = nullptr;
  try {
    const db::ConnectParams params = EmbeddedParams();
    dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, params.user.c_str());
    dpb->insertString(&status, isc_dpb_password, params.password.c_str());
    dpb->insertInt(&status, isc_dpb_force_write, 0);
    attachment = provider->attachDatabase(&status, file.c_str(), dpb->getBufferLength(&status),
                                          dpb->getBuffer(&status));
    attachment->detach(&status);
    attachment = nullptr;
  } catch (const FbException& e) {
    char message[1024];
    master->getUtilInterface()->formatStatus(message, sizeof message, e.getStatus());
    if (attachment) attachment->release();
    if (dpb) dpb->dispose();
    provider->release();
    status.dispose();
    throw std::runtime_error(std::string("cannot set the write mode of ") + file.string() + ": " + message);
  }
  dpb->dispose();
  provider->release();
  status.dispose();
}

void CreateSchemaDatabase(const fs::path& file, std::string_view script) {
  {
    db::Database db(EmbeddedParams());
    db.SetDatabaseName(file.string());
    db.CreateDatabase();
    ApplySchema(db, script);
  }
  DisableForcedWrites(file);
}

bool Complete(const fs::path& dir) {
  return fs::exists(dir / kMainDatabaseFile) && fs::exists(dir / kFotoDatabaseFile);
}

fs::path MakeTemplate() {
  // Every request with a session token reads the ended sessions: a new plant has their table, so
  // the template has it too.
  const std::string main_sql = std::string(MainSchemaSql()) + ";\n" + std::string(LiveSessions::TableDefinition()) + ";\n";
  const uint64_t key = Fnv1a(FotoSchemaSql(), Fnv1a(main_sql));
  char name[64];
  std::snprintf(name, sizeof name, "zentavo-plant-%u-%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(key));
  const fs::path dir = fs::temp_directory_path() / name;
  FileLock lock(dir.string() + ".lock");
  if (Complete(dir)) return dir;

  // Built aside and renamed, so that no process ever copies a half-made template.
  std::string pattern = dir.string() + ".tmp-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  const fs::path work = pattern;
  try {
    CreateSchemaDatabase(work / kMainDatabaseFile, main_sql);
    CreateSchemaDatabase(work / kFotoDatabaseFile, FotoSchemaSql());
    fs::remove_all(dir);
    fs::rename(work, dir);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(work, ec);
    throw;
  }
  return dir;
}

std::unique_ptr<db::Database> Connect(const std::string& file) {
  auto db = std::make_unique<db::Database>(EmbeddedParams());
  db->SetDatabaseName(file);
  db->Connect();
  return db;
}

}  // namespace

fs::path PlantTemplateDir() {
  static const fs::path dir = MakeTemplate();
  return dir;
}

TestPlant::TestPlant() {
  const fs::path from = PlantTemplateDir();
  fs::copy_file(from / kMainDatabaseFile, dir() / kMainDatabaseFile);
  fs::copy_file(from / kFotoDatabaseFile, dir() / kFotoDatabaseFile);
}

std::string TestPlant::main_file() const { return (dir() / kMainDatabaseFile).string(); }
std::string TestPlant::foto_file() const { return (dir() / kFotoDatabaseFile).string(); }

std::unique_ptr<db::Database> TestPlant::ConnectMain() const { return Connect(main_file()); }
std::unique_ptr<db::Database> TestPlant::ConnectFoto() const { return Connect(foto_file()); }

void UsePlant(const TestPlant& plant) { UsePlantFolder(plant.prefix()); }

RunPlant::RunPlant() {
  const char* host = std::getenv("ZEN_FB_SERVER");
  const char* password = std::getenv("ZEN_FB_PASSWORD");
  if (host && *host && password) {
    chmod(dir_.path().c_str(), 0777);  // the server process may run as another user
    params_ = {"SYSDBA", password, "UTF8"};
    prefix_ = std::string(host) + ":" + dir_.path().string() + "/";
    CreatePlantDatabases(prefix_, false, params_);
    UsePlantFolder(prefix_, params_);
  } else {
    local_.emplace();
    UsePlant(*local_);
    params_ = EmbeddedParams();
    prefix_ = local_->prefix();
  }
}

std::unique_ptr<db::Database> RunPlant::Connect(const char* file) const {
  auto db = std::make_unique<db::Database>(params_);
  db->SetDatabaseName(prefix_ + file);
  db->Connect();
  return db;
}

ServerConfig PlantConfig(const std::string& prefix, const db::ConnectParams& params) {
  ServerConfig config = ServerConfig::Defaults(AppFolder());
  config.server.sql_baza = prefix;
  config.server.sql_user = params.user;
  config.server.sql_password = params.password;
  return config;
}

void UsePlantFolder(const std::string& prefix, const db::ConnectParams& params) {
  ApplyDatabaseConfig(PlantConfig(prefix, params));
  // The options the server window sets before its start.
  TZEL_DBDB& holder = ZelDb();
  holder.use_utf8 = true;
  holder.Use_DataBase_Foto = true;
  holder.SetNewFotoBase();
  ZelDbTool().config.network = true;
}

int OtherAttachments(db::Database& db) {
  db::Transaction tr(db);
  db::Query q(db, tr);
  q.SetSQL("select count(*) from mon$attachments where mon$system_flag = 0 and mon$attachment_id <> current_connection");
  q.ExecQuery();
  return q.Fields(0).AsInteger();
}

}  // namespace zentavo::test
