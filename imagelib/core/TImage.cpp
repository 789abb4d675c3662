// The bitmap side of TImage: memory layout, creation, device contexts, drawing, copying.
#include "imagelib/core/TImage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/text.h"
#include "compat/gdi/dib_layout.h"
#include "compat/kernel/kernel.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/platform/TSingleLock.h"

namespace {

// Pixel memory is addressed with 32-bit strides and sizes throughout the library (and the
// BITMAPINFOHEADER's image size is 32-bit), so a bitmap never exceeds this.
constexpr uint64_t kMaxBitmapBytes = 0x7FFFFFFF;

// Both defaults are read without a lock, hence atomic. An existing image keeps its own mode bits
// when they change, until Clear puts the defaults back.
std::atomic<bool> g_defaultDeferred{false};
std::atomic<bool> g_defaultInverted{false};

// The live-image count and the shared memory device context change together under one
// lock. Allocated once and never freed, so images destroyed late at exit still find it.
struct SharedContext {
  TCriticalSection lock;
  long count = 0;
  // Atomic because GetSharedMemoryDC reads it without taking the lock; writes happen under the
  // lock as the count moves between 0 and 1.
  std::atomic<HDC> dc{nullptr};
};

SharedContext& Shared() {
  static SharedContext* shared = new SharedContext;
  return *shared;
}

// What CreateDib needs to know of a BITMAPINFO, checked before anything is allocated.
struct Layout {
  uint32_t colors = 0;       // palette entries copied (8 bits and less)
  // This many bytes are copied from the caller's BITMAPINFO, so all of them must be readable
  // there.
  uint32_t headerBytes = 0;  // header, colour table and separate masks
  uint64_t stride = 0;
  uint64_t pixelBytes = 0;
  bool bitfields = false;
};

// By the rules a DIB section is made by, so that both storage modes take the same bitmaps.
// `info` must hold its masks and colour table behind the header.
bool CheckLayout(const BITMAPINFO* info, Layout* out) {
  if (!info) return false;
  // The held copy and the description are read as an information header: no core header.
  if (info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return false;
  compat::gdi::DibLayout dib;
  if (compat::gdi::ParseBitmapInfo(info, DIB_RGB_COLORS, nullptr, 0, &dib) != 0) return false;
  out->bitfields = dib.compression == BI_BITFIELDS;
  out->colors = dib.colorCount;
  out->stride = static_cast<uint64_t>(dib.stride);
  out->pixelBytes = static_cast<uint64_t>(dib.imageBytes);
  // The limit also keeps the later cast of the pixel size to a 32-bit DWORD lossless.
  if (out->pixelBytes > kMaxBitmapBytes) return false;
  // Masks sit inside the larger headers; only a 40-byte header is followed by them.
  const DWORD headerSize = info->bmiHeader.biSize;
  // A 40-byte header with 256 colours gives 40 + 1024 = 1064 bytes; a 40-byte header with 16-bit
  // masks gives 40 + 12 = 52.
  out->headerBytes = headerSize + 4 * out->colors + (out->bitfields && headerSize < 52 ? 12 : 0);
  return true;
}

// One block holding `headerBytes` immediately before pixels that start on a 32-byte boundary.
std::unique_ptr<uint8_t[]> AllocateBlock(uint32_t headerBytes, uint64_t pixelBytes, uint8_t** pixels) {
  // The 31 spare bytes pay for the largest shift the rounding below can need.
  const uint64_t total = uint64_t{headerBytes} + pixelBytes + 31;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total]);
  if (!block) {
    TImageShortage::Note();
    return nullptr;
  }
  // With the block at 0x1000 and a 52-byte header, base is 0x1034 and the pixels land at 0x1040.
  // The header then begins at offset 12, not at the start of the block, so callers find it as
  // `pixels - headerBytes`.
  const uintptr_t base = reinterpret_cast<uintptr_t>(block.get()) + headerBytes;
  *pixels = block.get() + (((base + 31) & ~uintptr_t{31}) - reinterpret_cast<uintptr_t>(block.get()));
  return block;
}

// A block of `bytes`, or null with the shortage noted.
std::unique_ptr<uint8_t[]> AllocateHeader(uint32_t bytes) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]);
  if (!block) TImageShortage::Note();
  return block;
}

// The palette copy of `colors` entries (none for 0), or false with the shortage noted.
bool AllocatePalette(uint32_t colors, std::unique_ptr<RGBQUAD[]>* palette) {
  // No colours is a success that leaves the palette null. Otherwise the entries are uninitialised
  // and the caller has to fill them.
  if (colors == 0) return true;
  palette->reset(new (std::nothrow) RGBQUAD[colors]);
  if (*palette) return true;
  TImageShortage::Note();
  return false;
}

// The graphics layer's section, or null; a section it had no memory for is a shortage.
HBITMAP NewSection(HDC dc, const BITMAPINFO* info, void** bits, HANDLE section, DWORD offset) {
  HBITMAP bitmap = nullptr;
  SetLastError(ERROR_SUCCESS);  // a failure that sets none is not taken for an earlier one's
  try {
    bitmap = CreateDIBSection(dc, info, DIB_RGB_COLORS, bits, section, offset);
  } catch (const std::bad_alloc&) {
    TImageShortage::Note();
    return nullptr;
  }
  if (!bitmap && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) TImageShortage::Note();
  return bitmap;
}

// The copy of a BITMAPINFO the image keeps: the header and colour table as given, with
// the colours-used count cut to what was copied.
void CopyInfo(uint8_t* to, const BITMAPINFO* info, const Layout& layout) {
  std::memcpy(to, info, layout.headerBytes);
  auto* held = reinterpret_cast<BITMAPINFO*>(to);
  // With 256 entries copied, a claimed count of 300 becomes 256, so a later reader of the held
  // header does not run past the table.
  if (held->bmiHeader.biClrUsed > layout.colors) held->bmiHeader.biClrUsed = layout.colors;
}

// The table is taken to start right behind the header. Masks behind a 40-byte header would sit in
// the same place, so this is used just where palette entries exist.
RGBQUAD* ColorTable(BITMAPINFO* info) {
  return reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(info) + info->bmiHeader.biSize);
}

const RGBQUAD* ColorTable(const BITMAPINFO* info) {
  return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize);
}

// Offset 40 serves both cases: masks that follow a 40-byte header and masks that are fields of a
// larger one. The memcpy avoids an unaligned read.
DWORD MaskAt(const BITMAPINFO* info, int i) {
  DWORD m;
  std::memcpy(&m, reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER) + 4 * i, 4);
  return m;
}

bool StretchDibOk(int lines) { return lines != 0 && lines != GDI_ERROR; }

}  // namespace

// A 16-bit BI_RGB bitmap is 5-5-5 by definition, so masks are looked at only for BI_BITFIELDS,
// where the 12 bytes at offset 40 must be readable.
bool IsBitmapInfo555(const BITMAPINFO* info) {
  if (!info || info->bmiHeader.biBitCount != 16) return false;
  if (info->bmiHeader.biCompression == BI_RGB) return true;
  return info->bmiHeader.biCompression == BI_BITFIELDS && MaskAt(info, 0) == 0x7C00 &&
         MaskAt(info, 1) == 0x03E0 && MaskAt(info, 2) == 0x001F;
}

bool IsBitmapInfo565(const BITMAPINFO* info) {
  return info && info->bmiHeader.biBitCount == 16 && info->bmiHeader.biCompression == BI_BITFIELDS &&
         MaskAt(info, 0) == 0xF800 && MaskAt(info, 1) == 0x07E0 && MaskAt(info, 2) == 0x001F;
}

// Gives the distance from the header to the pixels of a packed bitmap. It reads header fields
// alone, so a bare header without its table is enough. An 8-bit header with no colours-used count
// gives 40 + 4 * 256 = 1064.
uint32_t GetBitmapInfoSize(const BITMAPINFO* info) {
  if (!info) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  uint64_t size = h.biSize;
  if (h.biBitCount <= 8) size += 4 * uint64_t{h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount};
  // Masks follow only a header too small to hold them.
  if (h.biCompression == BI_BITFIELDS && h.biSize < 52) size += 12;
  // The sum is made in 64 bits because four times a huge colours-used count overflows 32; such a
  // size is reported as the largest value instead of wrapping to a small one.
  return size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(size);
}

// ---- process-wide state ----

void TImage::SetDefaultDeferredDibSection(bool on) { g_defaultDeferred = on; }
void TImage::SetDefaultInvertedAlpha(bool on) { g_defaultInverted = on; }
bool TImage::GetDefaultDeferredDibSection() { return g_defaultDeferred; }
bool TImage::GetDefaultInvertedAlpha() { return g_defaultInverted; }

// Null while no image is alive. The handle belongs to the shared state, so callers must not delete
// it.
HDC TImage::GetSharedMemoryDC() { return Shared().dc.load(); }

long TImage::GetLiveImageCount() {
  SharedContext& s = Shared();
  TSingleLock lock(&s.lock);
  return s.count;
}

uint32_t TImage::DefaultFlags() const {
  return (g_defaultDeferred ? kImageDeferredDib : 0) | (g_defaultInverted ? kImageInvertedAlpha : 0);
}

// ---- lifecycle ----

TImage::TImage() {
  m_flags = DefaultFlags();
  SharedContext& s = Shared();
  TSingleLock lock(&s.lock);
  // Counting and creating under one lock keeps two first images, made at once on different
  // threads, from each creating a context.
  if (++s.count == 1) s.dc = CreateCompatibleDC(nullptr);
}

// The delegated constructor has finished before CopyFrom runs, so if the copy throws, the
// destructor still runs and the live count stays right.
TImage::TImage(const TImage& other) : TImage() { CopyFrom(other); }

TImage& TImage::operator=(const TImage& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

TImage::~TImage() {
  ReleaseBitmap();
  SharedContext& s = Shared();
  TSingleLock lock(&s.lock);
  if (--s.count == 0) {
    // The exchange stores null before DeleteDC runs, so GetSharedMemoryDC does not hand out a
    // handle already deleted. A later image starts again from a count of 1 with a new context.
    DeleteDC(s.dc.exchange(nullptr));
  }
}

void TImage::Clear() {
  // This must precede the reset of m_flags: ending a deferred section depends on the mode bits
  // still describing the present storage.
  ReleaseBitmap();
  m_sourcePosition = 0;
  m_sourceLength = 0;
  m_resourceId = 0;
  m_sourceType = 0;
  // A mode chosen for this one image, by SetDeferredDibSection or Detach, is lost here.
  m_flags = DefaultFlags();
  TObject::ClearProperties();
}

HRESULT TImage::Reset() {
  Clear();
  return S_OK;
}

// ---- the base slots ----

bool TImage::IsSignature(const void*, size_t) { return false; }
ImageFormatId TImage::GetFormatId() { return kImageFormatNone; }
TImage* TImage::CreateInstance() { return new TImage; }
// Null ends the list that IsSupportedExtension walks, so this version supports no extension at
// all.
const char16_t* TImage::GetExtension(int) { return nullptr; }
HRESULT TImage::Close() { return E_NOTIMPL; }
HRESULT TImage::LoadNextFrame() { return E_NOTIMPL; }
const char16_t* TImage::GetResourceType() { return u""; }

// Asks GetExtension for index 0, 1, 2 and so on until it returns null; a list that did not end in
// null would keep an unmatched search running. One leading dot is dropped, so ".bmp" and "bmp" are
// the same, and case is ignored.
bool TImage::IsSupportedExtension(const char16_t* extension) {
  if (!extension) return false;
  if (*extension == u'.') ++extension;
  for (int i = 0;; ++i) {
    const char16_t* known = GetExtension(i);
    if (!known) return false;
    if (compat::WStrEqualsFold(extension, known)) return true;
  }
}

// Ignores the data and reports the size of the bitmap already held. The outputs are written even
// though the result is a failure code.
HRESULT TImage::ReadInfo(const void*, size_t, int32_t* width, int32_t* height, void*) {
  if (width) *width = GetWidth();
  if (height) *height = GetHeight();
  return E_NOTIMPL;
}

HRESULT TImage::Decode(const void*, size_t, int32_t, void*) { return E_NOTIMPL; }
HRESULT TImage::DecodeScaled(int32_t, int32_t, const void*, size_t, bool) { return E_NOTIMPL; }
HRESULT TImage::EncodeFile(TImage*, const char16_t*) { return E_NOTIMPL; }
HRESULT TImage::EncodeStream(TImage*, TStream*) { return E_NOTIMPL; }

// ---- creation ----

void TImage::SetFormatFromBitCount() {
  // Reads m_dib, m_info and the inverted-alpha flag, so CreateDib calls it last. It cannot tell
  // formats of equal depth apart: 8 bits gives the single-channel code, not the indexed one, and
  // CreateWithFormat then stores the exact code itself.
  const bool inverted = m_flags & kImageInvertedAlpha;
  switch (m_dib.dsBm.bmBitsPixel) {
    case 1:
      m_pixelFormat = kPixelIndexed1;
      break;
    case 4:
      m_pixelFormat = kPixelIndexed4;
      break;
    case 8:
      m_pixelFormat = inverted ? kPixelBits8Inv : kPixelBits8;
      break;
    case 16:
      // Masks other than 5-5-5 and 5-6-5 leave the format at none. CreateWithFormat refuses that
      // code, so CopyFrom of such an image ends with an empty one.
      m_pixelFormat = IsBitmapInfo555(m_info)   ? kPixelRgb555
                      : IsBitmapInfo565(m_info) ? kPixelRgb565
                                                : kPixelFormatNone;
      break;
    case 24:
      m_pixelFormat = kPixelRgb24;
      break;
    case 32:
      m_pixelFormat = inverted ? kPixelRgba32Inv : kPixelRgb32;
      break;
    default:
      m_pixelFormat = 0;
  }
}

// Makes the bitmap in one of two storage modes. A deferred or detached image gets one block of its
// own and no bitmap handle, and `dc`, `section` and `offset` go unused; otherwise a DIB section is
// made. `info` must not point into this image's own header, because ReleaseBitmap frees that
// before the last read of `info`.
bool TImage::CreateDib(HDC dc, const BITMAPINFO* info, HANDLE section, DWORD offset) {
  Layout layout;
  const bool valid = CheckLayout(info, &layout);
  // Null for a refused layout; both branches return before using it in that case.
  const BITMAPINFOHEADER* h = valid ? &info->bmiHeader : nullptr;

  if (m_flags & (kImageDeferredDib | kImageDetached)) {
    // Own-buffer mode: the earlier bitmap goes first, whatever happens next.
    ReleaseBitmap();
    if (!valid) return false;
    uint8_t* pixels = nullptr;
    auto block = AllocateBlock(layout.headerBytes, layout.pixelBytes, &pixels);
    std::unique_ptr<RGBQUAD[]> palette;
    // Both allocations free themselves on this return, and the image is left empty because its old
    // bitmap is already gone.
    if (!block || !AllocatePalette(layout.colors, &palette)) return false;
    CopyInfo(pixels - layout.headerBytes, info, layout);
    // The array comes uninitialised, so the pixels are cleared here for a new bitmap to start as
    // zeros.
    std::memset(pixels, 0, layout.pixelBytes);
    if (layout.colors) {
      m_palette = std::move(palette);
      std::memcpy(m_palette.get(), ColorTable(info), 4 * layout.colors);
      m_paletteSize = layout.colors;
    }
    m_block = std::move(block);
    m_info = reinterpret_cast<BITMAPINFO*>(pixels - layout.headerBytes);
    m_pixels = m_currentBits = pixels;
    // There is no GDI object to ask, so the description is filled in by hand. A height of -480 is
    // kept as -480 in dsBmih but as 480 in dsBm, and the sign survives as the top-down flag.
    m_dib = DIBSECTION{};
    m_dib.dsBm.bmWidth = h->biWidth;
    m_dib.dsBm.bmHeight = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    m_dib.dsBm.bmWidthBytes = static_cast<LONG>(layout.stride);
    m_dib.dsBm.bmPlanes = 1;
    m_dib.dsBm.bmBitsPixel = h->biBitCount;
    m_dib.dsBm.bmBits = pixels;
    m_dib.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
    m_dib.dsBmih.biWidth = h->biWidth;
    m_dib.dsBmih.biHeight = h->biHeight;
    m_dib.dsBmih.biPlanes = 1;
    m_dib.dsBmih.biBitCount = h->biBitCount;
    m_dib.dsBmih.biCompression = BI_RGB;
    m_dib.dsBmih.biSizeImage = static_cast<DWORD>(layout.pixelBytes);
    m_dib.dsBmih.biClrUsed = layout.colors;
    if (layout.bitfields) {
      for (int i = 0; i < 3; ++i) m_dib.dsBitfields[i] = MaskAt(info, i);
    }
  } else {
    // Unlike the own-buffer mode, a failure in this branch leaves the earlier bitmap in place,
    // since ReleaseBitmap waits until everything that can fail has succeeded.
    if (!valid) return false;
    void* bits = nullptr;
    HBITMAP bitmap = NewSection(dc, info, &bits, section, offset);
    if (!bitmap) return false;
    // GDI may batch its calls, so it is flushed before section memory is used directly.
    GdiFlush();
    std::unique_ptr<uint8_t[]> block = AllocateHeader(layout.headerBytes);
    std::unique_ptr<RGBQUAD[]> palette;
    DIBSECTION dib{};
    // GetObjectW fills a whole DIBSECTION only for a DIB section; a shorter answer means the
    // bitmap is not one, and it is refused.
    if (!block || !AllocatePalette(layout.colors, &palette) || !bits ||
        GetObjectW(bitmap, sizeof dib, &dib) != static_cast<int>(sizeof dib)) {
      // The handle is a raw one with no owner yet, so it has to be deleted by hand; the block and
      // palette free themselves.
      DeleteObject(bitmap);
      return false;
    }
    ReleaseBitmap();
    CopyInfo(block.get(), info, layout);
    if (layout.colors) {
      m_palette = std::move(palette);
      std::memcpy(m_palette.get(), ColorTable(info), 4 * layout.colors);
      m_paletteSize = layout.colors;
    }
    m_block = std::move(block);
    // Here the block holds the header part alone and m_info is its start, whereas in own-buffer
    // mode m_info lies somewhere inside the block.
    m_info = reinterpret_cast<BITMAPINFO*>(m_block.get());
    m_bitmap = bitmap;
    // For a section image the three pointers are equal. For a deferred one m_pixels is the own
    // buffer, m_sectionBits the temporary section, and m_currentBits whichever of them is live.
    m_pixels = m_sectionBits = m_currentBits = bits;
    m_dib = dib;
    m_dib.dsBm.bmBits = bits;
    m_dib.dsBm.bmHeight = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    m_dib.dsBm.bmWidthBytes = static_cast<LONG>(layout.stride);
  }
  // ReleaseBitmap leaves this flag alone, so it is set or cleared anew for each bitmap; a stale
  // value would make GetScanlineConst return rows upside down.
  if (h->biHeight < 0) {
    m_flags |= kImageTopDown;
  } else {
    m_flags &= ~kImageTopDown;
  }
  SetFormatFromBitCount();
  return true;
}

bool TImage::CreateOnDC(HDC dc, int32_t width, int32_t height, int bitCount) {
  if (bitCount <= 0 || bitCount > 32) return false;
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bitCount);
  info.header.biCompression = BI_RGB;
  // Widened before negation, because the lowest 32-bit height has no positive 32-bit counterpart.
  const uint64_t absHeight = height < 0 ? -int64_t{height} : height;
  const uint64_t imageSize =
      width > 0 ? static_cast<uint64_t>(compat::gdi::DibStride(width, bitCount)) * absHeight : 0;
  // An image too large for the limit is described with 0, which is legal for BI_RGB, and the
  // refusal is left to CheckLayout.
  info.header.biSizeImage = imageSize > kMaxBitmapBytes ? 0 : static_cast<DWORD>(imageSize);
  // Index 0 is white and 1 is black here, the reverse of the ramp CreateWithFormat makes for the
  // same depth.
  if (bitCount == 1) {
    info.colors[0] = RGBQUAD{255, 255, 255, 0};
    info.colors[1] = RGBQUAD{0, 0, 0, 0};
  } else if (bitCount <= 8) {
    // Entries equal their index, so a 4-bit table runs from 0 to 15 and is not spread to 255 as in
    // CreateWithFormat.
    for (int i = 0; i < (1 << bitCount); ++i) {
      const BYTE v = static_cast<BYTE>(i);
      info.colors[i] = RGBQUAD{v, v, v, 0};
    }
  }
  return CreateDib(dc, reinterpret_cast<const BITMAPINFO*>(&info));
}

bool TImage::Create(int32_t width, int32_t height, int bitCount) {
  return CreateOnDC(GetSharedMemoryDC(), width, height, bitCount);
}

bool TImage::CreateFromBitmapInfo(const BITMAPINFO* info) { return CreateDib(GetSharedMemoryDC(), info); }

bool TImage::CreateWithFormat(int32_t width, int32_t height, uint32_t code, bool applyDefault) {
  // With inverted alpha as the process default, the code is taken relative to it: kPixelRgb32
  // (0x04210820) becomes kPixelRgba32Inv (0x14210820) and the other way round. Codes without an
  // alpha or single channel pass unchanged. CopyFrom passes false to keep the source's exact code.
  if (applyDefault && (code & kPixelAlphaChannelMask) && g_defaultInverted) code ^= kPixelFlagInverted;
  bool bitfields = false, inverted = false;
  switch (code) {
    case kPixelRgb565:
      bitfields = true;
      [[fallthrough]];
    case kPixelRgb555:
    case kPixelRgb24:
    case kPixelRgbx32:
      // These formats have no alpha of their own, so the image flag follows the process default.
      inverted = g_defaultInverted;
      break;
    case kPixelBits8:
    case kPixelRgb32:
    case kPixelIndexed1:
    case kPixelIndexed4:
    case kPixelIndexed8:
      break;
    case kPixelBits8Inv:
    case kPixelRgba32Inv:
      inverted = true;
      break;
    default:
      return false;
  }
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } info{};
  const int bits = static_cast<int>(PixelFormatBits(code));
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bits);
  info.header.biCompression = bitfields ? BI_BITFIELDS : BI_RGB;
  if (bitfields) {
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    // The start of the colour array doubles as the place for the masks, which must follow a
    // 40-byte header directly.
    std::memcpy(info.colors, masks, sizeof masks);
  } else if (bits <= 8) {
    const int top = (1 << bits) - 1;
    for (int i = 0; i <= top; ++i) {
      // Spreads the greys over the full range: with 4 bits, `top` is 15, entry 1 is 17 and entry
      // 15 is 255.
      const BYTE v = static_cast<BYTE>(255 * i / top);
      info.colors[i] = RGBQUAD{v, v, v, 0};
    }
  }
  // Set before CreateDib, which reads the flag when it derives the format. The new value stays
  // even if the creation fails.
  m_flags = inverted ? (m_flags | kImageInvertedAlpha) : (m_flags & ~kImageInvertedAlpha);
  if (!CreateDib(GetSharedMemoryDC(), reinterpret_cast<const BITMAPINFO*>(&info))) return false;
  // Replaces the code derived from the bit count, which would turn kPixelIndexed8 into kPixelBits8
  // and kPixelRgbx32 into kPixelRgb32.
  m_pixelFormat = code;
  return true;
}

// The GDI stand-in makes no sections over file mappings, so the pixels are copied out of
// the view into an ordinary bitmap; they do not follow later changes of the file.
bool TImage::CreateFromFileMapping(HANDLE mapping, DWORD offset) {
  // `offset` must point at the BITMAPINFOHEADER itself, with the masks, colour table and pixels
  // packed right behind it.
  if (!mapping) return false;
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const DWORD granularity = system.dwAllocationGranularity ? system.dwAllocationGranularity : 65536;
  // A view has to start on a multiple of the allocation granularity. With 65536, offset 70000
  // gives a start of 65536 and a lead of 4464 bytes to skip inside the view.
  const DWORD start = offset / granularity * granularity;
  const SIZE_T lead = offset - start;

  // First the header alone, then the header with its masks and colour table to check them,
  // then the whole packed bitmap once its size is known; a view that would reach past the
  // end of the file is refused by the mapping.
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, start, lead + sizeof(BITMAPINFOHEADER));
  if (!view) return false;
  BITMAPINFOHEADER header;
  std::memcpy(&header, static_cast<const uint8_t*>(view) + lead, sizeof header);
  // Asked after the read and before the unmapping, so that a file shortened during the copy is
  // noticed too.
  bool cut = IsViewOfFileCut(view) != FALSE;
  UnmapViewOfFile(view);
  if (cut) return false;
  if (header.biSize < sizeof(BITMAPINFOHEADER)) return false;
  // The local header has no colour table behind it, which is enough because GetBitmapInfoSize
  // looks only at header fields.
  const uint64_t infoSize = GetBitmapInfoSize(reinterpret_cast<const BITMAPINFO*>(&header));
  // Matters where SIZE_T is 32 bits: the cast below would otherwise cut the size.
  if (lead + infoSize > std::numeric_limits<SIZE_T>::max()) return false;
  view = MapViewOfFile(mapping, FILE_MAP_READ, 0, start, static_cast<SIZE_T>(lead + infoSize));
  if (!view) return false;
  Layout layout;
  const bool valid =
      CheckLayout(reinterpret_cast<const BITMAPINFO*>(static_cast<const uint8_t*>(view) + lead), &layout);
  cut = IsViewOfFileCut(view) != FALSE;
  UnmapViewOfFile(view);
  if (!valid || cut) return false;
  const uint64_t total = lead + infoSize + layout.pixelBytes;
  if (total > std::numeric_limits<SIZE_T>::max()) return false;
  view = MapViewOfFile(mapping, FILE_MAP_READ, 0, start, static_cast<SIZE_T>(total));
  if (!view) return false;
  // Points into the view, so the view stays mapped until both the creation and the pixel copy are
  // done.
  const auto* info = reinterpret_cast<const BITMAPINFO*>(static_cast<const uint8_t*>(view) + lead);
  bool ok = CreateDib(GetSharedMemoryDC(), info) && m_currentBits;
  if (ok) std::memcpy(m_currentBits, reinterpret_cast<const uint8_t*>(info) + infoSize, layout.pixelBytes);
  // A file cut short under the copy gave zeros, not its pixels.
  if (ok && IsViewOfFileCut(view)) {
    ReleaseBitmap();
    ok = false;
  }
  UnmapViewOfFile(view);
  return ok;
}

// ---- accessors ----

int32_t TImage::GetSignedHeight() const { return m_info ? m_info->bmiHeader.biHeight : 0; }

uint32_t TImage::GetImageSize() const {
  // The product is made in 64 bits; for bitmaps from CreateDib the size limit keeps it within 32.
  return static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(GetStride())} *
                               static_cast<uint32_t>(GetHeight()));
}

void* TImage::GetBits() {
  // Marks the pixels as possibly written, so that EndDeferredSection copies them back. In deferred
  // mode the pointer goes stale when a section is made or ended, so fetch it again after
  // GetBitmap, GetDC or ReleaseDC.
  m_flags |= kImageTouched;
  return m_currentBits;
}

// Changes the flag alone: neither the alpha bytes nor m_pixelFormat follow, and FlipAlpha is what
// inverts the bytes. The result is the flag bit or 0, not 1 or 0.
uint32_t TImage::SetInvertedAlpha(bool on) {
  m_flags = on ? (m_flags | kImageInvertedAlpha) : (m_flags & ~kImageInvertedAlpha);
  return m_flags & kImageInvertedAlpha;
}

uint32_t TImage::SetDeferredDibSection(bool on) {
  // The storage mode can change only while the image is empty, because the flag tells the other
  // methods what m_pixels and m_bitmap hold. Otherwise the request is ignored, and the returned
  // bit shows the mode in force.
  if (!m_bitmap && !m_info && !(m_flags & (kImageDetached | kImageDeviceBitmap))) {
    m_flags = on ? (m_flags | kImageDeferredDib) : (m_flags & ~kImageDeferredDib);
  }
  return m_flags & kImageDeferredDib;
}

bool TImage::IsValid() const { return (m_bitmap || m_info) && GetWidth() > 0 && GetHeight() != 0; }

const uint8_t* TImage::GetScanlineConst(int32_t row) const {
  if (!m_currentBits || row < 0 || row >= GetHeight()) return nullptr;
  // Rows are counted from the top of the picture. In a bottom-up bitmap of height 10, row 0 is
  // stored row 9.
  const int32_t stored = IsTopDown() ? row : GetHeight() - row - 1;
  return static_cast<const uint8_t*>(m_currentBits) + uint64_t{static_cast<uint32_t>(stored)} * GetStride();
}

uint8_t* TImage::GetScanline(int32_t row) {
  m_flags |= kImageTouched;
  return const_cast<uint8_t*>(GetScanlineConst(row));
}

// ---- bitmap and device contexts ----

bool TImage::MakeDeferredSection(HDC dc) {
  // An image that is not in deferred mode has nothing to convert, so the answer is simply whether
  // it has a bitmap.
  if ((m_flags & (kImageDeferredDib | kImageDetached)) != kImageDeferredDib) return m_bitmap != nullptr;
  if (m_bitmap) return true;
  if (!m_info || !m_pixels) return false;
  void* bits = nullptr;
  HBITMAP section = NewSection(dc, m_info, &bits, nullptr, 0);
  if (!section || !bits) {
    if (section) DeleteObject(section);
    return false;
  }
  GdiFlush();
  // The section becomes the live copy while the own buffer stays allocated for the way back.
  std::memcpy(bits, m_pixels, GetImageSize());
  // Both copies are equal at this point, so from here on the flag records changes made to the
  // section.
  m_flags &= ~kImageTouched;
  m_bitmap = section;
  m_sectionBits = m_currentBits = bits;
  m_dib.dsBm.bmBits = bits;
  return true;
}

void TImage::EndDeferredSection() {
  // Undoes MakeDeferredSection. The caller holds the bitmap lock and has already taken the section
  // out of the memory context, since a selected bitmap cannot be deleted.
  if ((m_flags & (kImageDeferredDib | kImageDetached)) != kImageDeferredDib || !m_bitmap) return;
  // Without the flag the own buffer still equals the section, and the copy is saved.
  if (m_flags & kImageTouched) {
    // Drawing still queued in GDI has to reach the section before its memory is read.
    GdiFlush();
    std::memcpy(m_pixels, m_sectionBits, GetImageSize());
  }
  m_currentBits = m_pixels;
  m_dib.dsBm.bmBits = m_pixels;
  m_flags &= ~kImageTouched;
  DeleteObject(m_bitmap);
  m_bitmap = nullptr;
  m_sectionBits = nullptr;
}

void TImage::ReleaseBitmap() {
  TSingleLock lock(&m_bitmapLock);
  // The bitmap is deselected first, because DeleteObject fails on one still selected into a
  // context.
  if (m_memoryDC && m_displaced) SelectObject(m_memoryDC, m_displaced);
  m_displaced = nullptr;
  EndDeferredSection();
  // Must follow EndDeferredSection, which may still write into the own buffer inside this block.
  m_block.reset();
  m_info = nullptr;
  m_pixels = m_sectionBits = m_currentBits = nullptr;
  if (m_bitmap) DeleteObject(m_bitmap);
  m_bitmap = nullptr;
  if (m_memoryDC) DeleteDC(m_memoryDC);
  m_memoryDC = nullptr;
  m_palette.reset();
  m_paletteSize = 0;
  m_dib = DIBSECTION{};
  // The device flag describes the bitmap and goes with it. The deferred and detached bits stay, so
  // the next CreateDib uses the same storage mode.
  m_flags &= ~kImageDeviceBitmap;
  m_pixelFormat = 0;
}

HBITMAP TImage::GetBitmap() {
  // A detached image has no GDI bitmap. Otherwise the handle remains the image's own, and in
  // deferred mode it lasts until ReleaseDC or ReleaseBitmap.
  if (m_flags & kImageDetached) return nullptr;
  TSingleLock lock(&m_bitmapLock);
  if (m_flags & kImageDeferredDib) MakeDeferredSection(GetSharedMemoryDC());
  return m_bitmap;
}

HDC TImage::GetDC() {
  TSingleLock lock(&m_bitmapLock);
  // The context is made once and handed out again on later calls. Calls are not counted, so a
  // single ReleaseDC ends it for every holder.
  if (!m_memoryDC) m_memoryDC = CreateCompatibleDC(nullptr);
  if (m_memoryDC && !m_displaced && !(m_flags & kImageDetached)) {
    if (m_flags & kImageDeferredDib) MakeDeferredSection(GetSharedMemoryDC());
    // m_displaced keeps the context's original bitmap for restoring, and being non-null also marks
    // that ours is selected.
    if (m_bitmap) m_displaced = SelectObject(m_memoryDC, m_bitmap);
  }
  // The caller may draw through the context unseen, so the pixels count as changed.
  m_flags |= kImageTouched;
  return m_memoryDC;
}

void TImage::ReleaseDC() {
  TSingleLock lock(&m_bitmapLock);
  if (m_memoryDC && m_displaced) SelectObject(m_memoryDC, m_displaced);
  m_displaced = nullptr;
  // In deferred mode this writes drawn changes back to the own buffer and deletes the section, so
  // handles and pointers to it are invalid afterwards.
  EndDeferredSection();
  if (m_memoryDC) DeleteDC(m_memoryDC);
  m_memoryDC = nullptr;
}

void TImage::SetPalette(const RGBQUAD* entries) {
  if (!entries || GetBitCount() > 8 || !m_palette || !m_info) return;
  // `entries` must hold at least this many colours; the count is bounded by the held palette,
  // which is the destination of the copies.
  const uint32_t count =
      std::min<uint32_t>(m_dib.dsBmih.biClrUsed ? m_dib.dsBmih.biClrUsed : m_paletteSize, m_paletteSize);
  if (m_bitmap && !(m_flags & kImageDeviceBitmap)) {
    // The colour-table calls act on the section selected into a context, hence GetDC. Reading the
    // table back keeps the held copy equal to what the section really took.
    HDC dc = GetDC();
    SetDIBColorTable(dc, 0, count, entries);
    GetDIBColorTable(dc, 0, count, m_palette.get());
  } else {
    // No section to go through (an own buffer): the colour table is the copy itself.
    std::memcpy(m_palette.get(), entries, 4 * size_t{count});
  }
  // Draw and StretchDraw pass m_info to GDI, so its table has to change along with the palette
  // copy.
  std::memcpy(ColorTable(m_info), m_palette.get(), 4 * size_t{count});
}

uint32_t TImage::Detach(bool detach) {
  TSingleLock lock(&m_bitmapLock);
  if (detach) {
    // Only an image with a live section needs its pixels moved. An empty image, or a deferred one
    // on its own buffer, just gets the flag, which also makes a later CreateDib use an own buffer.
    if (!(m_flags & kImageDetached) && m_bitmap && m_info && !(m_flags & kImageDeviceBitmap)) {
      Layout layout;
      // On failure nothing has changed yet, and the returned bit shows the state still in force.
      if (!CheckLayout(m_info, &layout)) return m_flags & kImageDetached;
      uint8_t* pixels = nullptr;
      auto block = AllocateBlock(layout.headerBytes, layout.pixelBytes, &pixels);
      if (!block) return m_flags & kImageDetached;
      std::memcpy(pixels - layout.headerBytes, m_info, layout.headerBytes);
      GdiFlush();
      // Taken from m_currentBits, so for a deferred image the changes made in its live section are
      // kept.
      std::memcpy(pixels, m_currentBits, layout.pixelBytes);
      if (m_memoryDC && m_displaced) SelectObject(m_memoryDC, m_displaced);
      m_displaced = nullptr;
      if (m_memoryDC) DeleteDC(m_memoryDC);
      m_memoryDC = nullptr;
      DeleteObject(m_bitmap);
      m_bitmap = nullptr;
      m_sectionBits = nullptr;
      // Frees the old block that m_info still points into, which is why the header was copied
      // first.
      m_block = std::move(block);
      m_info = reinterpret_cast<BITMAPINFO*>(pixels - layout.headerBytes);
      m_pixels = m_currentBits = pixels;
      m_dib.dsBm.bmBits = pixels;
    }
    m_flags |= kImageDetached;
    return kImageDetached;
  }
  // The way back needs a bitmap to convert; without one the image stays detached and the flag is
  // returned.
  if ((m_flags & kImageDetached) && m_info) {
    Layout layout;
    if (!CheckLayout(m_info, &layout)) return m_flags & kImageDetached;
    void* bits = nullptr;
    HBITMAP section = NewSection(GetSharedMemoryDC(), m_info, &bits, nullptr, 0);
    if (!section || !bits) {
      if (section) DeleteObject(section);
      return m_flags & kImageDetached;
    }
    std::unique_ptr<uint8_t[]> block = AllocateHeader(layout.headerBytes);
    if (!block) {
      DeleteObject(section);
      return m_flags & kImageDetached;
    }
    GdiFlush();
    // Header and pixels both live in the old block, so they are copied out before m_block is
    // replaced.
    std::memcpy(block.get(), m_info, layout.headerBytes);
    std::memcpy(bits, m_currentBits, layout.pixelBytes);
    m_block = std::move(block);
    m_info = reinterpret_cast<BITMAPINFO*>(m_block.get());
    m_bitmap = section;
    m_pixels = m_sectionBits = m_currentBits = bits;
    m_dib.dsBm.bmBits = bits;
    // A section image: neither detached nor deferred any more.
    m_flags &= ~(kImageDetached | kImageDeferredDib);
    return 0;
  }
  return m_flags & kImageDetached;
}

bool TImage::ToDeviceBitmap(HDC dc) {
  TSingleLock lock(&m_bitmapLock);
  // The conversion goes one way: afterwards there is no pixel memory, so GetScanlineConst returns
  // null and a second call returns false.
  if ((m_flags & kImageDeviceBitmap) || !m_info || !m_currentBits) return false;
  const int deviceBits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  GdiFlush();
  HBITMAP device = CreateDIBitmap(dc, &m_info->bmiHeader, CBM_INIT, m_currentBits, m_info,
                                  deviceBits <= 8 ? DIB_PAL_COLORS : DIB_RGB_COLORS);
  if (!device) return false;
  // Clearing m_displaced lets the next GetDC select the new bitmap into the same memory context.
  if (m_memoryDC && m_displaced) SelectObject(m_memoryDC, m_displaced);
  m_displaced = nullptr;
  if (m_bitmap) DeleteObject(m_bitmap);
  m_bitmap = device;
  if (m_flags & (kImageDeferredDib | kImageDetached)) {
    // Keep only the header part of the block.
    Layout layout;
    CheckLayout(m_info, &layout);
    std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[layout.headerBytes]);
    // If this small allocation fails, the large block is simply kept and m_info stays valid inside
    // it.
    if (header) {
      std::memcpy(header.get(), m_info, layout.headerBytes);
      m_block = std::move(header);
      m_info = reinterpret_cast<BITMAPINFO*>(m_block.get());
    }
  }
  m_pixels = m_sectionBits = m_currentBits = nullptr;
  m_dib.dsBm.bmBits = nullptr;
  m_flags = (m_flags | kImageDeviceBitmap) & ~(kImageDeferredDib | kImageDetached);
  return true;
}

// ---- drawing ----

bool TImage::Draw(HDC dc, int x, int y, int sx, int sy, int width, int height, DWORD rop) {
  if (!IsValid()) return false;
  if (m_flags & (kImageDeferredDib | kImageDetached)) {
    // `sy` counts from the top, while a bottom-up DIB counts its source from the bottom: with
    // height 100, `sy` 10 and 20 rows, the source starts at 100 - 10 - 20 = 70.
    const int srcY = IsTopDown() ? sy : GetHeight() - sy - height;
    m_flags |= kImageTouched;
    return StretchDibOk(StretchDIBits(dc, x, y, width, height, sx, srcY, width, height, m_currentBits, m_info,
                                      DIB_RGB_COLORS, rop));
  }
  const bool ok = BitBlt(dc, x, y, width, height, GetDC(), sx, sy, rop);
  // The context was opened just for this blit; any handle a caller got from GetDC earlier ends
  // here too.
  ReleaseDC();
  return ok;
}

bool TImage::DrawAt(HDC dc, int x, int y, DWORD rop) {
  return Draw(dc, x, y, 0, 0, GetWidth(), GetHeight(), rop);
}

namespace {

// The size of the intermediate picture: near the target, but never more than 256 times
// smaller or larger than the source. Mirrored targets count by their magnitude.
void IntermediateSize(int64_t sourcePixels, int w, int h, int* outW, int* outH) {
  int64_t iw = w < 0 ? -int64_t{w} : w, ih = h < 0 ? -int64_t{h} : h;
  // For a source of 4000 x 4000 and a target of 100 x 100, the floor is 62500 pixels, so the size
  // doubles to 200 x 200 and then 400 x 400. A side that reaches 1024 stops the growth.
  while (iw * ih < sourcePixels / 256 && iw < 1024 && ih < 1024) {
    iw *= 2;
    ih *= 2;
  }
  // For a 10 x 10 source the ceiling is 25600 pixels, so a 1000 x 1000 target is halved three
  // times to 125 x 125. Requiring both sides to be at least 2 keeps either from reaching 0.
  while (iw * ih > sourcePixels * 256 && iw >= 2 && ih >= 2) {
    iw /= 2;
    ih /= 2;
  }
  *outW = static_cast<int>(iw);
  *outH = static_cast<int>(ih);
}

}  // namespace

// The fallback when a direct stretch fails: through a 24-bit picture of a size between
// the source's and the target's, in two steps of the same kind (DIB copies when `source`
// is null, else blits from it).
bool TImage::StretchThroughIntermediate(HDC dc, int x, int y, int width, int height, DWORD rop, HDC source) {
  const int W = GetWidth(), H = GetHeight();
  int tw, th;
  IntermediateSize(int64_t{W} * H, width, height, &tw, &th);
  TImage step;
  if (!step.Create(tw, th, 24) || !step.IsValid()) return false;
  HDC stepDC = step.GetDC();
  SetStretchBltMode(stepDC, HALFTONE);
  if (source) {
    // On this path the context of `step` is left to its destructor, which deselects the bitmap and
    // deletes both.
    return StretchBlt(stepDC, 0, 0, tw, th, source, 0, 0, W, H, SRCCOPY) &&
           StretchBlt(dc, x, y, width, height, stepDC, 0, 0, tw, th, rop);
  }
  if (!StretchDibOk(
          StretchDIBits(stepDC, 0, 0, tw, th, 0, 0, W, H, m_currentBits, m_info, DIB_RGB_COLORS, SRCCOPY))) {
    return false;
  }
  // Has to come before GetBitsConst: when `step` is in deferred mode, this copies the drawn
  // picture back into its own buffer and deletes the section.
  step.ReleaseDC();
  return StretchDibOk(StretchDIBits(dc, x, y, width, height, 0, 0, tw, th, step.GetBitsConst(),
                                    step.GetBitmapInfo(), DIB_RGB_COLORS, rop));
}

bool TImage::StretchDraw(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (!IsValid() || GetHeight() == 0 || width == 0 || height == 0) return false;
  const int caps = GetDeviceCaps(dc, RASTERCAPS);
  const int W = GetWidth(), H = GetHeight();
  bool ok = false;
  int oldMode = 0;

  // A device bitmap has no pixel memory to pass to StretchDIBits, so it is drawn by one of the
  // context-based ways below.
  if ((caps & RC_STRETCHDIB) && !(m_flags & kImageDeviceBitmap)) {
    oldMode = SetStretchBltMode(dc, HALFTONE);
    m_flags |= kImageTouched;
    ok = StretchDibOk(
        StretchDIBits(dc, x, y, width, height, 0, 0, W, H, m_currentBits, m_info, DIB_RGB_COLORS, rop));
    if (!ok) ok = StretchThroughIntermediate(dc, x, y, width, height, rop, nullptr);
  } else if (!(caps & RC_STRETCHBLT)) {
    // Returns directly because the stretch mode has not been changed and needs no restoring; `rop`
    // has no part in this path.
    return StretchDrawByPixels(dc, x, y, width, height);
  } else {
    oldMode = SetStretchBltMode(dc, HALFTONE);
    HDC src = GetDC();
    ok = StretchBlt(dc, x, y, width, height, src, 0, 0, W, H, rop);
    // The fallback blits from the same context, so ReleaseDC waits until after it.
    if (!ok) ok = StretchThroughIntermediate(dc, x, y, width, height, rop, src);
    ReleaseDC();
  }
  SetStretchBltMode(dc, oldMode);
  return ok;
}

bool TImage::StretchDrawByPixels(HDC dc, int x, int y, int width, int height) {
  if (!IsValid()) return false;
  HDC src = GetDC();
  POINT extent{width, height};
  LPtoDP(dc, &extent, 1);
  const int64_t dw = extent.x, dh = extent.y;
  if (dw != 0 && dh != 0) {
    // Steps are 16.16 fixed point per device pixel. A width of 100 that maps to 200 device pixels
    // gives a target step of 32768, half a unit; a source 50 wide gives 16384, a quarter pixel.
    const int64_t dstStepX = int64_t{width} * 65536 / dw, dstStepY = int64_t{height} * 65536 / dh;
    const int64_t srcStepX = int64_t{GetWidth()} * 65536 / dw, srcStepY = int64_t{GetHeight()} * 65536 / dh;
    const int64_t absHeight = height < 0 ? -int64_t{height} : height;
    // A step that rounds to nothing would never reach the end of the row.
    if (dstStepX != 0 && dstStepY != 0) {
      int64_t row = 0, srcRow = 0;
      while ((row < 0 ? -(row >> 16) : (row >> 16)) < absHeight) {
        int64_t col = 0, srcCol = 0;
        while ((col >> 16) < width) {
          const COLORREF c = GetPixel(src, static_cast<int>(srcCol >> 16), static_cast<int>(srcRow >> 16));
          SetPixel(dc, x + static_cast<int>(col >> 16), y + static_cast<int>(row >> 16), c);
          col += dstStepX;
          srcCol += srcStepX;
        }
        row += dstStepY;
        srcRow += srcStepY;
      }
    }
  }
  ReleaseDC();
  return true;
}

void TImage::CopyFrom(const TImage& source) {
  // Clear would otherwise destroy the very pixels to be copied.
  if (&source == this) return;
  Clear();
  // The signed height keeps the row order, so the rows can be copied as one run. On failure the
  // image stays empty, without the source's properties, and the caller can tell only by testing
  // the image.
  if (!CreateWithFormat(source.GetWidth(), source.GetSignedHeight(), source.GetPixelFormat(), false)) return;
  m_flags |= kImageTouched;
  if (source.GetBitsConst() && m_currentBits) {
    std::memcpy(m_currentBits, source.GetBitsConst(),
                std::min<uint64_t>(GetImageSize(), source.GetImageSize()));
  }
  source.CopyPropertiesTo(this);
  if (GetBitCount() <= 8 && source.GetPalette() && m_palette) {
    // The source may hold fewer entries than the new table; the rest keep their values.
    std::vector<RGBQUAD> entries(m_palette.get(), m_palette.get() + m_paletteSize);
    // With 16 source colours and a table of 256, the first 16 entries are replaced. The vector has
    // the full table size because SetPalette may read that many.
    std::memcpy(entries.data(), source.GetPalette(),
                4 * size_t{std::min(source.GetPaletteSize(), m_paletteSize)});
    SetPalette(entries.data());
  }
}

bool TImage::ExchangeBitmap(TImage& other) {
  // Also avoids taking the same lock twice.
  if (&other == this) return true;
  TSingleLock lockThis(&m_bitmapLock);
  TSingleLock lockOther(&other.m_bitmapLock);
  constexpr uint32_t kMode = kImageDeferredDib | kImageDetached | kImageInvertedAlpha | kImageDeviceBitmap;
  // The flags that stay behind must still describe the storage that arrives, so both images need
  // the same mode and format. An open memory context is refused because it may hold the bitmap
  // selected, and it is not exchanged. A refusal changes nothing.
  if ((m_flags & kMode) != (other.m_flags & kMode) || (m_flags & kImageDeviceBitmap) ||
      m_pixelFormat != other.m_pixelFormat || m_memoryDC || other.m_memoryDC) {
    return false;
  }
  std::swap(m_bitmap, other.m_bitmap);
  std::swap(m_pixels, other.m_pixels);
  std::swap(m_sectionBits, other.m_sectionBits);
  std::swap(m_dib, other.m_dib);
  std::swap(m_palette, other.m_palette);
  std::swap(m_paletteSize, other.m_paletteSize);
  std::swap(m_block, other.m_block);
  std::swap(m_info, other.m_info);
  std::swap(m_currentBits, other.m_currentBits);
  // Row order and the touched mark belong to the pixels, so they travel with them; the other flags
  // stay with their image.
  constexpr uint32_t kBitmapFlags = kImageTopDown | kImageTouched;
  const uint32_t mine = m_flags & kBitmapFlags;
  m_flags = (m_flags & ~kBitmapFlags) | (other.m_flags & kBitmapFlags);
  other.m_flags = (other.m_flags & ~kBitmapFlags) | mine;
  return true;
}

void TImage::FlipAlpha() {
  if (GetBitCount() != 32 || !m_currentBits) return;
  m_flags |= kImageTouched;
  auto* p = static_cast<uint8_t*>(m_currentBits);
  const uint64_t size = GetImageSize();
  // Rows of 32-bit pixels need no padding, so every fourth byte from index 3 is an alpha byte: 200
  // becomes 55, and a second call restores it. Flag and format code are left as they are.
  for (uint64_t i = 3; i < size; i += 4) p[i] ^= 0xFF;
}
