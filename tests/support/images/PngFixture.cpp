/*
 * Builds PNG bytes in two ways: MakePng packs samples into rows and has libpng encode them, while
 * AssemblePng joins ready chunks under a fresh signature. SplitPng undoes the joining, so a test
 * can encode a picture, alter its chunks and put it together again. FlatPng16 goes past libpng,
 * deflating blank rows with zlib and passing the result to AssemblePng.
 */
#include "tests/support/images/PngFixture.h"

#include <csetjmp>
#include <stdexcept>

#include <zlib.h>

namespace haulserv::fixture {
namespace {

int Channels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

void AppendToVector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Borrowed pointers to what MakePng owns; they need to stay valid only while RunWrite runs.
struct WriteJob {
  const PngRecipe* f;
  Bytes* out;
  std::vector<png_bytep>* rows;
  png_text* texts;
  int textCount;
};

// Apart from MakePng so that nothing with a destructor lives in the frame longjmp leaves.
bool RunWrite(WriteJob& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  volatile bool ok = false;
  // A libpng error jumps back here with a non-zero value, which skips the block and leaves ok
  // false. Both outcomes then reach the destroy call.
  if (!setjmp(png_jmpbuf(png))) {
    const PngRecipe& f = *job.f;
    png_set_write_fn(png, job.out, AppendToVector, nullptr);
    if (f.compressionLevel >= 0) png_set_compression_level(png, f.compressionLevel);
    png_set_IHDR(png, info, f.width, f.height, f.depth, f.colourType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), int(f.palette.size()));
    // One call serves both forms of tRNS: a list of alphas for palette entries, or a single key
    // colour for grey and RGB.
    if (!f.alphas.empty() || f.key)
      png_set_tRNS(png, info, f.alphas.empty() ? nullptr : f.alphas.data(), int(f.alphas.size()),
                   f.key ? &*f.key : nullptr);
    if (job.textCount) png_set_text(png, info, job.texts, job.textCount);
    png_write_info(png, info);
    if (f.interlaced) png_set_interlace_handling(png);
    png_write_image(png, job.rows->data());
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

}  // namespace

Bytes MakePng(const PngRecipe& f) {
  const int channels = Channels(f.colourType);
  // Rows are rounded up to whole bytes: 5 palette pixels of 2 bits are 10 bits, so 2 bytes.
  const size_t rowBytes = (size_t(f.width) * channels * f.depth + 7) / 8;
  std::vector<Bytes> rows(f.height, Bytes(rowBytes, 0));
  for (uint32_t y = 0; y < f.height; ++y) {
    for (uint32_t x = 0; x < f.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned v = f.sample(x, y, c);
        const size_t bit = (size_t(x) * channels + c) * f.depth;
        if (f.depth == 16) {
          // PNG stores 16-bit samples high byte first.
          rows[y][bit / 8] = uint8_t(v >> 8);
          rows[y][bit / 8 + 1] = uint8_t(v);
        } else if (f.depth == 8) {
          rows[y][bit / 8] = uint8_t(v);
        } else {
          // Small samples fill each byte from the top: at depth 2, pixel 1 starts at bit 2, so the
          // shift is 4 and a sample of 3 sets 0x30. Nothing masks v, so it must fit in the depth.
          rows[y][bit / 8] |= uint8_t(v << (8 - f.depth - bit % 8));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& r : rows) pointers.push_back(r.data());
  std::vector<png_text> texts;
  for (const PngRecipe::Text& text : f.texts) {
    png_text t{};
    t.compression = text.compression;
    // png_text has non-const pointers. They refer to the recipe's strings, which outlive the
    // write.
    t.key = const_cast<char*>(text.key.c_str());
    t.text = const_cast<char*>(text.text.c_str());
    t.text_length = text.text.size();
    texts.push_back(t);
  }
  Bytes out;
  WriteJob job{&f, &out, &pointers, texts.data(), int(texts.size())};
  if (!RunWrite(job)) throw std::runtime_error("libpng refused the PNG fixture");
  return out;
}

std::vector<PngChunk> SplitPng(const Bytes& png) {
  std::vector<PngChunk> out;
  // Starts after the 8-byte signature, which is not checked. A chunk takes 12 bytes besides its
  // data (length, type, CRC), so a 13-byte IHDR at 8 puts the next chunk at 33.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(&png[at]);
    // A length that runs past the end stops the walk, and the chunks found so far are returned.
    // The loop condition keeps the subtraction from wrapping.
    if (length > png.size() - at - 12) break;
    out.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                   Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return out;
}

Bytes AssemblePng(const std::vector<PngChunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const PngChunk& c : chunks) {
    const uint32_t n = uint32_t(c.data.size());
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    const size_t typeAt = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    // The CRC covers type and data but not the length. The 4 + n assumes a type of exactly four
    // characters.
    const uint32_t crc = uint32_t(crc32(0, &out[typeAt], uInt(4 + n)));
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
  }
  return out;
}

Bytes FlatPng16(uint32_t width, uint32_t height) {
  z_stream z{};
  deflateInit(&z, 1);
  // One row is a filter byte of 0 and 8 zero bytes per pixel. The same row is deflated again and
  // again, so the raw picture is never held whole.
  std::vector<uint8_t> row(1 + size_t{width} * 8, 0), idat;
  std::vector<uint8_t> out(1 << 16);
  // The extra turn at y == height supplies no input and only finishes the stream.
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = last ? nullptr : row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A full output buffer means zlib may hold more, so deflate is called again until it leaves
    // room.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::vector<uint8_t> header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  // 16 bits per sample and colour type 6, RGBA; the three bytes left at 0 select the standard
  // compression and filter methods and no interlacing.
  header[8] = 16;
  header[9] = 6;
  return AssemblePng({{"IHDR", header}, {"IDAT", idat}, {"IEND", {}}});
}

}  // namespace haulserv::fixture
