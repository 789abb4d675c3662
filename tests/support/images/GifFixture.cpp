/*
 * Encodes a recipe of screen, colour tables and frames as GIF bytes in memory. giflib writes
 * through Append into the vector that MakeGif returns, Check turns a failed step into an
 * exception, and Writer closes the file if one is thrown. Calls follow the file's layout: version,
 * screen, then each frame's control block, descriptor and lines.
 */
#include "tests/support/images/GifFixture.h"

#include <stdexcept>
#include <string>

namespace haulserv::fixture {
namespace {

int Append(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

void Check(int result, const char* step) {
  if (result != GIF_OK) throw std::runtime_error(std::string("giflib refused the GIF fixture: ") + step);
}

// Frees the file on the way out, thrown or not.
struct Writer {
  GifFileType* gif = nullptr;
  ~Writer() {
    int error = 0;
    if (gif) EGifCloseFile(gif, &error);
  }
};

}  // namespace

Bytes MakeGif(const GifRecipe& s) {
  Bytes out;
  int error = 0;
  Writer w;
  w.gif = EGifOpen(&out, Append, &error);
  if (!w.gif) throw std::runtime_error("giflib refused to open a GIF fixture");
  GifFileType* gif = w.gif;
  EGifSetGifVersion(gif, s.gif89);
  ColorMapObject* global = s.globalMap.empty() ? nullptr : GifMakeMapObject(int(s.globalMap.size()), s.globalMap.data());
  const int screen = EGifPutScreenDesc(gif, s.width, s.height, s.colourResolution, s.background, global);
  // giflib keeps its own copy of the map, so this one is freed before Check can throw; null is
  // accepted.
  GifFreeMapObject(global);
  Check(screen, "screen");
  for (const GifFrame& f : s.frames) {
    if (f.delay >= 0 || f.transparent >= 0) {
      const int delay = f.delay < 0 ? 0 : f.delay;
      // Disposal sits in bits 2 to 4 and bit 0 flags a transparent index: disposal 2 with
      // transparent 5 gives 9. The delay goes low byte first, so 300 becomes 0x2C, 0x01.
      const GifByteType block[4] = {GifByteType((f.disposal & 7) << 2 | (f.transparent >= 0 ? 1 : 0)),
                                    GifByteType(delay & 0xFF), GifByteType(delay >> 8),
                                    GifByteType(f.transparent < 0 ? 0 : f.transparent)};
      Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block), "graphic control");
    }
    ColorMapObject* local = f.localMap.empty() ? nullptr : GifMakeMapObject(int(f.localMap.size()), f.localMap.data());
    // giflib forgets the copy of an earlier image's local map when the next image has none.
    if (!local && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    const int image = EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
    GifFreeMapObject(local);
    Check(image, "image");
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    std::vector<int> order;
    if (f.interlace) {
      // giflib wants interlaced rows in file order: a height of 10 gives 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9.
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < f.height; y += kStep[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      std::vector<GifPixelType> row(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
      Check(EGifPutLine(gif, row.data(), f.width), "line");
    }
  }
  // Writer lets go before the explicit close, or its destructor would close the file a second
  // time.
  w.gif = nullptr;
  Check(EGifCloseFile(gif, &error), "close");
  return out;
}

}  // namespace haulserv::fixture
