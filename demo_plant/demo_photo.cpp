/*
 * Draws a synthetic shop-floor machine picture into an RGB buffer and encodes it as an in-memory
 * JPEG with libjpeg. Canvas stores w×h×3 bytes row by row and clips every write. DrawMachine
 * paints it from one seeded generator, so the same size and seed always give the same picture.
 * MakeDemoJpeg passes the canvas rows one scanline at a time to the compressor and returns the
 * encoded bytes as a std::string. libjpeg errors jump back through setjmp/longjmp and leave as
 * std::runtime_error.
 */
#include "demo_plant/demo_plant.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace zentavo {

// ---------------------------------------------------------------------------------------------
// Photos

namespace {

struct Rgb {
  int r, g, b;
};

class Canvas {
 public:
  // Casting to size_t before multiplying keeps large sizes from overflowing int. The vector starts
  // zeroed, so the picture starts black.
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 3) {}
  // Out-of-range coordinates are ignored and each channel is clamped to 0..255. This lets callers
  // add grain or brighten freely: 260 is stored as 255 and -3 as 0.
  void Put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    unsigned char* p = &px_[(static_cast<size_t>(y) * w_ + x) * 3];
    p[0] = static_cast<unsigned char>(std::clamp(c.r, 0, 255));
    p[1] = static_cast<unsigned char>(std::clamp(c.g, 0, 255));
    p[2] = static_cast<unsigned char>(std::clamp(c.b, 0, 255));
  }
  // Half-open bounds: x0..x1-1 and y0..y1-1.
  void Rect(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Put(x, y, c);
  }
  // Includes the boundary, so radius 2 covers 13 pixels.
  void Disc(int cx, int cy, int radius, Rgb c) {
    for (int y = cy - radius; y <= cy + radius; ++y)
      for (int x = cx - radius; x <= cx + radius; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Put(x, y, c);
  }
  int w() const { return w_; }
  int h() const { return h_; }
  // No bounds check; callers pass 0..h-1.
  unsigned char* row(int y) { return &px_[static_cast<size_t>(y) * w_ * 3]; }

 private:
  int w_, h_;
  std::vector<unsigned char> px_;
};

// A machine on a shop floor: wall and floor, the machine body in one of a few paint colours, a
// control panel with lamps, a gauge and a warning stripe; some grain so it does not look flat.
void DrawMachine(Canvas& c, uint32_t seed) {
  // One generator supplies the paint, then the grain for every pixel, then the body offsets.
  // Changing the picture size therefore also moves the body.
  std::mt19937 rng(seed);
  static const Rgb kPaints[] = {{70, 110, 160}, {200, 120, 40}, {90, 140, 90},   {180, 180, 170},
                                {160, 60, 50},  {60, 60, 70},   {220, 190, 60}};
  const Rgb paint = kPaints[rng() % std::size(kPaints)];
  const int w = c.w(), h = c.h();
  // The wall fades from 200 at the top to about 150 at the floor line, and the floor rises from
  // 110 to about 150 at the bottom. Grain adds -4..+4.
  const int floor_y = h * 3 / 4;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int grain = static_cast<int>(rng() % 9) - 4;
      if (y < floor_y) {
        const int shade = 200 - y * 50 / floor_y;
        c.Put(x, y, {shade + grain, shade + 5 + grain, shade + 12 + grain});
      } else {
        const int shade = 110 + (y - floor_y) * 40 / (h - floor_y);
        c.Put(x, y, {shade + grain, shade + grain, shade - 10 + grain});
      }
    }
  }
  // For 480×360: left edge 60..108, right edge 372..420, top 72..108. The bottom at 288 lies below
  // the floor line at 270, so the machine stands on the floor.
  const int bx0 = w / 8 + static_cast<int>(rng() % (w / 10 + 1));
  const int bx1 = w - w / 8 - static_cast<int>(rng() % (w / 10 + 1));
  const int by0 = h / 5 + static_cast<int>(rng() % (h / 10 + 1));
  const int by1 = floor_y + h / 20;
  // The shadow, offset by 6, is drawn before the body, which covers all of it except a dark strip
  // right and below.
  c.Rect(bx0 + 6, by0 + 6, bx1 + 6, by1 + 4, {60, 60, 60});  // shadow
  c.Rect(bx0, by0, bx1, by1, paint);
  // A 6-pixel highlight along the top; Put clamps the +40.
  c.Rect(bx0, by0, bx1, by0 + 6, {paint.r + 40, paint.g + 40, paint.b + 40});
  // Window into the working area.
  const int wx0 = bx0 + (bx1 - bx0) / 10, wx1 = bx0 + (bx1 - bx0) * 6 / 10;
  // The window spans 10–60% of the body width and 1/6–3/5 of its height. The inner pane leaves a
  // 4-pixel frame, and a disc of at least radius 3 sits in its centre.
  const int wy0 = by0 + (by1 - by0) / 6, wy1 = by0 + (by1 - by0) * 3 / 5;
  c.Rect(wx0, wy0, wx1, wy1, {40, 50, 60});
  c.Rect(wx0 + 4, wy0 + 4, wx1 - 4, wy1 - 4, {120, 150, 170});
  c.Disc((wx0 + wx1) / 2, (wy0 + wy1) / 2, std::max(3, (wy1 - wy0) / 4), {170, 170, 175});
  // Control panel with lamps.
  const int px0 = bx0 + (bx1 - bx0) * 7 / 10, px1 = bx1 - (bx1 - bx0) / 12;
  const int py0 = wy0, py1 = wy0 + (wy1 - wy0) * 3 / 4;
  c.Rect(px0, py0, px1, py1, {30, 30, 35});
  static const Rgb kLamps[] = {{40, 200, 60}, {230, 180, 30}, {220, 40, 40}};
  for (int i = 0; i < 3; ++i) {
    // The lamps sit at the quarter points of the panel width, each with a radius of at least 2.
    const int lx = px0 + (px1 - px0) * (i + 1) / 4;
    c.Disc(lx, py0 + (py1 - py0) / 4, std::max(2, (px1 - px0) / 12), kLamps[i]);
  }
  c.Disc((px0 + px1) / 2, py0 + (py1 - py0) * 2 / 3, std::max(3, (px1 - px0) / 5), {235, 235, 230});
  // Warning stripe along the base.
  const int sy0 = by1 - (by1 - by0) / 10;
  // The stripe covers the bottom tenth of the body. The parity of (x+y)/8 alternates every 8 steps
  // along a diagonal, giving slanted bands.
  for (int y = sy0; y < by1; ++y)
    for (int x = bx0; x < bx1; ++x)
      c.Put(x, y, ((x + y) / 8) % 2 ? Rgb{25, 25, 25} : Rgb{240, 200, 20});
}

// mgr is the first member, so the cinfo->err pointer to it can be cast back to the whole struct in
// OnJpegError.
struct JpegErrorManager {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit must not return, so the formatted message is stored and control jumps to
// the setjmp in MakeDemoJpeg.
void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

}  // namespace

std::string MakeDemoJpeg(int width, int height, uint32_t seed) {
  // Zero or negative sizes are rejected before any allocation.
  if (width <= 0 || height <= 0) throw std::runtime_error("JPEG: empty picture");
  Canvas canvas(width, height);
  DrawMachine(canvas, seed);

  // Everything the error path touches lives in memory set up before setjmp.
  struct State {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
  };
  // libjpeg changes buffer and size after setjmp. Non-volatile locals changed after setjmp are
  // indeterminate after longjmp, but heap memory reached through a pointer set beforehand stays
  // valid.
  auto state = std::make_unique<State>();
  State* s = state.get();
  s->cinfo.err = jpeg_std_error(&s->err.mgr);
  s->err.mgr.error_exit = OnJpegError;
  // A nonzero return means a longjmp arrived. Canvas and state were built before setjmp, so the
  // throw destroys them normally; free accepts a null buffer.
  if (setjmp(s->err.jump)) {
    jpeg_destroy_compress(&s->cinfo);
    std::free(s->buffer);
    throw std::runtime_error(std::string("JPEG: ") + s->err.message);
  }
  jpeg_create_compress(&s->cinfo);
  // libjpeg allocates and grows the buffer and writes its pointer and size into s. It is released
  // with free.
  jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
  s->cinfo.image_width = static_cast<JDIMENSION>(width);
  s->cinfo.image_height = static_cast<JDIMENSION>(height);
  s->cinfo.input_components = 3;
  s->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s->cinfo);
  // Quality 85; TRUE forces baseline-compatible quantization tables.
  jpeg_set_quality(&s->cinfo, 85, TRUE);
  jpeg_start_compress(&s->cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline. The canvas rows are already RGB triples, matching
  // JCS_RGB with 3 components.
  while (s->cinfo.next_scanline < s->cinfo.image_height) {
    JSAMPROW row = canvas.row(static_cast<int>(s->cinfo.next_scanline));
    jpeg_write_scanlines(&s->cinfo, &row, 1);
  }
  jpeg_finish_compress(&s->cinfo);
  // The bytes are copied out before the buffer is freed.
  std::string out(reinterpret_cast<const char*>(s->buffer), s->size);
  jpeg_destroy_compress(&s->cinfo);
  std::free(s->buffer);
  return out;
}

}  // namespace zentavo
