/*
 * Feeds the JPEG codec from memory, sends its output to a TStream and turns its errors into a long
 * jump. The source, destination and error records each begin with the codec's own struct, so the
 * callbacks can cast the codec's pointer back to the larger record. Input is handed over in
 * pieces, so the marker functions find their place from the codec's read pointer, not from the
 * count handed out. A stream failure first becomes a plain false and is raised as a codec error
 * only after the try block has been left.
 */
#include "imagelib/formats/JpegGlue.h"

#include <cstdint>
#include <cstring>

#include <jerror.h>

#include "imagelib/core/TException.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/core/TStream.h"
#include "imagelib/exif/TExifTagManager.h"

namespace {

constexpr size_t kPiece = 65536;

// ---- error manager ----

const char* const kNoMessages[] = {nullptr};

void ErrorExit(j_common_ptr cinfo) {
  if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) TImageShortage::Note();
  // Aborting releases the image's memory but keeps the codec object and its permanent pool, so the
  // owner must still destroy it.
  jpeg_abort(cinfo);
  longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  // Negative levels are warnings; trace messages are dropped uncounted.
  if (level < 0) ++cinfo->err->num_warnings;
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }

void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// ---- memory source ----

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

JpegMemorySource* Source(j_decompress_ptr cinfo) { return reinterpret_cast<JpegMemorySource*>(cinfo->src); }

void InitSource(j_decompress_ptr cinfo) {
  JpegMemorySource* src = Source(cinfo);
  src->pub.next_input_byte = src->data;
  // With nothing in the buffer, the codec's first read calls FillInputBuffer.
  src->pub.bytes_in_buffer = 0;
  src->position = 0;
}

// Hands over the next piece; at the end a lone end-of-image marker, so that a truncated
// stream ends cleanly.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpegMemorySource* src = Source(cinfo);
  const size_t rest = src->length - src->position;
  if (rest == 0) {
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = sizeof(kEndOfImage);
    return TRUE;
  }
  // A rest above 0xFFFF is at least one full piece, so the count never exceeds it: 100000 bytes go
  // out as 65536 and 34464.
  const size_t count = rest > 0xFFFF ? kPiece : rest;
  src->pub.next_input_byte = src->data + src->position;
  src->pub.bytes_in_buffer = count;
  src->position += count;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  JpegMemorySource* src = Source(cinfo);
  size_t n = static_cast<size_t>(count);
  while (n > src->pub.bytes_in_buffer) {
    n -= src->pub.bytes_in_buffer;
    // Noted before refilling, because handing over the last real piece also moves position to
    // length, and that piece must still be skipped through.
    const bool atEnd = src->position == src->length;
    FillInputBuffer(cinfo);
    if (atEnd) return;  // past the end: what is left is the end-of-image pair
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= n;
}

void TermSource(j_decompress_ptr) {}

// ---- stream destination ----

struct StreamDestination {
  jpeg_destination_mgr pub;
  TStream* stream;
  JOCTET* buffer;
};

StreamDestination* Destination(j_compress_ptr cinfo) { return reinterpret_cast<StreamDestination*>(cinfo->dest); }

// True when the stream took all `count` bytes.
bool WriteAll(TStream* stream, const JOCTET* bytes, size_t count, bool flush) noexcept {
  try {
    if (count > 0 && stream->Write(bytes, static_cast<DWORD>(count)) != count) return false;
    if (flush) stream->Flush();
    return true;
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
  return false;
}

void InitDestination(j_compress_ptr cinfo) {
  StreamDestination* dest = Destination(cinfo);
  // Taken from the image pool, so the codec frees it when the image is finished or aborted, and
  // each image needs a new one.
  dest->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kPiece));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kPiece;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  StreamDestination* dest = Destination(cinfo);
  // Writes the whole piece without consulting free_in_buffer, which the codec need not have
  // brought up to date when it calls this.
  if (!WriteAll(dest->stream, dest->buffer, kPiece, false)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kPiece;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  StreamDestination* dest = Destination(cinfo);
  // Only the filled part is left to write: with 65000 bytes free, 536 go out. The flush happens
  // even when none remain.
  if (!WriteAll(dest->stream, dest->buffer, kPiece - dest->pub.free_in_buffer, true)) {
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
}

// ---- scan limit ----

void ProgressMonitor(j_common_ptr cinfo) {
  // The scan number exists only in a decompressor, so this test must precede the cast.
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    ERREXIT1(cinfo, JERR_NOT_COMPILED, kMaxJpegScans);
  }
}

}  // namespace

jpeg_error_mgr* InitSilentErrorMgr(JpegErrorManager* err) {
  // Clears only the codec's part; jump is filled by JpegGuarded, which must therefore surround the
  // codec calls.
  std::memset(&err->pub, 0, sizeof(err->pub));
  err->pub.error_exit = ErrorExit;
  err->pub.emit_message = EmitMessage;
  err->pub.output_message = OutputMessage;
  err->pub.format_message = FormatMessage;
  err->pub.reset_error_mgr = ResetErrorMgr;
  err->pub.jpeg_message_table = kNoMessages;
  err->pub.last_jpeg_message = 0;
  return &err->pub;
}

void SetMemorySource(j_decompress_ptr cinfo, const void* data, size_t length) {
  // A second call reuses the record from the permanent pool, so a source already present must be
  // one installed here.
  if (cinfo->src == nullptr) {
    cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegMemorySource)));
  }
  JpegMemorySource* src = Source(cinfo);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  // The bytes are not copied and must stay valid while the codec reads.
  src->data = static_cast<const JOCTET*>(data);
  src->length = length;
  src->position = 0;
}

namespace {

// The offset in the whole input of the codec's next byte; false while the codec holds the
// end-of-image pair given past the end.
bool NextOffset(const JpegMemorySource* src, size_t* at) {
  // Compared as integers, because the read pointer may lie in the separate end-of-image array. An
  // offset equal to length is valid and means that all input is consumed.
  const auto next = reinterpret_cast<uintptr_t>(src->pub.next_input_byte);
  const auto begin = reinterpret_cast<uintptr_t>(src->data);
  if (src->data == nullptr || next < begin || next - begin > src->length) return false;
  *at = static_cast<size_t>(next - begin);
  return true;
}

}  // namespace

JpegSegment PeekMarkerSegment(j_decompress_ptr cinfo) {
  JpegMemorySource* src = Source(cinfo);
  JpegSegment segment{nullptr, 0};
  size_t at;
  if (!NextOffset(src, &at) || src->length - at < 2) return segment;
  // The big-endian length counts its own two bytes: 0x00 0x10 is 16, which leaves a payload of 14.
  // Nothing is consumed, so the segment can still be skipped afterwards.
  const size_t length = static_cast<size_t>(src->data[at]) << 8 | src->data[at + 1];
  if (length < 2 || length > src->length - at) return segment;
  segment.payload = src->data + at + 2;
  segment.payloadLength = length - 2;
  return segment;
}

void SkipMarkerSegment(j_decompress_ptr cinfo) {
  JpegMemorySource* src = Source(cinfo);
  size_t at;
  if (!NextOffset(src, &at)) return;  // only the end-of-image pair is left
  const size_t rest = src->length - at;
  size_t skip = rest;
  if (rest >= 2) {
    const size_t length = static_cast<size_t>(src->data[at]) << 8 | src->data[at + 1];
    // A length below 2 could not cover its own bytes. The error jumps, so this too must run under
    // JpegGuarded.
    if (length < 2) ERREXIT(cinfo, JERR_BAD_LENGTH);
    // A length of 500 with 100 bytes left skips those 100.
    if (length < rest) skip = length;
  }
  (*src->pub.skip_input_data)(cinfo, static_cast<long>(skip));
}

std::unique_ptr<TExifTagManager> LoadExifSegment(const JpegSegment& segment) noexcept {
  if (!IsExifPayload(segment.payload, segment.payloadLength)) return nullptr;
  try {
    auto block = std::make_unique<TExifTagManager>();
    // When Load fails, the block is freed on leaving the scope and the caller gets null, as for a
    // segment that is not Exif.
    if (block->Load(segment.payload, segment.payloadLength)) return block;
  } catch (...) {
  }
  return nullptr;
}

void SetStreamDestination(j_compress_ptr cinfo, TStream* stream) {
  if (cinfo->dest == nullptr) {
    cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamDestination)));
  }
  StreamDestination* dest = Destination(cinfo);
  dest->pub.init_destination = InitDestination;
  dest->pub.empty_output_buffer = EmptyOutputBuffer;
  dest->pub.term_destination = TermDestination;
  // The stream is only borrowed and must live until compression ends.
  dest->stream = stream;
  dest->buffer = nullptr;
}

// The codec keeps the pointer to progress, so the caller's record must last as long as decoding
// does. Scan 500 still passes and 501 raises the error.
void InstallScanLimit(j_decompress_ptr cinfo, jpeg_progress_mgr* progress) {
  std::memset(progress, 0, sizeof(*progress));
  progress->progress_monitor = ProgressMonitor;
  cinfo->progress = progress;
}
