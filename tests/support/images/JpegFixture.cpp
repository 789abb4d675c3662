/*
 * Compresses a picture, computed pixel by pixel from a callback or from Quadrants, into JPEG bytes
 * in memory. MakeJpeg sets the parameters, starts the compressor, writes the extra markers and
 * then feeds one scanline at a time. It uses libjpeg's standard error manager, which ends the
 * process on a fatal error instead of throwing.
 */
#include "tests/support/images/JpegFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace haulserv::fixture {

Bytes MakeJpeg(const JpegRecipe& recipe) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = recipe.width;
  c.image_height = recipe.height;
  c.input_components = recipe.components;
  c.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space and reset the other parameters, so the recipe's own
  // choices must come after this call.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, recipe.quality, TRUE);
  if (recipe.progressive) jpeg_simple_progression(&c);
  c.write_JFIF_header = recipe.jfif ? TRUE : FALSE;
  if (recipe.adobe) c.write_Adobe_marker = *recipe.adobe ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  // libjpeg takes extra markers only between the start of compression and the first scanline.
  for (const JpegMarker& m : recipe.markers)
    jpeg_write_marker(&c, m.code, m.data.data(), unsigned(m.data.size()));
  std::vector<uint8_t> row(size_t(recipe.width) * recipe.components);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < recipe.width; ++x) {
      // Quadrants fills three samples, so for CMYK without a callback the fourth stays 0.
      uint8_t px[4] = {0, 0, 0, 0};
      if (recipe.pixel) {
        recipe.pixel(x, int(c.next_scanline), px);
      } else {
        Quadrants(recipe.width, recipe.height, x, int(c.next_scanline), px);
      }
      std::memcpy(&row[size_t(x) * recipe.components], px, recipe.components);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // outSize is final only after the finish call. The buffer was allocated by libjpeg's memory
  // destination and is the caller's to free, hence the copy first.
  Bytes bytes(out, out + outSize);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

void Quadrants(int w, int h, int x, int y, uint8_t* rgb) {
  static const uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // Bit 0 is the right half and bit 1 the lower half: in 64 x 48, pixel (40, 30) gives 1 + 2 = 3,
  // white.
  const int q = (x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0);
  std::memcpy(rgb, kColours[q], 3);
}

}  // namespace haulserv::fixture
