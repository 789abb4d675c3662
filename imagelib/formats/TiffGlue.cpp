/*
 * Lets libtiff read from a block of memory and write through a TStream, using callbacks whose
 * handle is the caller's TiffClient. The two public functions reset that record, fill in what
 * their callbacks use and go through one Open, which sets the quiet handlers and the allocation
 * cap. The memory callbacks keep their position in the record, while the stream callbacks use the
 * stream's own. libtiff holds a pointer to the record, so it must stay at its address while the
 * TIFF is open.
 */
#include "imagelib/formats/TiffGlue.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TStream.h"

namespace {

// Enough for the largest picture the decode limits let through at 16 bits per sample
// and four samples; anything libtiff would allocate beyond that in one piece is refused.
constexpr tmsize_t kMaxSingleAllocation = static_cast<tmsize_t>(kMaxDecodePixels * 8);

TiffClient* ClientOf(thandle_t handle) { return static_cast<TiffClient*>(handle); }

// A non-zero result tells libtiff the message is dealt with, so it does not pass it on to the
// global handlers.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  TiffClient* c = ClientOf(handle);
  if (size <= 0 || c->position >= c->length) return 0;
  // The check above keeps this subtraction from wrapping. A read across the end is cut short: with
  // length 100, position 90 and size 64 it copies 10 bytes.
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), c->length - c->position);
  std::memcpy(buffer, c->data + c->position, n);
  c->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return 0; }

// toff_t is unsigned, so a backward step arrives as a huge value and the addition wraps to the
// right place: SEEK_END with -8 on 100 bytes gives 92. A position past the end is kept, and
// MemoryRead then returns 0.
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  TiffClient* c = ClientOf(handle);
  switch (whence) {
    case SEEK_SET: c->position = offset; break;
    case SEEK_CUR: c->position += offset; break;
    case SEEK_END: c->position = c->length + offset; break;
    default: break;
  }
  return c->position;
}

toff_t MemorySize(thandle_t handle) { return ClientOf(handle)->length; }

tmsize_t StreamRead(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  try {
    // Capped at 1 GiB so that the count fits a DWORD; a larger request comes back short.
    const DWORD piece = static_cast<DWORD>(std::min<tmsize_t>(size, 0x40000000));
    return ClientOf(handle)->stream->Read(buffer, piece);
  } catch (TException* e) {
    // The exception is thrown as a pointer, so whoever catches it has to delete it.
    delete e;
  } catch (...) {
  }
  return 0;
}

tmsize_t StreamWrite(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  try {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
      const DWORD piece = static_cast<DWORD>(std::min<tmsize_t>(size - done, 0x40000000));
      const DWORD written = ClientOf(handle)->stream->Write(bytes + done, piece);
      done += written;
      // A short write ends the loop, and the smaller total tells libtiff that it failed.
      if (written != piece) break;
    }
    return done;
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
  return 0;
}

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
  try {
    TStream* s = ClientOf(handle)->stream;
    const LONGLONG o = static_cast<LONGLONG>(offset);
    switch (whence) {
      case SEEK_SET: return static_cast<toff_t>(s->SeekSet(o));
      case SEEK_CUR: return static_cast<toff_t>(s->SeekCur(o));
      case SEEK_END: return static_cast<toff_t>(s->SeekEnd(o));
      default: return static_cast<toff_t>(s->GetPosition());
    }
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
  // libtiff compares the result with the offset it asked for.
  return static_cast<toff_t>(-1);
}

toff_t StreamSize(thandle_t handle) {
  try {
    return static_cast<toff_t>(ClientOf(handle)->stream->GetSize());
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
  return 0;
}

// The record belongs to the caller, who may need it after a failed open too.
int CloseNothing(thandle_t) { return 0; }
// Returning 0 says there is no mapping, which makes libtiff use the read callback.
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

TIFF* Open(TiffClient& client, const char* mode, TIFFReadWriteProc read, TIFFReadWriteProc write,
           TIFFSeekProc seek, TIFFSizeProc size) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, QuietHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
  TIFF* tif = TIFFClientOpenExt("tmp", mode, &client, read, write, seek, CloseNothing, size, MapNothing,
                                UnmapNothing, options);
  // The open has taken over the settings by now, so the options can go whether it succeeded or
  // not.
  TIFFOpenOptionsFree(options);
  return tif;
}

}  // namespace

TIFF* OpenTiffOnMemory(TiffClient& client, const void* data, size_t size) {
  client = TiffClient{};
  client.data = static_cast<const uint8_t*>(data);
  // Null data counts as empty, so the header read gets 0 bytes and the open fails.
  client.length = data ? size : 0;
  return Open(client, "r", MemoryRead, NoWrite, MemorySeek, MemorySize);
}

TIFF* OpenTiffOnStream(TiffClient& client, TStream* stream) {
  if (!stream) return nullptr;
  client = TiffClient{};
  client.stream = stream;
  return Open(client, "w", StreamRead, StreamWrite, StreamSeek, StreamSize);
}
