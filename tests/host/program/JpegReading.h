// A small JPEG reader for the end-to-end tests, apart from the library's own decoder: libjpeg
// gives the stored pixels and the Exif orientation tag is read from the APP1 block, so the tests
// see what an outside viewer sees.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h needs FILE.
#include <jpeglib.h>

namespace haulhost::test {

struct DecodedJpeg {
  int width = 0, height = 0;
  int orientation = 0;        // the Exif tag; 0 when the file has none
  std::vector<uint8_t> rgb;   // top-down rows of R, G, B
  const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

namespace detail {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

inline void JpegFailed(j_common_ptr codec) { std::longjmp(reinterpret_cast<JpegError*>(codec->err)->jump, 1); }

inline uint32_t Get(const uint8_t* p, int bytes, bool little) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[little ? i : bytes - 1 - i]) << (8 * i);
  return v;
}

// IFD0's Orientation (0x0112) from an APP1 "Exif" block; 0 when absent or cut short.
inline int ExifOrientation(const uint8_t* data, size_t size) {
  if (size < 14 || std::string(reinterpret_cast<const char*>(data), 6) != std::string("Exif\0\0", 6)) return 0;
  const uint8_t* tiff = data + 6;
  const size_t n = size - 6;
  const bool little = tiff[0] == 'I';
  const uint32_t ifd = Get(tiff + 4, 4, little);
  if (ifd + 2 > n) return 0;
  const uint32_t entries = Get(tiff + ifd, 2, little);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = ifd + 2 + static_cast<size_t>(i) * 12;
    if (at + 12 > n) return 0;
    if (Get(tiff + at, 2, little) == 0x0112) return static_cast<int>(Get(tiff + at + 8, 2, little));
  }
  return 0;
}

}  // namespace detail

inline std::optional<DecodedJpeg> DecodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct codec;
  detail::JpegError error;
  codec.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = detail::JpegFailed;
  DecodedJpeg out;
  jpeg_create_decompress(&codec);
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&codec);
    return std::nullopt;
  }
  jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&codec, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&codec, TRUE);
  for (auto* m = codec.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && !out.orientation) out.orientation = detail::ExifOrientation(m->data, m->data_length);
  codec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&codec);
  out.width = static_cast<int>(codec.output_width);
  out.height = static_cast<int>(codec.output_height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (codec.output_scanline < codec.output_height) {
    JSAMPROW row = &out.rgb[static_cast<size_t>(codec.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  return out;
}

// The picture as a viewer shows it: turned by its Exif orientation. Only 1 (or none) and 6 are
// needed here; others give nothing.
inline std::optional<DecodedJpeg> AsShown(const DecodedJpeg& stored) {
  if (stored.orientation <= 1) return stored;
  if (stored.orientation != 6) return std::nullopt;
  // Orientation 6: turned 90 degrees clockwise; shown (x, y) is stored (y, H - 1 - x).
  DecodedJpeg shown;
  shown.width = stored.height;
  shown.height = stored.width;
  shown.orientation = 1;
  shown.rgb.resize(stored.rgb.size());
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x)
      for (int c = 0; c < 3; ++c)
        shown.rgb[(static_cast<size_t>(y) * shown.width + x) * 3 + c] = stored.At(y, stored.height - 1 - x)[c];
  return shown;
}

}  // namespace haulhost::test
