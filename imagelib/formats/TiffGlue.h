// libtiff's client procedures over a block of memory (reading) and over a TStream
// (writing), with per-file error and warning handlers that keep libtiff quiet. No
// exception ever reaches libtiff: a stream failure is a count of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <tiffio.h>

class TStream;

// The client record of one open file; the caller keeps it alive until the file is closed.
struct TiffClient {
  const uint8_t* data = nullptr;
  uint64_t position = 0;
  uint64_t length = 0;
  TStream* stream = nullptr;  // null for memory
};

// Opens the memory read-only; null when libtiff refuses the header or first directory.
TIFF* OpenTiffOnMemory(TiffClient& client, const void* data, size_t size);
// Opens the stream for writing a new file; null when libtiff cannot start.
TIFF* OpenTiffOnStream(TiffClient& client, TStream* stream);

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
