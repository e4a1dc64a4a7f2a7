#include "events/jpeg_header.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h expects size_t and FILE declared before it
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace zentavo {
namespace {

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

}  // namespace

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

}  // namespace zentavo
