// libpng's client I/O and error exits. Every libpng error, and a read past the end of
// the data, long-jumps back to the entry that set png_jmpbuf; nothing is printed. The
// callbacks hold no C++ object while they jump and let no exception into libpng.
#pragma once

#include <cstddef>
#include <cstdint>

#include <png.h>

class TStream;

// The memory being read, reached through libpng's I/O pointer.
struct PngMemoryInput {
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t position = 0;
};

// Copies the requested bytes and advances; a request past the end is a libpng error,
// so a truncated file never decodes from stale buffer contents.
void PngReadCallback(png_structp png, png_bytep buffer, size_t count);
// TStream::Write of the bytes (the I/O pointer is the TStream); a short write or a
// stream exception is the libpng error "can not write file".
void PngWriteCallback(png_structp png, png_bytep buffer, size_t count);
void PngFlushCallback(png_structp png);
[[noreturn]] void PngErrorHandler(png_structp png, png_const_charp message);
void PngWarningHandler(png_structp png, png_const_charp message);

// The read and write structures with the handlers above; null when libpng cannot start.
png_structp CreatePngReader();
png_structp CreatePngWriter();
