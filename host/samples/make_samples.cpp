// Writes the sample folder haulserv-host serves by default: a large JPEG, a JPEG whose Exif
// orientation is 6 (stored on its side, upright when turned, large enough to be converted), a PNG,
// a GIF, a BMP and a short WAV. Run at build time.
//
// haulhost_make_samples FOLDER | --help
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h needs FILE.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> rgb;  // top-down rows of R, G, B
};

// Colour bands with a diagonal stripe, so that scaling and rotation are visible.
Picture Pattern(int width, int height) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
      bool stripe = std::abs(x * height / width - y) < height / 40 + 1;
      px[0] = stripe ? 255 : static_cast<uint8_t>(x * 255 / (width - 1));
      px[1] = stripe ? 255 : static_cast<uint8_t>(y * 255 / (height - 1));
      px[2] = stripe ? 255 : static_cast<uint8_t>(y < height / 2 ? 200 : 40);
    }
  }
  return p;
}

// The pixels a file tagged with Exif orientation 6 stores so that a viewer turning it 90 degrees
// clockwise shows the upright picture: stored (x, y) is upright (W - 1 - y, x).
Picture StoredForOrientation6(const Picture& upright) {
  Picture s{upright.height, upright.width, std::vector<uint8_t>(upright.rgb.size())};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < 3; ++c)
        s.rgb[(static_cast<size_t>(y) * s.width + x) * 3 + c] =
            upright.rgb[(static_cast<size_t>(x) * upright.width + (upright.width - 1 - y)) * 3 + c];
  return s;
}

void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool WriteJpeg(const std::string& path, const Picture& p, int orientation) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(p.width);
  c.image_height = static_cast<JDIMENSION>(p.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  if (orientation) c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  if (orientation) {
    // An Exif block holding IFD0 with the orientation tag alone.
    std::string exif("Exif\0\0", 6);
    exif += "II";
    PutLe(exif, 42, 2);
    PutLe(exif, 8, 4);
    PutLe(exif, 1, 2);       // one entry
    PutLe(exif, 0x0112, 2);  // Orientation
    PutLe(exif, 3, 2);       // SHORT
    PutLe(exif, 1, 4);
    PutLe(exif, static_cast<uint32_t>(orientation), 4);
    PutLe(exif, 0, 4);  // no IFD1
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&p.rgb[static_cast<size_t>(c.next_scanline) * p.width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

bool WritePng(const std::string& path, const Picture& p) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&p.rgb[static_cast<size_t>(y) * p.width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

bool WriteGif(const std::string& path, const Picture& p) {
  // A fixed 6x6x6 colour cube is enough for the pattern.
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 216; ++i)
    colours[i] = {static_cast<GifByteType>(i / 36 * 51), static_cast<GifByteType>(i / 6 % 6 * 51),
                  static_cast<GifByteType>(i % 6 * 51)};
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return false;
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  bool ok = map && EGifPutScreenDesc(gif, p.width, p.height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, nullptr) == GIF_OK;
  std::vector<GifByteType> line(static_cast<size_t>(p.width));
  for (int y = 0; ok && y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
      line[static_cast<size_t>(x)] =
          static_cast<GifByteType>((px[0] + 25) / 51 * 36 + (px[1] + 25) / 51 * 6 + (px[2] + 25) / 51);
    }
    ok = EGifPutLine(gif, line.data(), p.width) == GIF_OK;
  }
  GifFreeMapObject(map);
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// 24-bit, bottom-up rows padded to 4 bytes, colours in B, G, R order.
bool WriteBmp(const std::string& path, const Picture& p) {
  const uint32_t stride = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3u;
  const uint32_t pixels = stride * static_cast<uint32_t>(p.height);
  std::string b = "BM";
  PutLe(b, 54 + pixels, 4);
  PutLe(b, 0, 4);
  PutLe(b, 54, 4);
  PutLe(b, 40, 4);
  PutLe(b, static_cast<uint32_t>(p.width), 4);
  PutLe(b, static_cast<uint32_t>(p.height), 4);
  PutLe(b, 1, 2);
  PutLe(b, 24, 2);
  PutLe(b, 0, 4);
  PutLe(b, pixels, 4);
  PutLe(b, 2835, 4);
  PutLe(b, 2835, 4);
  PutLe(b, 0, 4);
  PutLe(b, 0, 4);
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
      row += static_cast<char>(px[2]);
      row += static_cast<char>(px[1]);
      row += static_cast<char>(px[0]);
    }
    row.resize(stride, '\0');
    b += row;
  }
  return WriteBytes(path, b);
}

// Two seconds of a 440 Hz tone, 44,100 Hz, 16-bit stereo.
bool WriteWav(const std::string& path) {
  const uint32_t rate = 44100, frames = rate * 2;
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    auto sample =
        static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * 3.14159265358979323846 * 440.0 * t)));
    PutLe(data, static_cast<uint16_t>(sample), 2);
    PutLe(data, static_cast<uint16_t>(sample), 2);
  }
  std::string w = "RIFF";
  PutLe(w, static_cast<uint32_t>(36 + data.size()), 4);
  w += "WAVEfmt ";
  PutLe(w, 16, 4);
  PutLe(w, 1, 2);
  PutLe(w, 2, 2);
  PutLe(w, rate, 4);
  PutLe(w, rate * 4, 4);
  PutLe(w, 4, 2);
  PutLe(w, 16, 2);
  w += "data";
  PutLe(w, static_cast<uint32_t>(data.size()), 4);
  return WriteBytes(path, w + data);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: haulhost_make_samples FOLDER\n";
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option is never taken for a folder to write into ("./-x" names such a folder).
  if (argc == 2 && first.starts_with('-')) std::fprintf(stderr, "haulhost_make_samples: unknown option %s\n", first.c_str());
  if (argc != 2 || first.empty() || first.starts_with('-')) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir + "/pictures", ec);
  std::filesystem::create_directories(dir + "/music", ec);
  const bool ok = WriteJpeg(dir + "/pictures/large.jpg", Pattern(2560, 1920), 0) &&
                  WriteJpeg(dir + "/pictures/rotated.jpg", StoredForOrientation6(Pattern(1280, 960)), 6) &&
                  WritePng(dir + "/pictures/picture.png", Pattern(320, 240)) &&
                  WriteGif(dir + "/pictures/picture.gif", Pattern(200, 150)) &&
                  WriteBmp(dir + "/pictures/picture.bmp", Pattern(300, 200)) &&
                  WriteWav(dir + "/music/tone.wav");
  if (!ok) {
    std::fprintf(stderr, "make_samples: cannot write the samples into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
