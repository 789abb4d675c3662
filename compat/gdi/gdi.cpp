/*
 * Implements a set of GDI calls over memory bitmaps, with handles resolved through one object
 * table guarded by a single mutex. Calls that look up or change objects hold that mutex
 * throughout, whereas drawing calls take a short snapshot of the DC and then work on pixels
 * without it. Shared pointers in the snapshot keep a bitmap alive even if another thread deselects
 * and deletes it meanwhile. Selection marks on bitmaps and palettes must match what the DCs hold,
 * because DeleteObject relies on them. Failures generally set the last error and return the call's
 * own failure value.
 */
#include "compat/gdi/gdi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/gdi/dib_layout.h"
#include "compat/gdi/object_table.h"
#include "compat/gdi/resampler.h"
#include "compat/gdi/surface.h"

using compat::gdi::BitmapObject;
using compat::gdi::BlitRect;
using compat::gdi::DcObject;
using compat::gdi::DibLayout;
using compat::gdi::GdiObject;
using compat::gdi::ObjectKind;
using compat::gdi::ObjectTable;
using compat::gdi::PaletteObject;
using compat::gdi::Surface;

namespace {

ObjectTable& Table() { return ObjectTable::Instance(); }

// The callers hold the table mutex and treat an empty result as an invalid handle.
std::shared_ptr<DcObject> FindDc(const void* h) { return Table().FindAs<DcObject>(h, ObjectKind::kDc); }

// Lets a call set the last error and return its own failure value in one statement; T is deduced
// from the result, hence typed values such as HDC{} at the call sites.
template <class T>
T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// What a drawing call needs of a DC, taken under the table lock and used without it.
struct DcState {
  std::shared_ptr<BitmapObject> bitmap;
  std::vector<PALETTEENTRY> palette;
  int stretchMode = BLACKONWHITE;
};

// Takes the table mutex itself and releases it on return, so callers use it before, not inside,
// their own locked sections. On a bad handle state is left unchanged.
bool Snapshot(HDC hdc, DcState* state, bool withPalette = false) {
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  if (!dc) return false;
  state->bitmap = dc->bitmap;
  state->stretchMode = dc->stretchMode;
  // The entries are copied, not shared, and only on request, since just the DIB_PAL_COLORS paths
  // read them.
  if (withPalette) state->palette = dc->palette->entries;
  return true;
}

// Drawing into the stock bitmap of a fresh DC changes nothing: it is shared by all of them.
bool Writable(const DcState& s) { return !s.bitmap->stock; }

void FillBitmap(const BitmapObject& b, int size, void* buffer) {
  BITMAP bm{};
  bm.bmType = 0;
  bm.bmWidth = b.layout.width;
  // BITMAP reports a positive height. The sign that tells top-down rows apart survives only in
  // biHeight below.
  bm.bmHeight = b.layout.AbsHeight();
  bm.bmWidthBytes = static_cast<LONG>(b.layout.stride);
  bm.bmPlanes = 1;
  bm.bmBitsPixel = b.layout.bitCount;
  // Pixel addresses are given out for DIB sections only; device bitmaps report null.
  bm.bmBits = b.dibSection ? b.bits : nullptr;
  // A buffer too small for a DIBSECTION gets just the BITMAP part. The caller has already made
  // sure that this part fits.
  if (size >= static_cast<int>(sizeof(DIBSECTION)) && b.dibSection) {
    DIBSECTION ds{};
    ds.dsBm = bm;
    BITMAPINFOHEADER& h = ds.dsBmih;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = b.layout.width;
    h.biHeight = b.layout.height;
    h.biPlanes = 1;
    h.biBitCount = b.layout.bitCount;
    h.biCompression = b.layout.compression;
    h.biSizeImage = static_cast<DWORD>(b.layout.imageBytes);
    h.biXPelsPerMeter = b.layout.xPelsPerMeter;
    h.biYPelsPerMeter = b.layout.yPelsPerMeter;
    h.biClrUsed = b.layout.colorCount;
    h.biClrImportant = 0;
    std::memcpy(ds.dsBitfields, b.layout.masks, sizeof ds.dsBitfields);
    std::memcpy(buffer, &ds, sizeof ds);
  } else {
    std::memcpy(buffer, &bm, sizeof bm);
  }
}

// Locks the table on its own, so it must be called without the mutex held. When no handle can be
// made, the bitmap is freed with its last shared pointer.
HBITMAP InsertBitmap(std::shared_ptr<BitmapObject> b) {
  std::lock_guard lock(Table().Mutex());
  void* h = Table().Insert(std::move(b));
  if (h == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<HBITMAP>(h);
}

// Draws from src onto dst, going through a copy of the source when both are one bitmap.
void DrawBetween(const BitmapObject& src, const BlitRect& from, const BitmapObject& dst, const BlitRect& to,
                 int mode) {
  Surface s = src.View();
  std::unique_ptr<uint8_t[]> copy;
  // Overlapping areas, or a stretch, could otherwise read pixels this same call has already
  // overwritten. The whole image is copied, whatever the size of the source rectangle.
  if (&src == &dst) {
    copy.reset(new uint8_t[static_cast<size_t>(src.layout.imageBytes)]);
    std::memcpy(copy.get(), src.bits, static_cast<size_t>(src.layout.imageBytes));
    s.bits = copy.get();
  }
  compat::gdi::Blit(s, from, dst.View(), to, mode);
}

}  // namespace

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard lock(Table().Mutex());
  // The given DC is only checked, as the new one takes nothing from it.
  if (hdc != nullptr && !FindDc(hdc)) return Fail(ERROR_INVALID_HANDLE, HDC{});
  auto dc = std::make_shared<DcObject>();
  // A DC always has a bitmap and a palette, starting with the stock ones, so other calls use both
  // pointers without a null check.
  dc->bitmapHandle = Table().StockBitmap();
  dc->bitmap = Table().FindAs<BitmapObject>(dc->bitmapHandle, ObjectKind::kBitmap);
  dc->paletteHandle = Table().DefaultPalette();
  dc->palette = Table().FindAs<PaletteObject>(dc->paletteHandle, ObjectKind::kPalette);
  void* h = Table().Insert(std::move(dc));
  if (h == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, HDC{});
  return static_cast<HDC>(h);
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Releases the selection marks, so the bitmap can be selected elsewhere and the objects can be
  // deleted once the DC is gone. Stock objects carry no marks.
  if (!dc->bitmap->stock) dc->bitmap->selectedIn = nullptr;
  if (!dc->palette->stock) --dc->palette->selections;
  Table().Erase(hdc);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  {
    // The lock covers just the handle check; the answers below are constants and the same for each
    // DC.
    std::lock_guard lock(Table().Mutex());
    if (!FindDc(hdc)) return Fail(ERROR_INVALID_HANDLE, 0);
  }
  switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    default: return 0;
  }
}

BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
  std::lock_guard lock(Table().Mutex());
  if (!FindDc(hdc)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // A null array is accepted when count is 0.
  if (count < 0 || (count > 0 && points == nullptr)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return TRUE;  // one logical unit is one pixel, without offset
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, HGDIOBJ{});
  auto bitmap = Table().FindAs<BitmapObject>(object, ObjectKind::kBitmap);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE, HGDIOBJ{});  // palettes go through SelectPalette
  // Selecting the current bitmap again changes nothing. It must be tested before the next check,
  // which would refuse the bitmap as already selected.
  if (bitmap == dc->bitmap) return object;
  // A bitmap belongs to at most one DC at a time. The stock bitmap is exempt, because many DCs
  // hold it at once. The refusals all come before the first change, so a failed call leaves the DC
  // as it was.
  if (!bitmap->stock && bitmap->selectedIn != nullptr) return Fail(ERROR_INVALID_PARAMETER, HGDIOBJ{});
  if (!dc->bitmap->stock) dc->bitmap->selectedIn = nullptr;
  if (!bitmap->stock) bitmap->selectedIn = hdc;
  // The old handle is returned so that the caller can select it back, which is also how a bitmap
  // becomes free for deletion.
  HGDIOBJ previous = dc->bitmapHandle;
  dc->bitmapHandle = object;
  dc->bitmap = std::move(bitmap);
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(Table().Mutex());
  std::shared_ptr<GdiObject> o = Table().Find(object);
  if (!o || o->kind == ObjectKind::kDc) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Deleting a stock object reports success but keeps it, since DCs still depend on it.
  if (o->stock) return TRUE;
  if (o->kind == ObjectKind::kBitmap && static_cast<BitmapObject&>(*o).selectedIn != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);  // still selected into a DC
  }
  // Palettes are counted rather than tied to one DC, so deletion waits until the last DC has let
  // go.
  if (o->kind == ObjectKind::kPalette && static_cast<PaletteObject&>(*o).selections != 0) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  Table().Erase(object);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard lock(Table().Mutex());
  std::shared_ptr<GdiObject> o = Table().Find(object);
  if (!o || o->kind == ObjectKind::kDc) return Fail(ERROR_INVALID_HANDLE, 0);
  if (o->kind == ObjectKind::kPalette) {
    // A null buffer asks for the size needed. For a palette the answer is only a WORD holding its
    // number of entries.
    if (buffer == nullptr) return sizeof(WORD);
    if (size < static_cast<int>(sizeof(WORD))) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    const WORD count = static_cast<WORD>(static_cast<PaletteObject&>(*o).entries.size());
    std::memcpy(buffer, &count, sizeof count);
    return sizeof(WORD);
  }
  const auto& b = static_cast<BitmapObject&>(*o);
  const int full = b.dibSection ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
  if (buffer == nullptr) return full;
  if (size < static_cast<int>(sizeof(BITMAP))) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  FillBitmap(b, size, buffer);
  // Returns the bytes really written. A DIB section asked with room for only a BITMAP gives
  // sizeof(BITMAP), and a larger buffer than needed still gives the full structure size.
  return size >= full ? full : static_cast<int>(sizeof(BITMAP));
}

int GetObject(HGDIOBJ object, int size, LPVOID buffer) { return GetObjectW(object, size, buffer); }

DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard lock(Table().Mutex());
  std::shared_ptr<GdiObject> o = Table().Find(object);
  if (!o) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  switch (o->kind) {
    // Each DC in the table is reported as a memory DC.
    case ObjectKind::kDc: return OBJ_MEMDC;
    case ObjectKind::kBitmap: return OBJ_BITMAP;
    case ObjectKind::kPalette: return OBJ_PAL;
  }
  return 0;
}

BOOL GdiFlush() { return TRUE; }  // every call completes before it returns

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
  (void)offset;
  // Cleared first, so every later failure leaves the caller with a null pointer.
  if (bits != nullptr) *bits = nullptr;
  if (section != nullptr) return Fail(ERROR_NOT_SUPPORTED, HBITMAP{});
  DcState state;
  if (hdc != nullptr && !Snapshot(hdc, &state, true)) return Fail(ERROR_INVALID_HANDLE, HBITMAP{});
  // Palette indexes mean nothing without a DC to supply the palette.
  if (usage == DIB_PAL_COLORS && hdc == nullptr) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  auto b = std::make_shared<BitmapObject>();
  if (const DWORD e = compat::gdi::ParseBitmapInfo(info, usage, state.palette.data(),
                                                    static_cast<uint32_t>(state.palette.size()), &b->layout)) {
    return Fail(e, HBITMAP{});
  }
  if (!b->Allocate()) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBITMAP{});
  // Saved before the move below empties b. The address belongs to the bitmap object and is valid
  // only as long as that object lives.
  uint8_t* pixels = b->bits;
  HBITMAP h = InsertBitmap(std::move(b));
  // Handed out only after the insertion worked, because on failure the pixels are already freed.
  if (h != nullptr && bits != nullptr) *bits = pixels;
  return h;
}

// The header supplies only the size of the new bitmap. When CBM_INIT is set, info and usage
// describe the pixels in bits, which are converted to the 32-bit device layout; otherwise info and
// bits are not looked at.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) {
  DcState state;
  if (hdc != nullptr && !Snapshot(hdc, &state, true)) return Fail(ERROR_INVALID_HANDLE, HBITMAP{});
  auto b = std::make_shared<BitmapObject>();
  int32_t width, height;
  if (const DWORD e = compat::gdi::ParseHeaderSize(header, &width, &height)) return Fail(e, HBITMAP{});
  DibLayout source;
  const bool fill = (init & CBM_INIT) != 0;
  if (fill) {
    if (bits == nullptr) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
    if (const DWORD e = compat::gdi::ParseBitmapInfo(info, usage, state.palette.data(),
                                                      static_cast<uint32_t>(state.palette.size()), &source)) {
      return Fail(e, HBITMAP{});
    }
  }
  // The stand-in's only device has 32 bits per pixel, so device bitmaps are B, G, R, unused.
  DibLayout& l = b->layout;
  l.width = width;
  // Stored top-down whatever the sign in the header, so the first row in memory is the top one.
  l.height = -std::abs(height);
  l.bitCount = 32;
  l.kind = compat::gdi::PixelKind::kBgra32;
  l.masks[0] = 0x00FF0000u;
  l.masks[1] = 0x0000FF00u;
  l.masks[2] = 0x000000FFu;
  l.stride = compat::gdi::DibStride(width, 32);
  // Uses the size already checked by ParseHeaderSize, which rules out a height whose absolute
  // value would overflow.
  l.imageBytes = l.stride * std::abs(height);
  b->dibSection = false;
  if (!b->Allocate()) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBITMAP{});
  if (fill) {
    compat::gdi::PixelCodec codec;
    codec.Init(source.masks);
    const Surface s = compat::gdi::MakeSurface(source, static_cast<const uint8_t*>(bits), &codec);
    const BlitRect whole{0, 0, source.width, source.AbsHeight()};
    // The same rectangle serves as source and target, so the pixels are converted without scaling.
    compat::gdi::Blit(s, whole, b->View(), whole, COLORONCOLOR);
  }
  return InsertBitmap(std::move(b));
}

namespace {

// Shared by the read and the write of a colour table: it checks the request, cuts the range and
// runs fn with the mutex held, so fn must not call anything that locks the table again.
template <class Fn>
UINT WithColorTable(HDC hdc, UINT start, UINT count, const void* colors, Fn fn) {
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, UINT{0});
  BitmapObject& b = *dc->bitmap;
  // These cases return 0 without setting an error. The test on start also keeps the subtraction
  // below from wrapping around.
  if (colors == nullptr || b.stock || !b.dibSection || b.layout.bitCount > 8 || start >= b.layout.colorCount) {
    return 0;
  }
  // With 16 colours, start 10 and count 20, only the 6 entries from 10 to 15 are passed on.
  const UINT n = std::min<UINT>(count, b.layout.colorCount - start);
  fn(b.layout.colors.data() + start, n);
  return n;
}

}  // namespace

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors) {
  return WithColorTable(hdc, start, count, colors, [&](RGBQUAD* table, UINT n) {
    std::memcpy(colors, table, n * sizeof(RGBQUAD));
  });
}

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors) {
  return WithColorTable(hdc, start, count, colors, [&](RGBQUAD* table, UINT n) {
    std::memcpy(table, colors, n * sizeof(RGBQUAD));
  });
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  if (palette == nullptr || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
    return Fail(ERROR_INVALID_PARAMETER, HPALETTE{});
  }
  auto p = std::make_shared<PaletteObject>();
  // The entries are copied, so the caller may free the LOGPALETTE afterwards.
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  std::lock_guard lock(Table().Mutex());
  void* h = Table().Insert(std::move(p));
  if (h == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, HPALETTE{});
  return static_cast<HPALETTE>(h);
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground) {
  (void)forceBackground;  // memory DCs have no foreground
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  auto p = Table().FindAs<PaletteObject>(palette, ObjectKind::kPalette);
  if (!dc || !p) return Fail(ERROR_INVALID_HANDLE, HPALETTE{});
  // Selecting the same palette again must leave the count alone.
  if (p == dc->palette) return palette;
  // The counts move together with the selection: the old palette loses one DC and the new one
  // gains one. Stock palettes are not counted, since they cannot be deleted anyway.
  if (!dc->palette->stock) --dc->palette->selections;
  if (!p->stock) ++p->selections;
  auto previous = static_cast<HPALETTE>(dc->paletteHandle);
  dc->paletteHandle = palette;
  dc->palette = std::move(p);
  return previous;
}

UINT RealizePalette(HDC hdc) {
  std::lock_guard lock(Table().Mutex());
  // Failure is GDI_ERROR here, because 0 is the normal answer.
  if (!FindDc(hdc)) return Fail(ERROR_INVALID_HANDLE, static_cast<UINT>(GDI_ERROR));
  return 0;  // a memory DC has no system palette to map into
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
  std::lock_guard lock(Table().Mutex());
  auto p = Table().FindAs<PaletteObject>(palette, ObjectKind::kPalette);
  if (!p) return Fail(ERROR_INVALID_HANDLE, UINT{0});
  const UINT size = static_cast<UINT>(p->entries.size());
  // A null buffer asks for the number of entries, whatever start and count say.
  if (entries == nullptr) return size;
  if (start >= size) return 0;
  // Cut to what is left: of 256 entries, start 250 and count 10 give 6.
  const UINT n = std::min(count, size - start);
  std::copy_n(p->entries.begin() + start, n, entries);
  return n;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DcState state;
  if (!Snapshot(hdc, &state)) return Fail(ERROR_INVALID_HANDLE, CLR_INVALID);
  const Surface s = state.bitmap->View();
  // A point outside the bitmap gives CLR_INVALID without touching the last error.
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
  uint8_t px[4];
  compat::gdi::DecodeRow(s, y, x, 1, px);
  // Decoded pixels are in B, G, R order, while RGB takes red first.
  return RGB(px[2], px[1], px[0]);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  DcState state;
  if (!Snapshot(hdc, &state)) return Fail(ERROR_INVALID_HANDLE, CLR_INVALID);
  const Surface s = state.bitmap->View();
  // The stock bitmap is refused like a point outside, as it has to stay unchanged.
  if (!Writable(state) || x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
  const uint8_t in[4] = {GetBValue(color), GetGValue(color), GetRValue(color), 0};
  // Indexed bitmaps cannot hold an arbitrary colour, so the encoder gets a quantizer built on the
  // bitmap's own colour table.
  compat::gdi::Quantizer quantizer(s.colors, s.colorCount);
  compat::gdi::EncodeRow(s, y, x, 1, in, 4, &quantizer);
  uint8_t out[4];
  // Reads the pixel back, so the result is the colour the bitmap really holds, which may differ
  // from the one asked for at lower depths.
  compat::gdi::DecodeRow(s, y, x, 1, out);
  return RGB(out[2], out[1], out[0]);
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) {
  // Equal sizes on both sides make this a stretch by a factor of one, with the same checks and
  // errors.
  return StretchBlt(dest, x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, DWORD rop) {
  DcState to, from;
  // Each snapshot locks and unlocks in turn, so source and destination may be the same DC without
  // locking twice.
  if (!Snapshot(dest, &to) || !Snapshot(source, &from)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (rop != SRCCOPY) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  // Drawing into a fresh DC's stock bitmap counts as success and does nothing.
  if (!Writable(to)) return TRUE;
  // The stretch mode is the destination's; the one set on the source DC has no effect.
  DrawBetween(*from.bitmap, BlitRect{sourceX, sourceY, sourceWidth, sourceHeight}, *to.bitmap,
              BlitRect{x, y, width, height}, to.stretchMode);
  return TRUE;
}

int StretchDIBits(HDC dest, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  DcState to;
  // Without DIB_PAL_COLORS the palette stays empty and the parser does not look at it.
  if (!Snapshot(dest, &to, usage == DIB_PAL_COLORS)) return Fail(ERROR_INVALID_HANDLE, 0);
  if (rop != SRCCOPY) return Fail(ERROR_NOT_SUPPORTED, 0);
  if (bits == nullptr) return Fail(ERROR_INVALID_PARAMETER, 0);
  DibLayout layout;
  if (const DWORD e = compat::gdi::ParseBitmapInfo(info, usage, to.palette.data(),
                                                    static_cast<uint32_t>(to.palette.size()), &layout)) {
    return Fail(e, 0);
  }
  if (sourceHeight == 0 || sourceWidth == 0) return 0;
  // The absolute value is taken in 64 bits, as that of the lowest int does not fit in an int:
  // -2147483648 becomes 2147483648 and is capped to 2147483647. The result is the number of rows
  // asked for, not the number that landed inside the bitmap.
  const int lines = static_cast<int>(std::min<int64_t>(std::abs(static_cast<int64_t>(sourceHeight)), INT32_MAX));
  if (!Writable(to)) return lines;
  compat::gdi::PixelCodec codec;
  codec.Init(layout.masks);
  Surface s = compat::gdi::MakeSurface(layout, static_cast<const uint8_t*>(bits), &codec);
  // A bottom-up DIB counts its source rows from the bottom edge.
  BlitRect from{sourceX, sourceY, sourceWidth, sourceHeight};
  // Converts to rows counted from the top. In an image 100 rows high, sourceY 10 with sourceHeight
  // 20 starts at row 70. The cast keeps the subtraction from overflowing an int.
  if (!s.topDown) from.y = static_cast<int64_t>(s.height) - sourceY - sourceHeight;
  const Surface d = to.bitmap->View();
  std::unique_ptr<uint8_t[]> copy;
  const uint8_t* sBegin = s.bits;
  const uint8_t* dBegin = d.bits;
  // Two ranges overlap when each starts before the other ends. The caller's bits may be the
  // destination's own pixels, obtained from CreateDIBSection, and drawing would then overwrite
  // rows still to be read.
  if (sBegin < dBegin + to.bitmap->layout.imageBytes && dBegin < sBegin + layout.imageBytes) {
    copy.reset(new uint8_t[static_cast<size_t>(layout.imageBytes)]);  // drawing a bitmap onto itself
    std::memcpy(copy.get(), s.bits, static_cast<size_t>(layout.imageBytes));
    s.bits = copy.get();
  }
  compat::gdi::Blit(s, from, d, BlitRect{x, y, width, height}, to.stretchMode);
  return lines;
}

int SetStretchBltMode(HDC hdc, int mode) {
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, 0);
  // Relies on the modes being consecutive numbers from BLACKONWHITE to HALFTONE. None of them is
  // 0, so a returned 0 always means failure.
  if (mode < BLACKONWHITE || mode > HALFTONE) return Fail(ERROR_INVALID_PARAMETER, 0);
  const int previous = dc->stretchMode;
  dc->stretchMode = mode;
  return previous;
}

int GetStretchBltMode(HDC hdc) {
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, 0);
  return dc->stretchMode;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
  std::lock_guard lock(Table().Mutex());
  auto dc = FindDc(hdc);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // The old origin is handed out before it is replaced, so the caller can restore it later;
  // previous may be null.
  if (previous != nullptr) *previous = dc->brushOrigin;
  dc->brushOrigin = POINT{x, y};
  return TRUE;
}
