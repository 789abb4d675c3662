#include "imagelib/formats/TImageGIF.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/formats/GifPalette.h"

namespace {

constexpr int kGraphicControlBlockSize = 4;

struct GifDecoderCloser {
  void operator()(GifFileType* gif) const { CloseGifDecoder(gif); }
};
using GifDecoder = std::unique_ptr<GifFileType, GifDecoderCloser>;

struct ColourMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The image descriptor just read, when it lies inside the logical screen.
bool InsideScreen(const GifFileType* gif, Rect* rect) {
  const GifImageDesc& d = gif->Image;
  if (d.Left < 0 || d.Top < 0 || d.Width < 0 || d.Height < 0) return false;
  if (int64_t{d.Left} + d.Width > gif->SWidth || int64_t{d.Top} + d.Height > gif->SHeight) return false;
  *rect = Rect{d.Left, d.Top, d.Width, d.Height};
  return true;
}

// A graphic control block: the delay before the next image and its transparent colour.
struct GraphicControl {
  int32_t delay = 0;  // milliseconds
  bool transparent = false;
  uint8_t colourKey = 0;
};

// The records of a file in order, each read whole but for an image's pixel data, which the
// pass that meets the image draws or skips. Only images and graphic control blocks are
// given; other extensions are read past. A record the library fails on, or an image
// outside the screen, is damage, and nothing is read after it. Nothing is read behind the
// trailer either: whatever follows it is not part of the file.
class GifRecordReader {
 public:
  enum class Kind { kImage, kGraphicControl, kEnd, kDamaged };
  struct Record {
    Kind kind = Kind::kDamaged;
    Rect rect;               // of an image
    GraphicControl control;  // of a graphic control block
  };

  explicit GifRecordReader(GifFileType* gif) : m_gif(gif) {}

  Record Next() {
    Record r;
    if (m_ended) {
      r.kind = Kind::kEnd;
      return r;
    }
    while (!m_damaged) {
      GifRecordType type;
      if (DGifGetRecordType(m_gif, &type) == GIF_ERROR) break;
      if (type == TERMINATE_RECORD_TYPE) {
        m_ended = true;
        r.kind = Kind::kEnd;
        return r;
      }
      if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(m_gif) == GIF_ERROR || !InsideScreen(m_gif, &r.rect)) break;
        r.kind = Kind::kImage;
        return r;
      }
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(m_gif, &code, &block) == GIF_ERROR) break;
        // The block starts with its size byte.
        const bool control = block && code == GRAPHICS_EXT_FUNC_CODE && block[0] == kGraphicControlBlockSize;
        if (control) r.control = GraphicControl{(block[2] | block[3] << 8) * 10, (block[1] & 1) != 0, block[4]};
        while (block) {
          if (DGifGetExtensionNext(m_gif, &block) == GIF_ERROR) {
            m_damaged = true;
            break;
          }
        }
        // A control block counts even when the blocks behind it are damaged; the damage is
        // given by the next call.
        if (control) {
          r.kind = Kind::kGraphicControl;
          return r;
        }
      }
    }
    m_damaged = true;
    r.kind = Kind::kDamaged;
    return r;
  }

  // Reads the rows of the image just given into the canvas. False when a line fails; the
  // rows read before it stay.
  bool DrawImage(const Rect& r, uint8_t* canvas, size_t canvasWidth) {
    if (r.width == 0 || r.height == 0) return SkipImage();
    auto row = [&](int y) { return canvas + (size_t(r.top) + size_t(y)) * canvasWidth + size_t(r.left); };
    if (m_gif->Image.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < r.height; y += kStep[pass])
          if (DGifGetLine(m_gif, row(y), r.width) == GIF_ERROR) return false;
    } else {
      for (int y = 0; y < r.height; ++y)
        if (DGifGetLine(m_gif, row(y), r.width) == GIF_ERROR) return false;
    }
    return true;
  }

  // Reads past the compressed data of the image just given.
  bool SkipImage() {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(m_gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block) {
      if (DGifGetCodeNext(m_gif, &block) == GIF_ERROR) return false;
    }
    return true;
  }

 private:
  GifFileType* m_gif;
  bool m_damaged = false;
  bool m_ended = false;
};

// The frames met by both passes.
struct FrameTally {
  int32_t images = 0;
  int64_t delays = 0;     // of every graphic control block met
  int32_t shownIndex = 0;  // the frame drawn last
  int64_t shownTime = 0;   // and its start time
};

struct DrawnFrames {
  bool drawn = false;
  bool damaged = false;
  Rect output;  // the first image drawn
};

// Draws frames onto the canvas until the one shown at `time` is on it: each graphic control
// block whose running total of delays is at most `time` lets one more image be drawn. A
// time past the end asks for one frame more than the file holds, and the last one stays
// shown. The colour key of the last control block met goes to the properties.
DrawnFrames DrawFrames(GifRecordReader& reader, int32_t time, uint8_t* canvas, size_t canvasWidth,
                       TObject& properties, FrameTally* tally) {
  DrawnFrames result;
  int frames = 1;
  int64_t finishedDelays = 0;  // of the images read so far
  int64_t pendingDelay = 0;    // of the control blocks since the last image
  while (frames > 0) {
    const GifRecordReader::Record record = reader.Next();
    if (record.kind == GifRecordReader::Kind::kEnd) break;
    if (record.kind == GifRecordReader::Kind::kDamaged) {
      result.damaged = true;
      break;
    }
    if (record.kind == GifRecordReader::Kind::kImage) {
      reader.DrawImage(record.rect, canvas, canvasWidth);
      tally->shownIndex = tally->images;
      tally->shownTime = finishedDelays;
      finishedDelays += pendingDelay;
      pendingDelay = 0;
      if (!result.drawn) {
        result.output = record.rect;
        result.drawn = true;
      }
      --frames;
      ++tally->images;
    } else {
      const GraphicControl& c = record.control;
      if (c.transparent)
        properties.SetPropertyInt(u"color_key", c.colourKey);
      else
        properties.RemoveProperty(u"color_key");
      tally->delays += c.delay;
      pendingDelay += c.delay;
      if (time > 0 && tally->delays <= time) ++frames;
    }
  }
  return result;
}

// Counts the frames behind those drawn, and their delays, until an image leaves no control
// block unmatched; damage ends the count.
void CountFrames(GifRecordReader& reader, FrameTally* tally) {
  int frames = 1;
  while (frames > 0) {
    const GifRecordReader::Record record = reader.Next();
    if (record.kind == GifRecordReader::Kind::kEnd || record.kind == GifRecordReader::Kind::kDamaged) return;
    if (record.kind == GifRecordReader::Kind::kImage) {
      if (!reader.SkipImage()) return;
      --frames;
      ++tally->images;
    } else {
      tally->delays += record.control.delay;
      ++frames;
    }
  }
}

// The output rectangle of the canvas into an 8-bit picture of the screen's size, with the
// colours of `map`; the rest of the picture stays 0.
bool MakePicture(TImage& image, const ColorMapObject& map, int width, int height, bool topDown,
                 const uint8_t* canvas, const Rect& output) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD table[256];
  } bmi;
  std::memset(&bmi, 0, sizeof bmi);
  bmi.header.biSize = sizeof(BITMAPINFOHEADER);
  bmi.header.biWidth = width;
  bmi.header.biHeight = topDown ? -height : height;
  bmi.header.biPlanes = 1;
  bmi.header.biBitCount = 8;
  bmi.header.biClrUsed = 256;
  for (int i = 0; i < std::min(map.ColorCount, 256); ++i)
    bmi.table[i] = RGBQUAD{map.Colors[i].Blue, map.Colors[i].Green, map.Colors[i].Red, 0};
  if (!image.CreateFromBitmapInfo(reinterpret_cast<const BITMAPINFO*>(&bmi))) return false;
  for (int y = output.top; y < output.top + output.height; ++y)
    std::memcpy(image.GetScanline(y) + output.left, canvas + size_t(y) * size_t(width) + size_t(output.left),
                size_t(output.width));
  return true;
}

// A screen of no size is taken as the one that holds the first image, as viewers show such
// files and as inspection announces them.
void FillEmptyScreen(const void* bytes, size_t size, GifFileType* gif) {
  if (gif->SWidth > 0 && gif->SHeight > 0) return;
  GifMemoryInput input{static_cast<const uint8_t*>(bytes), size, 0};
  GifDecoder probe(OpenGifOnMemory(&input));
  if (!probe) return;
  GifRecordType type;
  while (DGifGetRecordType(probe.get(), &type) != GIF_ERROR) {
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(probe.get()) == GIF_ERROR) return;
      const GifImageDesc& d = probe->Image;
      if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0) return;
      gif->SWidth = d.Left + d.Width;
      gif->SHeight = d.Top + d.Height;
      return;
    }
    if (type != EXTENSION_RECORD_TYPE) return;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(probe.get(), &code, &block) == GIF_ERROR) return;
    while (block)
      if (DGifGetExtensionNext(probe.get(), &block) == GIF_ERROR) return;
  }
}

int32_t ClampToInt(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); }

int BitsFor(int colours) {
  int bits = 1;
  while ((1 << bits) < colours) ++bits;
  return bits;
}

}  // namespace

TImageGIF::TImageGIF(int colourCount) {
  int n = 2;
  while (n < colourCount && n < 256) n *= 2;
  m_colourCount = n;
}

bool TImageGIF::IsSignature(const void* bytes, size_t size) {
  if (!bytes || size <= 5) return false;
  return std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0;
}

const char16_t* TImageGIF::GetExtension(int index) { return index == 0 ? u"gif" : nullptr; }

HRESULT TImageGIF::LoadNextFrame() { return Load(m_currentTime); }

HRESULT TImageGIF::ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void*) {
  m_input = GifMemoryInput{static_cast<const uint8_t*>(bytes), bytes ? size : 0, 0};
  GifDecoder gif(OpenGifOnMemory(&m_input));
  if (!gif) return E_FAIL;
  FillEmptyScreen(bytes, size, gif.get());
  if (width) *width = gif->SWidth;
  if (height) *height = gif->SHeight;
  return S_OK;
}

HRESULT TImageGIF::Decode(const void* bytes, size_t size, int32_t time, void*) {
  // Taken before a failed frame clears the image and its source with it.
  const bool topDown = GetSourceType() & kSourceTopDown;
  m_input = GifMemoryInput{static_cast<const uint8_t*>(bytes), bytes ? size : 0, 0};
  GifDecoder gif(OpenGifOnMemory(&m_input));
  if (!gif) return E_FAIL;
  FillEmptyScreen(bytes, size, gif.get());
  const int width = gif->SWidth;
  const int height = gif->SHeight;
  if (!IsDecodeSizeAllowed(width, height)) return E_FAIL;
  std::unique_ptr<uint8_t[]> canvas(new (std::nothrow) uint8_t[size_t(width) * size_t(height)]);
  if (!canvas) {
    TImageShortage::Note();
    return E_FAIL;
  }
  std::memset(canvas.get(), gif->SBackGroundColor, size_t(width) * size_t(height));

  GifRecordReader reader(gif.get());
  FrameTally tally;
  const DrawnFrames drawn = DrawFrames(reader, time, canvas.get(), size_t(width), *this, &tally);
  // A damaged record clears the image; the frames drawn before it are still shown.
  if (drawn.damaged) Clear();
  if (!drawn.drawn) return E_FAIL;

  // The colours of the last image read, else the file's.
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount < 1) return E_FAIL;
  if (!MakePicture(*this, *map, width, height, topDown, canvas.get(), drawn.output)) return E_FAIL;
  canvas.reset();

  if (!drawn.damaged) CountFrames(reader, &tally);
  gif.reset();

  m_currentTime = ClampToInt(tally.shownTime);
  m_duration = ClampToInt(tally.delays);
  m_currentFrame = tally.shownIndex;
  m_frameCount = tally.images;
  SetPropertyInt(u"current_frame", m_currentFrame);
  SetPropertyInt(u"total_frames", m_frameCount);
  SetPropertyInt(u"duration", m_duration);
  return S_OK;
}

HRESULT TImageGIF::EncodeStream(TImage* image, TStream* stream) {
  if (!image || !stream || !image->IsValid()) return E_FAIL;
  const int32_t width = image->GetWidth();
  const int32_t height = image->GetHeight();
  // The screen's sides are 16-bit.
  if (width > 0xFFFF || height > 0xFFFF) return E_FAIL;
  try {
    TImage* source = image;
    std::unique_ptr<TImage> copy;
    if (image->GetBitCount() != 24) {
      copy = std::make_unique<TImage>();
      if (!copy->Create(width, height, 24)) return E_FAIL;
      const bool drew = image->DrawAt(copy->GetDC(), 0, 0, SRCCOPY);
      copy->ReleaseDC();
      if (!drew) return E_FAIL;
      source = copy.get();
    }
    // The same storage order as the source, so that the reduction maps row to row.
    TImage reduced;
    if (!reduced.Create(width, source->GetSignedHeight(), 24)) return E_FAIL;
    ReduceColors(static_cast<uint8_t*>(reduced.GetBits()), static_cast<const uint8_t*>(source->GetBitsConst()),
                 m_colourCount, uint32_t(width), uint32_t(height), true);
    copy.reset();

    const size_t pixels = size_t(width) * size_t(height);
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indexed(pixels);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = reduced.GetScanlineConst(y);
      for (int32_t x = 0; x < width; ++x) {
        const size_t i = size_t(y) * size_t(width) + size_t(x);
        blue[i] = row[3 * x];
        green[i] = row[3 * x + 1];
        red[i] = row[3 * x + 2];
      }
    }
    std::unique_ptr<ColorMapObject, ColourMapDeleter> map(GifMakeMapObject(m_colourCount, nullptr));
    if (!map) return E_FAIL;
    int colours = m_colourCount;
    if (GifQuantizeBuffer(unsigned(width), unsigned(height), &colours, red.data(), green.data(), blue.data(),
                          indexed.data(), map->Colors) == GIF_ERROR)
      return E_FAIL;

    GifStreamOutput output{stream, false};
    GifFileType* gif = OpenGifOnStream(&output);
    if (!gif) return E_FAIL;
    bool ok = EGifPutScreenDesc(gif, width, height, BitsFor(m_colourCount), 0, map.get()) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    for (int32_t y = 0; ok && y < height; ++y)
      ok = EGifPutLine(gif, indexed.data() + size_t(y) * size_t(width), width) != GIF_ERROR;
    // A picture cut short or without its end is not a written GIF.
    const bool closed = CloseGifEncoder(gif, &output);
    return ok && closed ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}
