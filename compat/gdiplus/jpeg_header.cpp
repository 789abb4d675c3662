#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// Before the codec's header, which defines TRUE and FALSE as macros when they are not yet.
#include "compat/gdiplus/image_header.h"

#include <jpeglib.h>

namespace compat::gdiplus {
namespace {

// The header read of the decoder's codec, over the file in bounded pieces: what it refuses
// before the first scan (tables, frames, a scan header, no scan at all) the decode refuses.
constexpr uint64_t kMostCodecRead = 16u << 20;
// Small pieces: after a skipped payload only the next marker is wanted.
constexpr size_t kPiece = 4096;

struct CodecRead {
  jpeg_decompress_struct codec;
  jpeg_error_mgr errors;
  jmp_buf failed;
  jpeg_source_mgr input;
  ByteSource* source = nullptr;
  uint64_t position = 0;
  uint64_t read = 0;
  JOCTET piece[kPiece];
};

CodecRead* ReadOf(j_common_ptr c) { return reinterpret_cast<CodecRead*>(c->client_data); }

[[noreturn]] void Fail(j_common_ptr c) { std::longjmp(ReadOf(c)->failed, 1); }
void Unheard(j_common_ptr, int) {}
void Unsaid(j_common_ptr) {}
void Begin(j_decompress_ptr) {}
void End(j_decompress_ptr) {}

// Past the end, or past the bound, the stream ends, as the decoder's own source ends it.
boolean Fill(j_decompress_ptr d) {
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  CodecRead* r = ReadOf(reinterpret_cast<j_common_ptr>(d));
  const uint64_t size = r->source->Size();
  uint64_t n = r->position < size ? size - r->position : 0;
  if (n > kPiece) n = kPiece;
  if (n > kMostCodecRead - r->read) n = kMostCodecRead - r->read;
  if (n == 0 || !r->source->Read(r->position, r->piece, static_cast<size_t>(n))) {
    d->src->next_input_byte = kEnd;
    d->src->bytes_in_buffer = 2;
    return TRUE;
  }
  r->position += n;
  r->read += n;
  d->src->next_input_byte = r->piece;
  d->src->bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

// Skipped payloads are not read.
void Skip(j_decompress_ptr d, long n) {
  if (n <= 0) return;
  if (static_cast<size_t>(n) <= d->src->bytes_in_buffer) {
    d->src->next_input_byte += n;
    d->src->bytes_in_buffer -= static_cast<size_t>(n);
    return;
  }
  CodecRead* r = ReadOf(reinterpret_cast<j_common_ptr>(d));
  r->position += static_cast<uint64_t>(n) - d->src->bytes_in_buffer;
  d->src->bytes_in_buffer = 0;
}

// A code table the codec can build its decoding table from: no length holds more codes than
// fit, and a DC table's symbols are sizes of at most 15 bits. Tables 0 and 1 left out are the
// codec's standard ones, but only its sequential decoder puts them in.
bool CodeTableFits(const JHUFF_TBL* table, int index, bool dc, bool progressive) {
  if (index < 0 || index >= NUM_HUFF_TBLS) return false;
  if (table == nullptr) return index <= 1 && !progressive;
  long code = 0;
  int symbols = 0;
  for (int length = 1; length <= 16; ++length) {
    symbols += table->bits[length];
    if (symbols > 256) return false;
    // The all-ones code of each length is not a code.
    code += table->bits[length];
    if (code >= (1L << length)) return false;
    code <<= 1;
  }
  for (int i = 0; dc && i < symbols; ++i)
    if (table->huffval[i] > 15) return false;
  return true;
}

// What the codec checks when it starts the first scan: the quantisation tables of its
// components, its code tables, and for a progressive scan the band it codes.
bool FirstScanStarts(const jpeg_decompress_struct& d) {
  for (int i = 0; i < d.comps_in_scan; ++i) {
    const int q = d.cur_comp_info[i]->quant_tbl_no;
    if (q < 0 || q >= NUM_QUANT_TBLS || d.quant_tbl_ptrs[q] == nullptr) return false;
  }
  const bool dcBand = d.Ss == 0;
  if (d.progressive_mode) {
    bool bad = dcBand ? d.Se != 0 : (d.Ss > d.Se || d.Se > DCTSIZE2 - 1 || d.comps_in_scan != 1);
    if (d.Ah != 0 && d.Al != d.Ah - 1) bad = true;
    if (d.Al > 13) bad = true;
    if (bad) return false;
  }
  if (d.arith_code) return true;
  for (int i = 0; i < d.comps_in_scan; ++i) {
    const jpeg_component_info& c = *d.cur_comp_info[i];
    const bool dc = !d.progressive_mode || (dcBand && d.Ah == 0);
    const bool ac = !d.progressive_mode || !dcBand;
    if (dc && !CodeTableFits(c.dc_tbl_no >= 0 && c.dc_tbl_no < NUM_HUFF_TBLS ? d.dc_huff_tbl_ptrs[c.dc_tbl_no] : nullptr,
                             c.dc_tbl_no, true, d.progressive_mode))
      return false;
    if (ac && !CodeTableFits(c.ac_tbl_no >= 0 && c.ac_tbl_no < NUM_HUFF_TBLS ? d.ac_huff_tbl_ptrs[c.ac_tbl_no] : nullptr,
                             c.ac_tbl_no, false, d.progressive_mode))
      return false;
  }
  return true;
}

bool CodecReadsHeader(ByteSource& source, uint32_t width, uint32_t height) {
  auto r = std::make_unique<CodecRead>();
  r->source = &source;
  r->position = 0;
  r->codec.err = jpeg_std_error(&r->errors);
  r->errors.error_exit = Fail;
  r->errors.emit_message = Unheard;
  r->errors.output_message = Unsaid;
  r->codec.client_data = r.get();
  if (setjmp(r->failed)) {
    jpeg_destroy_decompress(&r->codec);
    return false;
  }
  jpeg_create_decompress(&r->codec);
  r->codec.client_data = r.get();
  r->input.init_source = Begin;
  r->input.fill_input_buffer = Fill;
  r->input.skip_input_data = Skip;
  r->input.resync_to_restart = jpeg_resync_to_restart;
  r->input.term_source = End;
  r->input.bytes_in_buffer = 0;
  r->input.next_input_byte = nullptr;
  r->codec.src = &r->input;
  const bool ok = jpeg_read_header(&r->codec, TRUE) == JPEG_HEADER_OK && r->codec.image_width == width &&
                  r->codec.image_height == height && FirstScanStarts(r->codec);
  jpeg_destroy_decompress(&r->codec);
  return ok;
}

// Markers that begin a frame and give its size and components.
bool IsStartOfFrame(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Baseline, extended and progressive frames, Huffman or arithmetic coded; lossless,
// hierarchical and differential frames are not read by the decoders.
bool IsDecodableFrame(uint8_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA; }

// Segments before the frame header are skipped by their lengths; a file that needs more
// than this many is taken as damaged.
constexpr int kMaxSegments = 4096;
constexpr int kMaxFillBytes = 1024;

// The decoder's header read takes at most 16 MiB; what it must read whole of the segments
// before the frame (tables, Exif blocks) fits in this, with room for the rest it reads.
constexpr uint64_t kMostHeaderPayload = 15u << 20;

// Whether the decoder reads this segment's payload whole: every segment but the application
// segments and comments, and of those only Exif blocks.
bool ReadWhole(FieldReader& f, uint8_t marker, uint64_t payloadAt, uint16_t length) {
  if (marker == 0xE1) {
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    uint8_t head[6] = {};
    return length >= 2 + sizeof head && f.source().Read(payloadAt, head, sizeof head) &&
           std::memcmp(head, kExif, sizeof kExif) == 0;
  }
  return !(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE;
}

}  // namespace

bool ReadJpegHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kBigEndian);
  uint64_t pos = 2;  // behind the start-of-image marker
  uint64_t payloadRead = 0;
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    if (f.U8(pos) != 0xFF || !f.ok()) return false;
    uint8_t marker = 0xFF;
    for (int fill = 0; marker == 0xFF; ++fill) {
      if (fill == kMaxFillBytes) return false;
      marker = f.U8(++pos);
      if (!f.ok()) return false;
    }
    ++pos;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame header
    const uint16_t length = f.U16(pos);
    if (!f.ok() || length < 2) return false;
    if (IsStartOfFrame(marker)) {
      if (length < 8) return false;
      const uint8_t precision = f.U8(pos + 2);
      const uint16_t height = f.U16(pos + 3);
      const uint16_t width = f.U16(pos + 5);
      const uint8_t components = f.U8(pos + 7);
      if (!f.ok() || width == 0 || height == 0) return false;  // a height given later is not followed
      PixelLayout layout;
      // Adobe's four-component files are CMYK or YCCK; both decode to CMYK.
      switch (components) {
        case 1: layout = {PixelLayout::Model::kGray, 8}; break;
        case 3: layout = {PixelLayout::Model::kRgb, 24}; break;
        case 4: layout = {PixelLayout::Model::kCmyk, 32}; break;
        default: return false;
      }
      SetBitmap(out, ImageFormatJPEG, layout, width, height);
      // The file is a picture all the same, but one that no 8-bit sequential or progressive
      // decoder reads: it has no pixel format to offer.
      if (precision != 8 || !IsDecodableFrame(marker)) out->pixelFormat = PixelFormatUndefined;
      // Neither is a file whose header the decoder cannot read within its bound.
      if (payloadRead > kMostHeaderPayload) out->pixelFormat = PixelFormatUndefined;
      if (out->pixelFormat != PixelFormatUndefined && !CodecReadsHeader(source, width, height))
        out->pixelFormat = PixelFormatUndefined;
      return true;
    }
    if (ReadWhole(f, marker, pos + 2, length)) payloadRead += length - 2u;
    pos += length;
  }
  return false;
}

}  // namespace compat::gdiplus
