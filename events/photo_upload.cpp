// Storing an uploaded photo: the JPEG file goes into the photo database, and a register row naming
// it into the main database.
//
// The two rows live in two databases but are written in the command's one unit of work over both,
// which the dispatcher commits in two phases: a photo never stays without its register row, and a
// register row never names a photo that is not there. The photo database comes first in the unit,
// so its part decides (see db::Transaction::Commit), and the server's limbo recovery settles the
// register part from it after a crash or a lost connection (db/limbo_recovery.h,
// front/operations.cpp). The key is the one the photo insert returns, so it can only name this
// upload's photo, whatever other programs store meanwhile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/date_time.h"
#include "events/jpeg_header.h"
#include "events/photo_upload.h"
#include "events/plant_schema.h"
#include "server/unit_of_work.h"

namespace zentavo {
bool StorablePhoto(const std::string& photo) { return photo.size() <= kPhotoMaxBytes && HasJpegHeader(photo); }

int32_t StorePhoto(UnitOfWork& work, const std::string& photo) {
  db::Query& foto_q = *work.Photos().q;
  db::Query& main_q = *work.Main().q;

  foto_q.Close();
  foto_q.Clear();
  foto_q.Add("Insert into FOTOG ( FOTO, orgfilename,fsize)");
  foto_q.Add("values (:FOTO, :orgfilename,:fsize)");
  foto_q.Add("returning id");
  foto_q.Params(0).AsBlob(photo);
  foto_q.Params(1).AsString("FRP");
  foto_q.Params(2).AsInteger(static_cast<int64_t>(photo.size()));
  foto_q.ExecQuery();
  const int32_t fid = foto_q.FieldByName("id").AsInteger();

  main_q.Close();
  main_q.Clear();
  main_q.Add("Insert into KP_FR ( fid,czas,fn,fs )");
  main_q.Add("values (:fid,:czas,:fn,:fs)");
  main_q.ParamByName("fid").AsInteger(fid);
  main_q.ParamByName("czas").AsDateTime(Now());
  main_q.ParamByName("fn").AsString("");
  main_q.ParamByName("fs").AsInteger(0);
  main_q.ExecQuery();
  return fid;
}

}  // namespace zentavo
