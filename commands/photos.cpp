// The photos: stored by "/fr_upload", read back by "/zel_fotobase".
//
//   "/fr_upload"     the raw body is a JPEG file of at most kPhotoMaxBytes. The photo goes into the
//                    photo database and its register row (KP_FR) into the main database, both or
//                    neither (events/photo_upload.h); the answer is "FID:<key>". Any other body is
//                    answered "not JPG or too big size file" with status 200 and nothing is written.
//   "/zel_fotobase"  "?idf=N": the bytes of stored photo N as "image/jpeg"; no such photo gives an
//                    empty body, a read that fails is an error
#include <string>
#include <utility>

#include "commands/command.h"
#include "db/zel_db.h"
#include "events/photo_upload.h"
#include "server/server_tools.h"

namespace zentavo {
namespace {

HttpResponse Upload(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const std::string& photo = call.request.post_stream;
  if (!StorablePhoto(photo)) {
    response.body = "not JPG or too big size file";
    response.status = 200;
    return response;
  }
  response.body = "FID:" + std::to_string(StorePhoto(call.work, photo));
  response.status = 200;
  return response;
}

HttpResponse StoredPhoto(const CommandCall& call) {
  HttpResponse response = CommandAnswer();
  const int32_t id = ZELServer_Tools().DecodeAsInteger(call.request, "idf");
  const TZEL_DBDB& holder = ZelDb();

  TZELServer_dbc& dbc = call.work.Photos();
  db::Query& q = *dbc.q;
  std::string photo;
  q.Clear();
  q.Add(holder.FotoBase_New ? "select FOTO as xfoto from  fotog "
                            : "select FOTO as xfoto from  fotografie ");
  q.Add("Where id=:id ");
  q.ParamByName("id").AsInteger(id);
  q.ExecQuery();
  // A failed read raises: the client must not take it for "no photo".
  if (!q.Eof()) photo = q.Fields(0).AsBytes();
  response.body = std::move(photo);
  response.content_type = "image/jpeg";
  response.status = 200;
  return response;
}

}  // namespace

std::vector<Command> PhotoCommands() {
  return {
      {.path = "/zel_fotobase", .writes = kRead, .counter = nullptr, .handler = StoredPhoto,
       .databases = kPhotosOnly},
      // The photo's part decides a commit over both databases: it comes first.
      {.path = "/fr_upload", .writes = kWrites, .counter = nullptr, .handler = Upload, .max_body = kPhotoMaxBytes,
       .databases = kPhotosAndMain, .web_action = "photo"},
  };
}

}  // namespace zentavo
