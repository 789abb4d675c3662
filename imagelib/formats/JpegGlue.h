// The client side of the JPEG codec: a source over memory, a destination over a TStream
// and a silent error manager. A codec error unwinds to the JpegGuarded call that made the
// codec call, through a long jump: only C frames and these callbacks lie in between, and
// none of them holds an object with a destructor at that moment. No C++ exception may
// leave a callback.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// Before the codec's header, which defines TRUE and FALSE as macros when they are not yet.
#include "compat/base/types.h"

#include <jpeglib.h>

#include <memory>

class TExifTagManager;
class TStream;

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// Every field zero but the callbacks and an empty message table; gives the record for the
// codec object's error field.
jpeg_error_mgr* InitSilentErrorMgr(JpegErrorManager* err);

// Runs `body`, which makes codec calls, and gives false when the codec raised an error
// (the codec object is then aborted). The body must hold no object with a destructor.
template <typename Body>
bool JpegGuarded(j_common_ptr cinfo, Body&& body) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (setjmp(err->jump)) return false;
  body();
  return true;
}

struct JpegMemorySource {
  jpeg_source_mgr pub;
  const JOCTET* data;
  size_t length;
  size_t position;  // bytes already handed to the codec
};

// Installs the memory source (once per codec object, in its permanent pool).
void SetMemorySource(j_decompress_ptr cinfo, const void* data, size_t length);

// A marker segment the codec is positioned on (its two length bytes next), read from the
// whole input whatever piece of it the codec holds.
struct JpegSegment {
  const JOCTET* payload;  // after the length bytes; null when the segment is not whole
  size_t payloadLength;
};
JpegSegment PeekMarkerSegment(j_decompress_ptr cinfo);
// Skips the segment (its length bytes included); at the end of the input, skips the rest.
void SkipMarkerSegment(j_decompress_ptr cinfo);

// The segment's Exif block when it is an Exif segment that loads, else null. Throws nothing.
std::unique_ptr<TExifTagManager> LoadExifSegment(const JpegSegment& segment) noexcept;

// Installs the destination over the stream (once per codec object). A stream that takes
// fewer bytes than it is given, or throws, raises a codec error.
void SetStreamDestination(j_compress_ptr cinfo, TStream* stream);

// Progressive files can demand a pass per scan; more scans than this are refused.
inline constexpr int kMaxJpegScans = 500;
void InstallScanLimit(j_decompress_ptr cinfo, jpeg_progress_mgr* progress);
