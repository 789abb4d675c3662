#include "imagelib/formats/PngGlue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imagelib/core/TException.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/core/TStream.h"

namespace {

// Writes all of `count` bytes; false on a short write or any exception.
bool WriteAll(TStream* stream, const uint8_t* bytes, size_t count) noexcept {
  try {
    while (count > 0) {
      const DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
      if (stream->Write(bytes, piece) != piece) return false;
      bytes += piece;
      count -= piece;
    }
    return true;
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
  return false;
}

// libpng sizes a chunk's buffer from the length the file claims, before it reads the
// chunk, so a few bytes could make it ask for 2 GB. A reader's allocation may not exceed
// what the data could fill (or libpng's own bound on a decompressed chunk) by more than
// its working room; a refused allocation is a libpng error or a skipped chunk.
constexpr png_alloc_size_t kPngWorkingBytes = 1 << 20;

png_voidp PngReaderMalloc(png_structp png, png_alloc_size_t size) {
  if (const auto* input = static_cast<const PngMemoryInput*>(png_get_io_ptr(png))) {
    const png_alloc_size_t fill = std::max<png_alloc_size_t>(input->length, png_get_chunk_malloc_max(png));
    if (size > fill + kPngWorkingBytes) return nullptr;
  }
  png_voidp block = std::malloc(size);
  if (!block) TImageShortage::Note();
  return block;
}

void PngReaderFree(png_structp, png_voidp block) { std::free(block); }

}  // namespace

void PngReadCallback(png_structp png, png_bytep buffer, size_t count) {
  auto* input = static_cast<PngMemoryInput*>(png_get_io_ptr(png));
  if (!input || input->position > input->length || input->length - input->position < count)
    png_error(png, "read past end of data");
  std::memcpy(buffer, input->data + input->position, count);
  input->position += count;
}

void PngWriteCallback(png_structp png, png_bytep buffer, size_t count) {
  auto* stream = static_cast<TStream*>(png_get_io_ptr(png));
  if (!stream || !WriteAll(stream, buffer, count)) png_error(png, "can not write file");
}

void PngFlushCallback(png_structp png) {
  auto* stream = static_cast<TStream*>(png_get_io_ptr(png));
  if (!stream) return;
  try {
    stream->Flush();
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
}

void PngErrorHandler(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngWarningHandler(png_structp, png_const_charp) {}

png_structp CreatePngReader() {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngErrorHandler, PngWarningHandler, nullptr,
                                  PngReaderMalloc, PngReaderFree);
}

png_structp CreatePngWriter() {
  return png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorHandler, PngWarningHandler);
}
