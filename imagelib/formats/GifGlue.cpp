/*
 * Joins giflib's client I/O to a block of memory and to a TStream. The open functions give the
 * caller's record to giflib as its user pointer and the callbacks fetch it from there, so the
 * record must outlive the GIF file object. A short write marks the output record, and the
 * encoder's close reports that mark.
 */
#include "imagelib/formats/GifGlue.h"

#include <algorithm>
#include <cstring>

#include "imagelib/core/TException.h"
#include "imagelib/core/TStream.h"

int GifMemoryReadCallback(GifFileType* gif, GifByteType* buffer, int count) {
  auto* input = static_cast<GifMemoryInput*>(gif->UserData);
  if (!input || count <= 0 || input->position >= input->length) return 0;
  const size_t n = std::min(static_cast<size_t>(count), input->length - input->position);
  std::memcpy(buffer, input->data + input->position, n);
  input->position += n;
  return static_cast<int>(n);
}

int GifStreamWriteCallback(GifFileType* gif, const GifByteType* buffer, int count) {
  auto* output = static_cast<GifStreamOutput*>(gif->UserData);
  if (!output || !output->stream || count < 0) return 0;
  int written = 0;
  try {
    written = static_cast<int>(output->stream->Write(buffer, static_cast<DWORD>(count)));
  } catch (TException* e) {
    // Exceptions arrive as pointers, so the handler frees them; written is still 0 here.
    delete e;
  } catch (...) {
  }
  if (written != count) output->failed = true;
  return written;
}

GifFileType* OpenGifOnMemory(GifMemoryInput* input) {
  int error = 0;
  return DGifOpen(input, GifMemoryReadCallback, &error);
}

GifFileType* OpenGifOnStream(GifStreamOutput* output) {
  int error = 0;
  return EGifOpen(output, GifStreamWriteCallback, &error);
}

bool CloseGifDecoder(GifFileType* gif) {
  int error = 0;
  return !gif || DGifCloseFile(gif, &error) == GIF_OK;
}

bool CloseGifEncoder(GifFileType* gif, const GifStreamOutput* output) {
  int error = 0;
  // Closing comes first, since it still writes and may set failed.
  const bool closed = !gif || EGifCloseFile(gif, &error) == GIF_OK;
  return closed && !(output && output->failed);
}
