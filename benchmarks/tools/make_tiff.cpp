// make_tiff PATH KIND [WIDTH HEIGHT]: writes a TIFF for the memory figures of scripts/bench.sh.
//   tile-bomb   a 1 x 1 16-bit grey picture, Deflate, whose tile is declared 16384 x 16384
//   strip-bomb  the same in one strip declared 1,000,000 rows long
//   strip       WIDTH x HEIGHT RGB (10000 x 10000 unless told), LZW, one strip of every row
//   tiles       the same in Deflate tiles of 256 x 256
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace {

bool Bomb(TIFF* t, bool tiles) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // libtiff writes the declared piece whole: a small one is written, and its size patched.
  if (tiles) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
  }
  std::vector<uint8_t> piece(tiles ? 16 * 16 * 2 : 2, 0x40);
  return (tiles ? TIFFWriteEncodedTile(t, 0, piece.data(), tmsize_t(piece.size()))
                : TIFFWriteEncodedStrip(t, 0, piece.data(), tmsize_t(piece.size()))) >= 0;
}

bool Picture(TIFF* t, uint32_t w, uint32_t h, bool tiles) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  auto value = [](uint32_t x, uint32_t y, int k) { return uint8_t((x * 3 + y * 2 + uint32_t(k) * 80) & 0xFF); };
  if (tiles) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 256u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 256u);
    std::vector<uint8_t> tile(256 * 256 * 3);
    for (uint32_t y = 0; y < h; y += 256)
      for (uint32_t x = 0; x < w; x += 256) {
        for (uint32_t ty = 0; ty < 256; ++ty)
          for (uint32_t tx = 0; tx < 256; ++tx)
            for (int k = 0; k < 3; ++k) tile[(ty * 256 + tx) * 3 + uint32_t(k)] = value(x + tx, y + ty, k);
        if (TIFFWriteTile(t, tile.data(), x, y, 0, 0) < 0) return false;
      }
    return true;
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = value(x, y, k);
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
  }
  return true;
}

// Sets the value of a SHORT or LONG entry of the first directory of a little-endian file.
bool Patch(const char* path, uint16_t tag, uint32_t value) {
  std::FILE* f = std::fopen(path, "r+b");
  if (!f) return false;
  std::vector<uint8_t> b;
  for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
  bool found = false;
  if (b.size() >= 8) {
    const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    const unsigned n = ifd + 2 <= b.size() ? unsigned(b[ifd] | b[ifd + 1] << 8) : 0;
    for (unsigned i = 0; i < n && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
      uint8_t* e = &b[ifd + 2 + 12 * i];
      if ((e[0] | e[1] << 8) != tag) continue;
      const bool isShort = (e[2] | e[3] << 8) == 3;
      for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(isShort && k >= 2 ? 0 : value >> (8 * k));
      found = true;
    }
  }
  std::rewind(f);
  const bool ok = found && std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: make_tiff PATH tile-bomb|strip-bomb|strip|tiles [WIDTH HEIGHT]\n");
    return 2;
  }
  const char* path = argv[1];
  const char* kind = argv[2];
  const uint32_t w = argc == 5 ? uint32_t(std::atoi(argv[3])) : 10000, h = argc == 5 ? uint32_t(std::atoi(argv[4])) : 10000;
  TIFF* t = TIFFOpen(path, "wl");
  if (!t) return 1;
  const bool bomb = std::strstr(kind, "bomb") != nullptr;
  const bool tiles = std::strncmp(kind, "tile", 4) == 0;
  bool ok = bomb ? Bomb(t, tiles) : Picture(t, w, h, tiles);
  TIFFClose(t);
  if (ok && bomb && tiles) ok = Patch(path, TIFFTAG_TILEWIDTH, 16384) && Patch(path, TIFFTAG_TILELENGTH, 16384);
  if (ok && bomb && !tiles) ok = Patch(path, TIFFTAG_ROWSPERSTRIP, 1000000);
  if (!ok) std::fprintf(stderr, "make_tiff: cannot write %s\n", path);
  return ok ? 0 : 1;
}
