// The photo upload: a JPEG file sent as the raw request body goes into the photo database, and a
// register row naming it into the main database.
//
// The two rows live in two databases but are written in one transaction over both, committed in
// two phases: a photo never stays without its register row, and a register row never names a
// photo that is not there. The key is the one the photo insert returns, so it can only name this
// upload's photo, whatever other programs store meanwhile.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h expects size_t and FILE declared before it
#include <memory>
#include <string>
#include <string_view>

#include <jpeglib.h>
#include <jerror.h>

#include "common/date_time.h"
#include "events/plant_schema.h"
#include "events/servewr_data.h"
#include "server/dbc.h"
#include "server/zell_server_std.h"

namespace zentavo {
namespace {

constexpr size_t kMaxPhotoBytes = TZENTAVO_Servewr_data::kPhotoMaxBytes;
constexpr const char* kRefused = "not JPG or too big size file";

struct HeaderErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool data_ended = false;
};

void OnHeaderError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<HeaderErrors*>(cinfo->err)->jump, 1); }

// The memory source meets the end of the bytes with a warning and then feeds a made-up end
// marker; a header that needed more bytes than there are is not complete.
void OnHeaderMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<HeaderErrors*>(cinfo->err);
  if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->data_ended = true;
}

// True when `bytes` begin with the start-of-image marker and carry well-formed markers up to the
// first start of scan. The image data behind it is not decoded.
bool HasJpegHeader(std::string_view bytes) {
  if (bytes.empty()) return false;
  // Everything the error path touches lives in memory set up before setjmp.
  struct State {
    jpeg_decompress_struct cinfo;
    HeaderErrors err;
  };
  auto state = std::make_unique<State>();
  State* s = state.get();
  s->cinfo.err = jpeg_std_error(&s->err.mgr);
  s->err.mgr.error_exit = OnHeaderError;
  s->err.mgr.emit_message = OnHeaderMessage;
  if (setjmp(s->err.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    return false;
  }
  jpeg_create_decompress(&s->cinfo);
  jpeg_mem_src(&s->cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  const bool complete = jpeg_read_header(&s->cinfo, TRUE) == JPEG_HEADER_OK && !s->err.data_ended;
  jpeg_destroy_decompress(&s->cinfo);
  return complete;
}

}  // namespace

bool TZENTAVO_Servewr_data::foto_uplpad(HttpResponse& response, const HttpRequest& request) {
  const std::string& photo = request.post_stream;
  if (photo.size() > kMaxPhotoBytes || !HasJpegHeader(photo)) {
    response.body = kRefused;
    response.status = 200;
    return true;
  }

  TZELServer_dbc foto_dbc(kFotoDatabaseFile, false);
  TZELServer_dbc main_dbc(ZELL_Server_STD().db_filename, false);
  db::Transaction tr({*foto_dbc.db, *main_dbc.db});
  db::Query foto_q(*foto_dbc.db, tr);
  db::Query main_q(*main_dbc.db, tr);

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

  tr.Commit();
  response.body = "FID:" + std::to_string(fid);
  response.status = 200;
  return true;
}

}  // namespace zentavo
