// giflib's client I/O: reading from a block of memory and writing to a TStream. The
// callbacks never let an exception into giflib; a failure is a short count.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gif_lib.h>

class TStream;

// The memory being read; giflib reaches it through the file's user pointer.
struct GifMemoryInput {
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t position = 0;
};

// The stream being written. giflib does not look at every write's result (the end of the
// file among them), so a failure is also remembered here.
struct GifStreamOutput {
  TStream* stream = nullptr;
  bool failed = false;
};

// Copies at most what remains and gives the number copied.
int GifMemoryReadCallback(GifFileType* gif, GifByteType* buffer, int count);
// TStream::Write of the bytes; gives the bytes written (0 on a stream exception).
int GifStreamWriteCallback(GifFileType* gif, const GifByteType* buffer, int count);

// DGifOpen over the memory; null when the header or the screen descriptor is refused.
GifFileType* OpenGifOnMemory(GifMemoryInput* input);
// EGifOpen over the stream; null when giflib cannot start.
GifFileType* OpenGifOnStream(GifStreamOutput* output);

// Closes a decoder or an encoder; false when giflib reports a failure or, for an
// encoder, when any write to the stream fell short.
bool CloseGifDecoder(GifFileType* gif);
bool CloseGifEncoder(GifFileType* gif, const GifStreamOutput* output);
