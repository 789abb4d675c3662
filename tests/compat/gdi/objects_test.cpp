// Bitmaps, device contexts, palettes and handles.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/gdi/gdi.h"
#include "compat/kernel/kept_memory.h"
#include "tests/compat/gdi/dib_fixture.h"
#include "tests/support/Eventually.h"

using namespace gditest;

namespace {

// The caller owns the returned bitmap and frees it with DeleteObject. A caller that needs no pixel
// address may leave bits out; a local then takes the address, so CreateDIBSection still has
// somewhere to write it. The height goes through with its sign, so a negative one makes a top-down
// bitmap.
HBITMAP Make(const Format& f, int width, int height, void** bits = nullptr) {
  Info info(f, width, height);
  void* unused = nullptr;
  return CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, bits ? bits : &unused, nullptr, 0);
}

TEST(GdiDibSection, LayoutOfEveryBitCount) {
  struct Case {
    Format format;
    int width, height;
    // Bytes per row, rounded up to a multiple of 4: 33 one-bit pixels fill 5 bytes and take 8, and
    // one 24-bit pixel fills 3 and takes 4.
    LONG stride;
    // Red, green and blue masks as reported back; they stay zero for indexed and 24-bit bitmaps.
    DWORD masks[3];
    // Entries in the colour table: 2 to the power of the bit count up to 8 bits, and 0 above that.
    DWORD colors;
  } cases[] = {
      {kIndexed1, 33, 2, 8, {0, 0, 0}, 2},
      {kIndexed4, 9, 3, 8, {0, 0, 0}, 16},
      {kIndexed8, 5, -4, 8, {0, 0, 0}, 256},
      {kRgb555, 3, 2, 8, {0x7C00, 0x03E0, 0x001F}, 0},
      {kRgb565, 10, 10, 20, {0xF800, 0x07E0, 0x001F}, 0},
      {kBgr24, 100, 50, 300, {0, 0, 0}, 0},
      {kBgr24, 100, -50, 300, {0, 0, 0}, 0},
      {kBgr24, 1, 1, 4, {0, 0, 0}, 0},
      {kBgra32, 7, 3, 28, {0xFF0000, 0xFF00, 0xFF}, 0},
      {kRgb101010, 2, 2, 8, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0},
      // The widest side allowed: the stride needs more than 16 bits.
      {kBgra32, 65535, 1, 262140, {0xFF0000, 0xFF00, 0xFF}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    void* bits = nullptr;
    HBITMAP bmp = Make(c.format, c.width, c.height, &bits);
    ASSERT_NE(bmp, nullptr);
    ASSERT_NE(bits, nullptr);
    // Pixel blocks start on a 16-byte boundary, which is stricter than the 4-byte rounding of
    // rows.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bits) % 16, 0u);
    DIBSECTION ds;
    ASSERT_EQ(GetObjectW(bmp, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmWidth, c.width);
    // The BITMAP part reports the height without its sign, while biHeight below keeps it. For the
    // height of -4 they read 4 and -4, so the row order can be told only from the header.
    EXPECT_EQ(ds.dsBm.bmHeight, c.height < 0 ? -c.height : c.height);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
    EXPECT_EQ(ds.dsBm.bmPlanes, 1);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, c.format.bits);
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biSize, 40u);
    EXPECT_EQ(ds.dsBmih.biHeight, c.height);
    EXPECT_EQ(ds.dsBmih.biCompression, c.format.compression);
    // The image size counts padded rows: 100 x -50 at 24 bits gives 300 * 50 = 15000 bytes. The
    // loop below relies on it to visit the whole block, padding included.
    EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(c.stride) * (c.height < 0 ? -c.height : c.height));
    EXPECT_EQ(ds.dsBmih.biClrUsed, c.colors);
    EXPECT_EQ(ds.dsBitfields[0], c.masks[0]);
    EXPECT_EQ(ds.dsBitfields[1], c.masks[1]);
    EXPECT_EQ(ds.dsBitfields[2], c.masks[2]);
    // New pixels are zero.
    const auto* p = static_cast<const uint8_t*>(bits);
    for (DWORD i = 0; i < ds.dsBmih.biSizeImage; ++i) ASSERT_EQ(p[i], 0) << i;
    BITMAP bm;
    // The same handle answers a smaller buffer with the BITMAP part alone, and the return value is
    // the number of bytes written.
    EXPECT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidthBytes, c.stride);
    EXPECT_EQ(GetObjectType(bmp), OBJ_BITMAP);
    EXPECT_TRUE(DeleteObject(bmp));
  }
}

TEST(GdiDibSection, RefusesWhatCannotBeABitmap) {
  // The fields overwrite those of a 24-bit header. The sizes test separate limits: 11000 x 11000
  // has both sides in range but makes 121,000,000 pixels, 65535 x 65535 is a product beyond a
  // signed 32-bit integer, and INT_MIN has no positive counterpart, so its sign cannot simply be
  // dropped.
  struct Case {
    const char* what;
    LONG width, height;
    WORD planes, bits;
    DWORD compression;
    DWORD masks[3];
  } cases[] = {
      {"zero width", 0, 10, 1, 24, BI_RGB, {}},
      {"negative width", -5, 10, 1, 24, BI_RGB, {}},
      {"zero height", 10, 0, 1, 24, BI_RGB, {}},
      {"side over 65535", 65536, 1, 1, 1, BI_RGB, {}},
      {"height over 65535", 1, 65536, 1, 1, BI_RGB, {}},
      {"top-down height over 65535", 1, -65536, 1, 1, BI_RGB, {}},
      {"most negative height", 1, INT_MIN, 1, 1, BI_RGB, {}},
      {"over 120,000,000 pixels", 11000, 11000, 1, 1, BI_RGB, {}},
      {"both sides at the limit", 65535, 65535, 1, 1, BI_RGB, {}},
      {"largest width times largest height", INT_MAX, INT_MAX, 1, 32, BI_RGB, {}},
      {"two planes", 4, 4, 2, 24, BI_RGB, {}},
      {"2 bits", 4, 4, 1, 2, BI_RGB, {}},
      {"0 bits", 4, 4, 1, 0, BI_RGB, {}},
      {"48 bits", 4, 4, 1, 48, BI_RGB, {}},
      {"run-length 8", 4, 4, 1, 8, BI_RLE8, {}},
      {"run-length 4", 4, 4, 1, 4, BI_RLE4, {}},
      {"JPEG payload", 4, 4, 1, 0, BI_JPEG, {}},
      {"bit fields at 24 bits", 4, 4, 1, 24, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
      {"no masks", 4, 4, 1, 16, BI_BITFIELDS, {0, 0, 0}},
      {"mask with a gap", 4, 4, 1, 16, BI_BITFIELDS, {0xF00F, 0x07E0, 0x001F}},
      {"mask beyond 16 bits", 4, 4, 1, 16, BI_BITFIELDS, {0x1F0000, 0x07E0, 0x001F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Info info(kBgr24, c.width, c.height);
    info.header.biPlanes = c.planes;
    info.header.biBitCount = c.bits;
    info.header.biCompression = c.compression;
    // With BI_BITFIELDS the three masks stand where a colour table would otherwise begin, so they
    // are copied there. The BI_RGB rows copy zeros.
    std::memcpy(info.colors, c.masks, sizeof c.masks);
    // A non-null start value proves that a refused call writes null through the pointer instead of
    // leaving it untouched.
    void* bits = reinterpret_cast<void*>(1);
    // Cleared for each case, so that an error left by the previous one cannot satisfy the check
    // below.
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }
  void* bits = nullptr;
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  Info info(kBgr24, 4, 4);
  // 20 bytes is neither a core header (12) nor as long as a BITMAPINFOHEADER (40).
  info.header.biSize = 20;
  EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  Info good(kBgr24, 4, 4);
  // The usage must be DIB_RGB_COLORS (0) or DIB_PAL_COLORS (1); 7 is neither.
  EXPECT_EQ(CreateDIBSection(nullptr, good.get(), 7, &bits, nullptr, 0), nullptr);
  // A section handle would place the pixels in a file mapping, and any such request is refused
  // here.
  EXPECT_EQ(CreateDIBSection(nullptr, good.get(), DIB_RGB_COLORS, &bits, reinterpret_cast<HANDLE>(8), 0), nullptr);
}

TEST(GdiDibSection, LargestPictureIsAccepted) {
  // 120,000,000 one-bit pixels: at the limit, and small enough to allocate in a test.
  HBITMAP bmp = Make(kIndexed1, 12000, -10000);
  ASSERT_NE(bmp, nullptr);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
  // 12000 pixels at 8 to a byte make 1500 bytes, already a multiple of 4, so the whole picture
  // takes 15,000,000 bytes.
  EXPECT_EQ(bm.bmWidthBytes, 1500);
  DeleteObject(bmp);
}

TEST(GdiDibSection, CoreHeaderAndColourTables) {
  // A core header carries 3-byte colours and is always bottom-up.
  struct {
    // The header says 8 wide, 2 high, one plane, 1 bit. RGBTRIPLE stores blue first, so the second
    // colour {4, 5, 6} reads back as RGB(6, 5, 4).
    BITMAPCOREHEADER header;
    RGBTRIPLE colors[2];
  } core{{sizeof(BITMAPCOREHEADER), 8, 2, 1, 1}, {{1, 2, 3}, {4, 5, 6}}};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&core), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  // The displaced bitmap is kept so it can be put back later: DeleteObject refuses a bitmap that
  // is still selected.
  HGDIOBJ old = SelectObject(dc, bmp);
  // The highest bit of a byte is its leftmost pixel. The first byte in memory belongs to y = 1 of
  // this two-row picture, and the next pixel keeps index 0.
  static_cast<uint8_t*>(bits)[0] = 0x80;  // bottom row, first pixel: index 1
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(6, 5, 4));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(3, 2, 1));

  RGBQUAD table[4] = {};
  // Four entries are asked for, but the count returned is cut to the two the table has.
  EXPECT_EQ(GetDIBColorTable(dc, 0, 4, table), 2u);
  EXPECT_EQ(table[1].rgbRed, 6);
  const RGBQUAD replacement = {200, 100, 50, 0};
  // From entry 1 only one entry is left, so the count of 5 is cut to 1. That also keeps the call
  // from reading past the single RGBQUAD passed in.
  EXPECT_EQ(SetDIBColorTable(dc, 1, 5, &replacement), 1u);
  // The pixel still holds index 1; only the table changed. Blue comes first in RGBQUAD, so {200,
  // 100, 50} shows as RGB(50, 100, 200).
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(50, 100, 200));
  EXPECT_EQ(SetDIBColorTable(dc, 2, 1, &replacement), 0u);  // beyond the table
  EXPECT_EQ(GetDIBColorTable(dc, 0, 1, nullptr), 0u);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bmp);

  // A short table: colours-used counts, and the rest of the indexes read as black.
  std::vector<RGBQUAD> three = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
  Dib d(kIndexed8, 4, 1, &three);
  ASSERT_TRUE(d.ok());
  // Index 2 is the last of the three given colours, and index 200 lies beyond them.
  d.bits()[0] = 2;
  d.bits()[1] = 200;
  EXPECT_EQ(d.Get(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(d.Get(1, 0), RGB(0, 0, 0));
  DIBSECTION ds;
  GetObjectW(d.bitmap(), sizeof ds, &ds);
  EXPECT_EQ(ds.dsBmih.biClrUsed, 3u);
  RGBQUAD all[256];
  EXPECT_EQ(GetDIBColorTable(d.dc(), 0, 256, all), 3u);
}

TEST(GdiDibSection, ColoursFromTheSelectedPalette) {
  struct {
    // LOGPALETTE ends in an array of one entry, and the two in the next member continue it, which
    // makes the three that the header announces. PALETTEENTRY stores red first, unlike RGBQUAD.
    LOGPALETTE header;
    PALETTEENTRY more[2];
  } lp{{0x300, 3, {{10, 20, 30, 0}}}, {{40, 50, 60, 0}, {70, 80, 90, 0}}};
  HPALETTE pal = CreatePalette(&lp.header);
  ASSERT_NE(pal, nullptr);
  // With no buffer and a count of 0 the call returns the size of the palette.
  EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 3u);
  PALETTEENTRY e[3];
  // Nine entries are wanted from entry 1 on and two exist. They land at the start of e, so e[1] is
  // palette entry 2.
  EXPECT_EQ(GetPaletteEntries(pal, 1, 9, e), 2u);
  EXPECT_EQ(e[1].peGreen, 80);
  WORD count = 0;
  // For a palette GetObjectW writes only the number of entries, as a 2-byte WORD.
  EXPECT_EQ(GetObjectW(pal, sizeof count, &count), 2);
  EXPECT_EQ(count, 3);

  HDC dc = CreateCompatibleDC(nullptr);
  HPALETTE def = SelectPalette(dc, pal, FALSE);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(GetPaletteEntries(def, 0, 0, nullptr), 20u);
  // Zero means that no entries were remapped; failure would be GDI_ERROR, as a bad DC gets in
  // BadHandlesAreRefused.
  EXPECT_EQ(RealizePalette(dc), 0u);
  EXPECT_FALSE(DeleteObject(pal));  // still selected

  struct {
    BITMAPINFOHEADER header;
    // With DIB_PAL_COLORS the colour table holds palette indexes instead of colours: pixel value 0
    // means palette entry 2, and pixel value 1 means entry 0.
    WORD indexes[2];
  } info{{sizeof(BITMAPINFOHEADER), 2, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0}, {2, 0}};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_PAL_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  void* none = nullptr;
  // Without a DC there is no selected palette to look the indexes up in, so the same header is
  // refused.
  EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_PAL_COLORS, &none, nullptr, 0),
            nullptr);
  // This DC never has pal selected, yet the pixels show pal's colours: they were looked up when
  // the bitmap was made.
  HDC other = CreateCompatibleDC(nullptr);
  SelectObject(other, bmp);
  EXPECT_EQ(GetPixel(other, 0, 0), RGB(70, 80, 90));
  // 0x40 sets the second pixel to 1, which leads to palette entry 0.
  static_cast<uint8_t*>(bits)[0] = 0x40;
  EXPECT_EQ(GetPixel(other, 1, 0), RGB(10, 20, 30));
  DeleteDC(other);
  DeleteObject(bmp);

  // Putting the default palette back releases pal, so the deletion refused above now succeeds.
  EXPECT_EQ(SelectPalette(dc, def, FALSE), pal);
  EXPECT_TRUE(DeleteObject(pal));
  DeleteDC(dc);

  LOGPALETTE bad{0x200, 1, {{0, 0, 0, 0}}};
  EXPECT_EQ(CreatePalette(&bad), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
}

TEST(GdiObjects, SelectionRules) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(a);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetObjectType(a), OBJ_MEMDC);
  HBITMAP bmp = Make(kBgr24, 2, 2);

  // A fresh DC holds a one-pixel monochrome bitmap, which comes back when displaced.
  HGDIOBJ stock = SelectObject(a, bmp);
  ASSERT_NE(stock, nullptr);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(stock, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmBits, nullptr);

  EXPECT_EQ(SelectObject(a, bmp), bmp);            // already there
  EXPECT_EQ(SelectObject(b, bmp), nullptr);        // one DC at a time
  EXPECT_FALSE(DeleteObject(bmp));                 // selected bitmaps stay
  EXPECT_EQ(SelectObject(a, stock), bmp);
  // The handle displaced from b equals the one displaced from a: both DCs began with the same
  // stock bitmap, which unlike bmp may sit in several DCs at once.
  EXPECT_EQ(SelectObject(b, bmp), stock);          // free again
  EXPECT_TRUE(DeleteDC(b));                        // deleting the DC frees the bitmap
  EXPECT_TRUE(DeleteObject(bmp));
  // Deleting a stock object reports success but does nothing, so the handle still names a bitmap
  // afterwards.
  EXPECT_TRUE(DeleteObject(stock));                // stock objects survive deletion
  EXPECT_EQ(GetObjectType(stock), OBJ_BITMAP);

  // Drawing on the stock bitmap changes nothing and succeeds.
  HBITMAP src = Make(kBgr24, 1, 1);
  HDC s = CreateCompatibleDC(nullptr);
  SelectObject(s, src);
  SetPixel(s, 0, 0, RGB(255, 255, 255));
  EXPECT_TRUE(BitBlt(a, 0, 0, 1, 1, s, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(a, 0, 0), RGB(0, 0, 0));
  // Unlike BitBlt, SetPixel reports that it set nothing, because the stock bitmap has no pixels to
  // change.
  EXPECT_EQ(SetPixel(a, 0, 0, RGB(255, 255, 255)), CLR_INVALID);
  DeleteDC(s);
  DeleteObject(src);
  DeleteDC(a);
}

TEST(GdiObjects, BadHandlesAreRefused) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = Make(kBgr24, 2, 2);
  HDC gone = CreateCompatibleDC(nullptr);
  DeleteDC(gone);
  HBITMAP goneBmp = Make(kBgr24, 2, 2);
  DeleteObject(goneBmp);
  const HDC made = reinterpret_cast<HDC>(uintptr_t{0x12345678});
  const HDC asDc = reinterpret_cast<HDC>(bmp);  // a bitmap passed as a DC

  // The DCs tried are null, deleted, a number no call returned, and a live handle of the wrong
  // kind. Each call must fail with its own failure value, which is 0, null, CLR_INVALID or
  // GDI_ERROR depending on the function.
  for (HDC bad : {HDC{}, gone, made, asDc}) {
    SetLastError(0);
    EXPECT_FALSE(DeleteDC(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SelectObject(bad, bmp), nullptr);
    EXPECT_EQ(GetPixel(bad, 0, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(bad, 0, 0, 0), CLR_INVALID);
    EXPECT_FALSE(BitBlt(bad, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, bad, 0, 0, SRCCOPY));
    EXPECT_FALSE(StretchBlt(dc, 0, 0, 1, 1, bad, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(SetStretchBltMode(bad, HALFTONE), 0);
    EXPECT_EQ(GetStretchBltMode(bad), 0);
    EXPECT_FALSE(SetBrushOrgEx(bad, 0, 0, nullptr));
    EXPECT_EQ(GetDeviceCaps(bad, RASTERCAPS), 0);
    EXPECT_EQ(GetDIBColorTable(bad, 0, 1, nullptr), 0u);
    EXPECT_EQ(RealizePalette(bad), static_cast<UINT>(GDI_ERROR));
    POINT p{1, 2};
    EXPECT_FALSE(LPtoDP(bad, &p, 1));
    if (bad != nullptr) {
      EXPECT_EQ(CreateCompatibleDC(bad), nullptr);  // null asks for a new memory DC
    }
    Info info(kBgr24, 1, 1);
    uint8_t pixel[4] = {};
    // The pixels and header are valid, so the DC is the only reason to refuse.
    EXPECT_EQ(StretchDIBits(bad, 0, 0, 1, 1, 0, 0, 1, 1, pixel, info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
  }
  // The live DC is in this list because DeleteObject does not delete DCs; they go through
  // DeleteDC.
  for (HGDIOBJ bad : {HGDIOBJ{}, static_cast<HGDIOBJ>(goneBmp), static_cast<HGDIOBJ>(dc),
                      reinterpret_cast<HGDIOBJ>(uintptr_t{0xFFFFFFFFFFFFFFF2ull})}) {
    BITMAP bm;
    EXPECT_FALSE(DeleteObject(bad));
    EXPECT_EQ(GetObjectW(bad, sizeof bm, &bm), 0);
    EXPECT_EQ(SelectObject(dc, bad), nullptr);
  }
  EXPECT_EQ(GetObjectType(goneBmp), 0u);
  EXPECT_EQ(GetPaletteEntries(reinterpret_cast<HPALETTE>(bmp), 0, 0, nullptr), 0u);
  EXPECT_EQ(SelectPalette(dc, reinterpret_cast<HPALETTE>(bmp), FALSE), nullptr);

  // A handle number that comes back after deletion is not the old object.
  HBITMAP again = Make(kBgr24, 3, 3);
  // Even if the new bitmap takes over the freed place in the table, its handle value must differ.
  // Otherwise code holding the old handle would reach the new bitmap.
  EXPECT_NE(again, goneBmp);
  EXPECT_EQ(GetObjectType(goneBmp), 0u);
  DeleteObject(again);

  BITMAP small[1];
  // Four bytes cannot hold a BITMAP, so the call fails. A null buffer instead asks for the size
  // needed, which for a DIB section is that of DIBSECTION.
  EXPECT_EQ(GetObjectW(bmp, 4, small), 0);
  EXPECT_EQ(GetObjectW(bmp, 0, nullptr), static_cast<int>(sizeof(DIBSECTION)));
  DeleteObject(bmp);
  DeleteDC(dc);
}

// Handles are made, used and deleted on many threads at once; every thread sees only its
// own objects and its own pictures.
TEST(GdiObjects, ThreadsShareTheHandleTable) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the main thread reads after joining, so the
  // counters need no lock.
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 150; ++i) {
        Dib a(kBgr24, 8 + t, 4), b(kIndexed8, 3, 2);
        // Red differs by thread (0, 40, up to 200) and green by round (0 to 149, which fits a
        // byte), so a pixel from another thread's picture gives itself away.
        const COLORREF c = RGB(static_cast<BYTE>(t * 40), static_cast<BYTE>(i), 7);
        a.Fill(c);
        SetStretchBltMode(b.dc(), HALFTONE);
        if (!a.ok() || !b.ok() || !StretchBlt(b.dc(), 0, 0, 3, 2, a.dc(), 0, 0, 8 + t, 4, SRCCOPY) ||
            a.Get(7 + t, 3) != c) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(GdiObjects, DeviceState) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
  EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE);
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), HALFTONE);
  // Valid modes run from 1 to 4. 0 and 5 return 0 and leave the mode as it was.
  EXPECT_EQ(SetStretchBltMode(dc, 0), 0);
  EXPECT_EQ(SetStretchBltMode(dc, 5), 0);
  EXPECT_EQ(GetStretchBltMode(dc), COLORONCOLOR);

  // Starts at 9 so that the origin of 0 is seen to be written.
  POINT old{9, 9};
  EXPECT_TRUE(SetBrushOrgEx(dc, 3, 4, &old));
  EXPECT_EQ(old.x, 0);
  EXPECT_TRUE(SetBrushOrgEx(dc, 0, 0, &old));
  EXPECT_EQ(old.x, 3);
  EXPECT_EQ(old.y, 4);

  const int caps = GetDeviceCaps(dc, RASTERCAPS);
  EXPECT_NE(caps & RC_STRETCHDIB, 0);
  EXPECT_NE(caps & RC_STRETCHBLT, 0);
  EXPECT_NE(caps & RC_BITBLT, 0);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  POINT p[2] = {{5, -7}, {640, 480}};
  EXPECT_TRUE(LPtoDP(dc, p, 2));
  EXPECT_EQ(p[0].x, 5);
  EXPECT_EQ(p[1].y, 480);
  EXPECT_TRUE(GdiFlush());
  DeleteDC(dc);
}

TEST(GdiObjects, DeviceBitmapHidesItsBits) {
  Info info(kBgr24, 2, 2);
  const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};  // bottom row first
  HBITMAP ddb = CreateDIBitmap(nullptr, &info.header, CBM_INIT, pixels, info.get(), DIB_RGB_COLORS);
  ASSERT_NE(ddb, nullptr);
  BITMAP bm;
  // The buffer is only a BITMAP although the size given is that of DIBSECTION. A device bitmap has
  // no DIB header to report, so only the BITMAP part may be written; more would overrun bm.
  EXPECT_EQ(GetObjectW(ddb, sizeof(DIBSECTION), &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBits, nullptr);
  // The 24-bit source is stored at the device's 32 bits, the depth GetDeviceCaps reports.
  EXPECT_EQ(bm.bmBitsPixel, 32);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, ddb);
  // The top row is second in memory and starts with the bytes 7, 8, 9 in blue, green, red order,
  // hence RGB(9, 8, 7).
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(9, 8, 7));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(6, 5, 4));
  EXPECT_EQ(GetDIBColorTable(dc, 0, 1, reinterpret_cast<RGBQUAD*>(&bm)), 0u);
  DeleteDC(dc);
  DeleteObject(ddb);
  // CBM_INIT promises pixels, so a null pointer is refused. Without the flag the last call needs
  // none and fails on its width alone.
  EXPECT_EQ(CreateDIBitmap(nullptr, &info.header, CBM_INIT, nullptr, info.get(), DIB_RGB_COLORS), nullptr);
  info.header.biWidth = 70000;
  EXPECT_EQ(CreateDIBitmap(nullptr, &info.header, 0, nullptr, nullptr, DIB_RGB_COLORS), nullptr);
}

TEST(GdiObjects, OnlyCopyingIsOffered) {
  Dib a(kBgr24, 2, 2), b(kBgr24, 2, 2);
  SetLastError(0);
  EXPECT_FALSE(BitBlt(a.dc(), 0, 0, 2, 2, b.dc(), 0, 0, 0x00EE0086 /* paint */));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  Info info(kBgr24, 2, 2);
  EXPECT_EQ(StretchDIBits(a.dc(), 0, 0, 2, 2, 0, 0, 2, 2, b.bits(), info.get(), DIB_RGB_COLORS, 0), 0);
  EXPECT_EQ(StretchDIBits(a.dc(), 0, 0, 2, 2, 0, 0, 2, 2, nullptr, info.get(), DIB_RGB_COLORS, SRCCOPY), 0);
}

// A photo's pixel block, freed, is kept for the next uncleared bitmap of its size, and only
// for a while: an idle process holds none.
TEST(GdiDibSection, AFreedPhotosBlockServesTheNextPhotoAndGoesOnceIdle) {
  using namespace std::chrono_literals;
  constexpr int kWidth = 2000, kHeight = 1500;  // 9 MB at 24 bits: a photo's size class
  constexpr size_t kBytes = size_t{kWidth} * 3 * kHeight;
  // The pool is emptied so that the byte counts below cover only this test's blocks, and the long
  // idle time keeps them from expiring before they are checked.
  compat::GiveBackKeptMemory(UINT64_MAX);
  compat::SetKeptMemoryIdleTime(1h);

  void* bits = nullptr;
  {
    compat::ScopedUnclearedBitmaps uncleared;
    HBITMAP first = Make(kBgr24, kWidth, kHeight, &bits);
    ASSERT_NE(first, nullptr);
    // The pattern marks the block, so its bytes would be recognised if they turned up in the
    // cleared bitmap further down.
    std::memset(bits, 0x5A, kBytes);
    DeleteObject(first);
    EXPECT_GE(compat::KeptMemoryBytes(), kBytes);
    void* again = nullptr;
    HBITMAP second = Make(kBgr24, kWidth, kHeight, &again);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(again, bits);  // reused within a burst
    // A block in use no longer counts as kept; it returns to the pool when the second bitmap is
    // deleted.
    EXPECT_EQ(compat::KeptMemoryBytes(), 0u);
    DeleteObject(second);
  }
  // Without the scope a bitmap comes zeroed, never with a kept block's bytes.
  void* cleared = nullptr;
  HBITMAP zeroed = Make(kBgr24, kWidth, kHeight, &cleared);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(cleared)[kBytes / 2], 0);
  DeleteObject(zeroed);
  EXPECT_GE(compat::KeptMemoryBytes(), kBytes);

  // The shorter time applies to the block already kept. It goes back some time after the 30 ms, so
  // the test polls instead of checking once.
  compat::SetKeptMemoryIdleTime(30ms);
  EXPECT_TRUE(haulserv::test::Eventually([] { return compat::KeptMemoryBytes() == 0; }));
  // The setting belongs to the whole process and would otherwise carry over into later tests.
  compat::SetKeptMemoryIdleTime(compat::kDefaultKeptMemoryIdleTime);
}

}  // namespace
