// The image library's picture: one device-independent bitmap with its palette and pixel
// format, carrying properties and a name (its source path). The virtual operations are
// the slots through which the format classes identify, decode and encode their files;
// the base class stands for an image of no particular format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compat/gdi/gdi.h"
#include "imagelib/core/ImageTypes.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TObject.h"
#include "imagelib/platform/TCriticalSection.h"

class TStream;

bool IsBitmapInfo555(const BITMAPINFO* info);
bool IsBitmapInfo565(const BITMAPINFO* info);

// Bytes of a BITMAPINFO: the header's size field, the colour table (8 bits and less:
// colours used, or 1 << bit count when that is 0) and 12 bytes of masks for BI_BITFIELDS.
uint32_t GetBitmapInfoSize(const BITMAPINFO* info);

// A non-null path whose attributes can be read (a folder counts as existing).
bool FileExists(const char16_t* path);

class TImage : public TObject {
 public:
  TImage();
  TImage(const TImage& other);
  TImage& operator=(const TImage& other);
  ~TImage() override;

  // ---- the format-class slots, in their order ----
  virtual void Clear();
  virtual bool IsSignature(const void* bytes, size_t size);
  virtual ImageFormatId GetFormatId();
  virtual TImage* CreateInstance();
  // One leading "." is skipped; compared without case with every GetExtension (0, 1, ...).
  virtual bool IsSupportedExtension(const char16_t* extension);
  virtual const char16_t* GetExtension(int index);
  // a: size of a memory block, or length of a file section (0: to the end of the file);
  // b: offset of a file section. A file path may carry a section as "path,offset,length".
  virtual HRESULT SetSource(const void* source, DWORD type, size_t a = 0, uint64_t b = 0);
  virtual HRESULT Close();
  virtual HRESULT Reset();
  virtual HRESULT GetInfo(int32_t* width, int32_t* height);
  virtual HRESULT Load(int32_t argument = 0);
  virtual HRESULT LoadScaled(int32_t width, int32_t height);
  virtual HRESULT LoadNextFrame();
  // The module-resource type of the class (may be an integer resource); empty here.
  virtual const char16_t* GetResourceType();
  // The format calls. `bytes` holds exactly `size` readable bytes; a decoder reads no
  // further and refuses pictures over the decode limits before it allocates.
  virtual HRESULT ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void* reserved);
  virtual HRESULT Decode(const void* bytes, size_t size, int32_t argument, void* reserved);
  virtual HRESULT DecodeScaled(int32_t width, int32_t height, const void* bytes, size_t size, bool fast);
  // Called on a format object (an encoder) with the image to write.
  virtual HRESULT EncodeFile(TImage* image, const char16_t* path);
  virtual HRESULT EncodeStream(TImage* image, TStream* stream);

  // ---- creation: each replaces any earlier bitmap and gives false on failure ----
  bool CreateDib(HDC dc, const BITMAPINFO* info, HANDLE section = nullptr, DWORD offset = 0);
  bool CreateOnDC(HDC dc, int32_t width, int32_t height, int bitCount);
  bool Create(int32_t width, int32_t height, int bitCount);
  bool CreateFromBitmapInfo(const BITMAPINFO* info);
  bool CreateWithFormat(int32_t width, int32_t height, uint32_t pixelFormat, bool applyDefault);
  bool CreateFromFileMapping(HANDLE mapping, DWORD offset);

  // ---- accessors ----
  int32_t GetWidth() const { return m_dib.dsBm.bmWidth; }
  int32_t GetHeight() const { return m_dib.dsBm.bmHeight; }
  int32_t GetSignedHeight() const;
  int GetBitCount() const { return m_dib.dsBm.bmBitsPixel; }
  int32_t GetStride() const { return m_dib.dsBm.bmWidthBytes; }
  uint32_t GetImageSize() const;
  uint32_t GetPixelFormat() const { return m_pixelFormat; }
  const DIBSECTION* GetDibSection() const { return &m_dib; }
  const BITMAPINFO* GetBitmapInfo() const { return m_info; }
  const RGBQUAD* GetPalette() const { return m_palette.get(); }
  // Number of entries in the palette copy.
  uint32_t GetPaletteSize() const { return m_paletteSize; }
  void* GetBits();
  const void* GetBitsConst() const { return m_currentBits; }
  uint32_t GetFlags() const { return m_flags; }
  bool IsTouched() const { return m_flags & kImageTouched; }
  bool IsDeferredDibSection() const { return m_flags & kImageDeferredDib; }
  bool IsInvertedAlpha() const { return m_flags & kImageInvertedAlpha; }
  bool IsTopDown() const { return m_flags & kImageTopDown; }
  bool IsDetached() const { return m_flags & kImageDetached; }
  bool IsDeviceBitmap() const { return m_flags & kImageDeviceBitmap; }
  uint32_t SetInvertedAlpha(bool on);
  uint32_t SetDeferredDibSection(bool on);
  bool IsValid() const;
  // Row counted from the top of the picture; null outside the picture or without pixels.
  uint8_t* GetScanline(int32_t row);
  const uint8_t* GetScanlineConst(int32_t row) const;

  // ---- device contexts and drawing ----
  HBITMAP GetBitmap();
  HDC GetDC();
  void ReleaseDC();
  void SetPalette(const RGBQUAD* entries);
  uint32_t Detach(bool detach);
  bool ToDeviceBitmap(HDC dc);
  bool Draw(HDC dc, int x, int y, int sx, int sy, int width, int height, DWORD rop);
  bool DrawAt(HDC dc, int x, int y, DWORD rop);
  bool StretchDraw(HDC dc, int x, int y, int width, int height, DWORD rop);
  bool StretchDrawByPixels(HDC dc, int x, int y, int width, int height);
  void CopyFrom(const TImage& source);

  // ---- sources and saving ----
  DWORD GetSourceType() const { return m_sourceType; }
  HRESULT GetInfo(int32_t& width, int32_t& height) { return GetInfo(&width, &height); }
  HRESULT SaveToStream(TImage* format, TStream* stream, bool deleteFormat);
  HRESULT SaveAs(TImage* format, const char16_t* path, bool deleteFormat);

  // ---- process-wide state ----
  // Flags of every new or cleared image; both off unless a caller turns them on.
  static void SetDefaultDeferredDibSection(bool on);
  static void SetDefaultInvertedAlpha(bool on);
  static bool GetDefaultDeferredDibSection();
  static bool GetDefaultInvertedAlpha();
  // The memory device context all images share while at least one image lives.
  static HDC GetSharedMemoryDC();
  static long GetLiveImageCount();

 protected:
  void ReleaseBitmap();
  // Exclusive-or of every 32-bit pixel's alpha byte; no-op for other depths.
  void FlipAlpha();

 private:
  friend class TEffectImage;
  class AlphaForEncoder;
  // Exchanges the bitmaps (pixels, header, palette, section) of two images that keep them
  // alike: the same storage mode, alpha convention and pixel format, neither a device bitmap
  // nor with a device context handed out. Properties, name and source stay where they are.
  // False, with nothing changed, when the two differ in any of these.
  bool ExchangeBitmap(TImage& other);
  enum class Call { kInfo, kDecode, kDecodeScaled };
  HRESULT WalkSource(Call call, int32_t* width, int32_t* height, int32_t argument);
  HRESULT FormatCall(Call call, const void* bytes, size_t size, int32_t* width, int32_t* height,
                     int32_t argument);
  bool StretchThroughIntermediate(HDC dc, int x, int y, int width, int height, DWORD rop, HDC source);
  bool MakeDeferredSection(HDC dc);
  void EndDeferredSection();
  uint32_t DefaultFlags() const;
  void SetFormatFromBitCount();

  // Memory address or section offset; wide enough for either.
  uint64_t m_sourcePosition = 0;
  uint64_t m_sourceLength = 0;
  uint16_t m_resourceId = 0;
  HBITMAP m_bitmap = nullptr;
  HDC m_memoryDC = nullptr;
  void* m_pixels = nullptr;
  void* m_sectionBits = nullptr;
  DIBSECTION m_dib{};
  std::unique_ptr<RGBQUAD[]> m_palette;
  uint32_t m_paletteSize = 0;
  HGDIOBJ m_displaced = nullptr;
  std::unique_ptr<uint8_t[]> m_block;
  BITMAPINFO* m_info = nullptr;
  void* m_currentBits = nullptr;
  uint32_t m_flags = 0;
  DWORD m_sourceType = 0;
  uint32_t m_pixelFormat = 0;
  TCriticalSection m_bitmapLock;
};
