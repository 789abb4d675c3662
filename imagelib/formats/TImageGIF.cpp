#include "imagelib/formats/TImageGIF.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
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

// Reads past the compressed data of the current image.
bool SkipImageData(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// Reads the current image's rows into the canvas. False when a line fails; the rows read
// before it stay.
bool DrawImage(GifFileType* gif, const Rect& r, uint8_t* canvas, size_t canvasWidth) {
  if (r.width == 0 || r.height == 0) return SkipImageData(gif);
  auto row = [&](int y) { return canvas + (size_t(r.top) + size_t(y)) * canvasWidth + size_t(r.left); };
  if (gif->Image.Interlace) {
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < r.height; y += kStep[pass])
        if (DGifGetLine(gif, row(y), r.width) == GIF_ERROR) return false;
  } else {
    for (int y = 0; y < r.height; ++y)
      if (DGifGetLine(gif, row(y), r.width) == GIF_ERROR) return false;
  }
  return true;
}

// The delay in milliseconds and the transparency of a graphic control block (its size
// byte first).
int32_t GraphicControlDelay(const GifByteType* block) { return (block[2] | block[3] << 8) * 10; }
bool GraphicControlTransparent(const GifByteType* block) { return block[1] & 1; }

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
  const int width = gif->SWidth;
  const int height = gif->SHeight;
  if (!IsDecodeSizeAllowed(width, height)) return E_FAIL;
  std::unique_ptr<uint8_t[]> canvas(new (std::nothrow) uint8_t[size_t(width) * size_t(height)]);
  if (!canvas) return E_FAIL;
  std::memset(canvas.get(), gif->SBackGroundColor, size_t(width) * size_t(height));

  // First pass: draw frames until the one shown at `time` is on the canvas.
  int frames = 1;
  int64_t delays = 0;
  int32_t images = 0;
  // The frame drawn last and its start time: a time past the end asks for one frame more
  // than the file holds, and the last one stays shown.
  int32_t drawnIndex = 0;
  int64_t drawnTime = 0;
  int64_t finishedDelays = 0;  // of the images read so far
  int64_t pendingDelay = 0;    // of the control blocks since the last image
  bool drawn = false;
  Rect output;
  bool failed = false;
  while (frames > 0 && !failed) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      failed = true;
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      Rect r;
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR || !InsideScreen(gif.get(), &r)) {
        failed = true;
        break;
      }
      DrawImage(gif.get(), r, canvas.get(), size_t(width));
      drawnIndex = images;
      drawnTime = finishedDelays;
      finishedDelays += pendingDelay;
      pendingDelay = 0;
      if (!drawn) {
        output = r;
        drawn = true;
      }
      --frames;
      ++images;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        failed = true;
        break;
      }
      if (block && code == GRAPHICS_EXT_FUNC_CODE && block[0] == kGraphicControlBlockSize) {
        if (GraphicControlTransparent(block))
          SetPropertyInt(u"color_key", block[4]);
        else
          RemoveProperty(u"color_key");
        const int32_t delay = GraphicControlDelay(block);
        delays += delay;
        pendingDelay += delay;
        // One more frame is drawn while the delays so far fit into the time.
        if (time > 0 && delays <= time && frames > 0) ++frames;
      }
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          failed = true;
          break;
        }
      }
    }
  }
  // A damaged record clears the image; the frames drawn before it are still shown.
  if (failed) Clear();
  if (!drawn) return E_FAIL;

  // The colours of the last image read, else the file's.
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount < 1) return E_FAIL;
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
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
    bmi.table[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
  if (!CreateFromBitmapInfo(reinterpret_cast<const BITMAPINFO*>(&bmi))) return E_FAIL;
  for (int y = output.top; y < output.top + output.height; ++y)
    std::memcpy(GetScanline(y) + output.left, canvas.get() + size_t(y) * size_t(width) + size_t(output.left),
                size_t(output.width));
  canvas.reset();

  // Second pass: count the remaining frames and their delays.
  if (!failed) {
    frames = 1;
    while (frames > 0) {
      GifRecordType type;
      if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
      if (type == IMAGE_DESC_RECORD_TYPE) {
        Rect r;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR || !InsideScreen(gif.get(), &r) || !SkipImageData(gif.get()))
          break;
        --frames;
        ++images;
      } else if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) break;
        if (block && code == GRAPHICS_EXT_FUNC_CODE && block[0] == kGraphicControlBlockSize) {
          delays += GraphicControlDelay(block);
          if (frames > 0) ++frames;
        }
        bool ok = true;
        while (block && ok) ok = DGifGetExtensionNext(gif.get(), &block) != GIF_ERROR;
        if (!ok) break;
      }
    }
  }
  gif.reset();

  m_currentTime = ClampToInt(drawnTime);
  m_duration = ClampToInt(delays);
  m_currentFrame = drawnIndex;
  m_frameCount = images;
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
