// Lossless re-orientation: the DCT coefficient blocks are moved and their signs changed
// instead of decoding and encoding the pixels. As with a transform that keeps the picture's
// size, blocks of a partial iMCU at an edge that a mirror would move to the other side stay
// where they are (transposed when the transform transposes).
#include <cstring>
#include <utility>
#include <memory>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamFile.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/effects/TEffectImage.h"
#include "imagelib/exif/TExifTagIFD.h"
#include "imagelib/formats/JpegGlue.h"
#include "imagelib/formats/TImageJPEG.h"
#include "imagelib/platform/TFileMapping.h"

namespace {

constexpr size_t kMaxMarkerPayload = 65533;

// What each transform does to the blocks: mirror across x, across y (both applied to the
// source), then transpose.
struct BlockTransform {
  bool mirrorX, mirrorY, transpose;
};
constexpr BlockTransform kTransforms[8] = {
    {false, false, false},  // 0 none
    {true, false, false},   // 1 mirror left to right
    {false, true, false},   // 2 mirror top to bottom
    {false, false, true},   // 3 transpose
    {true, true, true},     // 4 transverse
    {false, true, true},    // 5 turn 90
    {true, true, false},    // 6 turn 180
    {true, false, true},    // 7 turn 270
};

// The transform to apply for (requested transform, Exif orientation 1 to 8).
constexpr int kCombined[8][8] = {
    {0, 1, 6, 2, 3, 5, 4, 7}, {1, 0, 2, 6, 5, 3, 7, 4}, {2, 6, 1, 0, 7, 4, 5, 3}, {3, 7, 4, 5, 0, 2, 6, 1},
    {4, 5, 3, 7, 6, 1, 0, 2}, {5, 4, 7, 3, 1, 6, 2, 0}, {6, 2, 0, 1, 4, 7, 3, 5}, {7, 3, 5, 4, 2, 0, 1, 6},
};

// The orientation value that turns a picture as the transform does.
constexpr uint32_t kTransformOrientation[8] = {1, 2, 4, 5, 7, 6, 3, 8};

j_common_ptr Common(jpeg_decompress_struct* c) { return reinterpret_cast<j_common_ptr>(c); }
j_common_ptr Common(jpeg_compress_struct* c) { return reinterpret_cast<j_common_ptr>(c); }

struct Codecs {
  JpegErrorManager inErr, outErr;
  jpeg_progress_mgr progress;
  jpeg_decompress_struct in;
  jpeg_compress_struct out;
  bool inCreated = false, outCreated = false;
  ~Codecs() {
    if (outCreated) jpeg_destroy_compress(&out);
    if (inCreated) jpeg_destroy_decompress(&in);
  }
};

// The APP1 segments of an Exif input: the Exif block, and the others (XMP and the like),
// which go to the output as they were.
struct App1Segments {
  std::unique_ptr<TExifTagManager> exif;
  std::vector<std::vector<JOCTET>> others;
};

bool IsExifPayload(const JpegSegment& segment) {
  return segment.payloadLength >= 6 && std::memcmp(segment.payload, "Exif\0", 5) == 0;
}

// Each Exif segment that loads replaces the block; one that does not is dropped with it.
boolean ExifMarkerProcessor(j_decompress_ptr cinfo) {
  auto* found = static_cast<App1Segments*>(cinfo->client_data);
  const JpegSegment segment = PeekMarkerSegment(cinfo);
  if (auto block = LoadExifSegment(segment)) {
    found->exif = std::move(block);
  } else if (segment.payload != nullptr && !IsExifPayload(segment)) {
    try {
      found->others.emplace_back(segment.payload, segment.payload + segment.payloadLength);
    } catch (...) {
      // Without memory for the copy the segment is left out.
    }
  }
  SkipMarkerSegment(cinfo);
  return TRUE;
}

JDIMENSION RoundUp(JDIMENSION v, int unit) { return (v + unit - 1) / unit * unit; }

// One component's block geometry.
struct Geometry {
  JDIMENSION cols, rows;    // blocks allocated (whole sampling units)
  JDIMENSION fullW, fullH;  // blocks of whole iMCUs
};

Geometry ComponentGeometry(const jpeg_decompress_struct& in, const jpeg_component_info& c) {
  const bool single = in.num_components == 1;
  const int maxH = single ? 1 : in.max_h_samp_factor, maxV = single ? 1 : in.max_v_samp_factor;
  const int h = single ? 1 : c.h_samp_factor, v = single ? 1 : c.v_samp_factor;
  Geometry g;
  g.cols = RoundUp(c.width_in_blocks, c.h_samp_factor);
  g.rows = RoundUp(c.height_in_blocks, c.v_samp_factor);
  g.fullW = in.image_width / (maxH * DCTSIZE) * h;
  g.fullH = in.image_height / (maxV * DCTSIZE) * v;
  return g;
}

// Asks for the output coefficient arrays; they are made with the input's own.
void RequestWorkspace(jpeg_decompress_struct* in, const BlockTransform& t, jvirt_barray_ptr* dst) {
  for (int ci = 0; ci < in->num_components; ++ci) {
    const Geometry g = ComponentGeometry(*in, in->comp_info[ci]);
    const JDIMENSION cols = t.transpose ? g.rows : g.cols, rows = t.transpose ? g.cols : g.rows;
    dst[ci] = (*in->mem->request_virt_barray)(Common(in), JPOOL_IMAGE, FALSE, cols, rows, rows);
  }
}

// The output of a transposing transform: sides, sampling factors and tables exchanged.
void TransposeParameters(jpeg_compress_struct* out) {
  std::swap(out->image_width, out->image_height);
  for (int ci = 0; ci < out->num_components; ++ci) {
    std::swap(out->comp_info[ci].h_samp_factor, out->comp_info[ci].v_samp_factor);
  }
  for (JQUANT_TBL* table : out->quant_tbl_ptrs) {
    if (table == nullptr) continue;
    for (int i = 0; i < DCTSIZE; ++i) {
      for (int j = i + 1; j < DCTSIZE; ++j) std::swap(table->quantval[i * DCTSIZE + j], table->quantval[j * DCTSIZE + i]);
    }
  }
}

void Execute(jpeg_decompress_struct* in, const BlockTransform& t, jvirt_barray_ptr* src, jvirt_barray_ptr* dst) {
  for (int ci = 0; ci < in->num_components; ++ci) {
    const Geometry g = ComponentGeometry(*in, in->comp_info[ci]);
    const JDIMENSION dstCols = t.transpose ? g.rows : g.cols, dstRows = t.transpose ? g.cols : g.rows;
    JBLOCKARRAY out = (*in->mem->access_virt_barray)(Common(in), dst[ci], 0, dstRows, TRUE);
    for (JDIMENSION by = 0; by < dstRows; ++by) {
      for (JDIMENSION bx = 0; bx < dstCols; ++bx) {
        const JDIMENSION a = t.transpose ? by : bx, b = t.transpose ? bx : by;
        const bool mx = t.mirrorX && a < g.fullW, my = t.mirrorY && b < g.fullH;
        const JDIMENSION sx = mx ? g.fullW - 1 - a : a, sy = my ? g.fullH - 1 - b : b;
        const JCOEF* s = (*in->mem->access_virt_barray)(Common(in), src[ci], sy, 1, FALSE)[0][sx];
        JCOEF* d = out[by][bx];
        for (int v = 0; v < DCTSIZE; ++v) {
          for (int u = 0; u < DCTSIZE; ++u) {
            JCOEF coef = s[v * DCTSIZE + u];
            if ((mx && (u & 1)) != (my && (v & 1))) coef = static_cast<JCOEF>(-coef);
            d[t.transpose ? u * DCTSIZE + v : v * DCTSIZE + u] = coef;
          }
        }
      }
    }
  }
}

bool IsMarker(const jpeg_saved_marker_ptr m, int code, const char* id, unsigned idLength) {
  return m->marker == code && m->data_length >= idLength && std::memcmp(m->data, id, idLength) == 0;
}

// An Exif dimension as a number, whatever of Short or Long it is stored as.
bool ReadDimension(const TExifTagDataBase* e, uint32_t* value) {
  if (const auto* s = ExifTagAs<TExifTagShort>(e); s && s->GetCount() > 0) {
    *value = s->At(0);
    return true;
  }
  if (const auto* l = ExifTagAs<TExifTagLong>(e); l && l->GetCount() > 0) {
    *value = l->At(0);
    return true;
  }
  return false;
}

void WriteDimension(TExifTagIFD* dir, const TExifTagDataBase* like, uint16_t tag, uint32_t value) {
  if (like->GetType() == TExifTagShort::kType) {
    dir->AddShort(tag, static_cast<uint16_t>(value));
  } else {
    dir->AddLong(tag, value);
  }
}

// The block of the output: orientation folded in or reset, sizes exchanged for a
// transposing transform, a new thumbnail. Gives the transform to apply.
int UpdateExif(TExifTagManager& block, const void* data, size_t size, int requested, bool applyOrientation) {
  int transform = requested;
  TExifTagIFD* ifd0 = block.GetMainIFD();
  if (auto* orientation = ifd0 ? ExifTagAs<TExifTagShort>(ifd0->Find(kExifOrientation, true)) : nullptr;
      orientation && orientation->GetCount() > 0) {
    const uint16_t value = orientation->At(0);
    if (applyOrientation && value >= 1 && value <= 8) transform = kCombined[requested][value - 1];
    orientation->SetAt(1, 0);
  }
  // The sizes follow the transform actually applied.
  if (TExifTagIFD* exif = block.GetExifIFD(); exif && kTransforms[transform].transpose) {
    const TExifTagDataBase* x = exif->Find(kExifPixelXDimension, false);
    const TExifTagDataBase* y = exif->Find(kExifPixelYDimension, false);
    uint32_t xv, yv;
    if (ReadDimension(x, &xv) && ReadDimension(y, &yv)) {
      const bool xShort = x->GetType() == TExifTagShort::kType, yShort = y->GetType() == TExifTagShort::kType;
      if (xShort == yShort) {
        WriteDimension(exif, exif->Find(kExifPixelXDimension, false), kExifPixelXDimension, yv);
        WriteDimension(exif, exif->Find(kExifPixelYDimension, false), kExifPixelYDimension, xv);
      }
    }
  }
  TImageJPEG thumbnail;
  const DWORD source = applyOrientation ? DWORD{kSourceMemory} : DWORD{kSourceMemory | kSourceNoOrientation};
  if (SUCCEEDED(thumbnail.SetSource(data, source, size, 0))) {
    if (FAILED(thumbnail.LoadScaled(160, 120))) thumbnail.Load(0);
  }
  if (thumbnail.IsValid()) {
    TEffectImage::RotateFlip(&thumbnail, kTransformOrientation[requested]);
    block.SetThumbnail(&thumbnail);
  }
  return transform;
}

}  // namespace

int RotateJpegLossless(const void* data, size_t size, TStream* output, int requested, bool applyOrientation) {
  if (data == nullptr || output == nullptr || requested < 0 || requested > 7) return 0;
  auto c = std::make_unique<Codecs>();
  jpeg_decompress_struct* in = &c->in;
  jpeg_compress_struct* out = &c->out;
  in->err = InitSilentErrorMgr(&c->inErr);
  out->err = InitSilentErrorMgr(&c->outErr);
  if (!JpegGuarded(Common(in), [&] { jpeg_create_decompress(in); })) return 0;
  c->inCreated = true;
  if (!JpegGuarded(Common(out), [&] { jpeg_create_compress(out); })) return 0;
  c->outCreated = true;

  App1Segments app1Found;
  std::unique_ptr<TExifTagManager>& exif = app1Found.exif;
  const bool exifInput = TImageJPEG::GetJpegKind(data, size) == TImageJPEG::kExif;
  int header = 0;
  const bool ready = JpegGuarded(Common(in), [&] {
    SetMemorySource(in, data, size);
    InstallScanLimit(in, &c->progress);
    in->client_data = &app1Found;
    jpeg_save_markers(in, JPEG_COM, 0xFFFF);
    // Every APPn segment is kept; only the Exif block is rebuilt.
    for (int m = 0; m < 16; ++m) {
      if (exifInput && m == 1) continue;
      jpeg_save_markers(in, JPEG_APP0 + m, 0xFFFF);
    }
    if (exifInput) jpeg_set_marker_processor(in, JPEG_APP0 + 1, ExifMarkerProcessor);
    header = jpeg_read_header(in, TRUE);
  });
  if (!ready || header != JPEG_HEADER_OK || !IsDecodeSizeAllowed(in->image_width, in->image_height)) return 0;
  if (!JpegGuarded(Common(out), [&] { SetStreamDestination(out, output); })) return 0;

  // The new block, stored before the codec writes anything so that its size is known.
  int transform = requested;
  TStreamMemory app1;
  const bool withExif = exif && exif->GetMainIFD() != nullptr;
  if (withExif) {
    // A block without IFD1 gets one, with the new thumbnail, so that it can be written back.
    if (!exif->HasThumbnailIFD()) exif->GetRoot()->Add(new TExifTagIFD(0));
    transform = UpdateExif(*exif, data, size, requested, applyOrientation);
    exif->Store(&app1);
  }
  const bool writeApp1 = app1.GetSize() > 0 && app1.GetSize() <= LONGLONG{kMaxMarkerPayload};
  const BlockTransform& t = kTransforms[transform];

  jvirt_barray_ptr dst[MAX_COMPONENTS] = {};
  jvirt_barray_ptr* src = nullptr;
  if (transform != 0 && !JpegGuarded(Common(in), [&] { RequestWorkspace(in, t, dst); })) return 0;
  if (!JpegGuarded(Common(in), [&] { src = jpeg_read_coefficients(in); }) || src == nullptr) return 0;
  const bool written = JpegGuarded(Common(out), [&] {
    jpeg_copy_critical_parameters(in, out);
    if (t.transpose) TransposeParameters(out);
    out->optimize_coding = TRUE;
    if (withExif && writeApp1) out->write_JFIF_header = FALSE;
    jpeg_write_coefficients(out, transform != 0 ? dst : src);
    for (jpeg_saved_marker_ptr m = in->marker_list; m != nullptr; m = m->next) {
      // An Exif file has no JFIF header.
      if ((out->write_JFIF_header || (withExif && writeApp1)) && IsMarker(m, JPEG_APP0, "JFIF", 5)) continue;
      if (out->write_Adobe_marker && IsMarker(m, JPEG_APP0 + 14, "Adobe", 5)) continue;
      jpeg_write_marker(out, m->marker, m->data, m->data_length);
    }
    if (writeApp1) jpeg_write_marker(out, JPEG_APP0 + 1, app1.GetData(), static_cast<unsigned>(app1.GetSize()));
    for (const auto& other : app1Found.others)
      jpeg_write_marker(out, JPEG_APP0 + 1, other.data(), static_cast<unsigned>(other.size()));
  });
  if (!written) return 0;
  if (transform != 0 && !JpegGuarded(Common(in), [&] { Execute(in, t, src, dst); })) return 0;
  if (!JpegGuarded(Common(out), [&] { jpeg_finish_compress(out); })) return 0;
  JpegGuarded(Common(in), [&] { jpeg_finish_decompress(in); });
  return 1;
}

int RotateJpegFileLossless(const char16_t* inputPath, const char16_t* outputPath, int transform,
                           bool applyOrientation) {
  if (inputPath == nullptr || outputPath == nullptr) return 0;
  // The output is made in memory first: a failure leaves the output file alone, and an
  // output path naming the input cannot truncate it while it is read.
  TStreamMemory result;
  {
    TFileMapping mapping;
    if (!mapping.Open(inputPath, TRUE, 0)) return 0;
    const BYTE* view = mapping.MapView(0, 0);
    if (view == nullptr) return 0;
    if (!RotateJpegLossless(view, mapping.GetAvailable(), &result, transform, applyOrientation)) return 0;
    if (mapping.IsViewCut()) return 0;  // the input was cut short while it was read
  }
  TStreamFile file;
  if (!file.Open(outputPath, TStream::kModeWrite)) return 0;
  try {
    const DWORD n = static_cast<DWORD>(result.GetSize());
    if (file.Write(result.GetData(), n) != n) return 0;
    file.Flush();
  } catch (TException* e) {
    delete e;
    return 0;
  }
  return 1;
}
