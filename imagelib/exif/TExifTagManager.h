// One Exif block: the payload of a JPEG APP1 marker. A tree of directories (the root's
// entries are the top-level directories in chain order: IFD0, IFD1, ...), a byte order and
// the bytes of the JPEG thumbnail.
//
// The payload is "Exif", 0, 0, a TIFF header (byte-order mark, 42, offset of IFD0) and the
// directories; every offset counts from the byte-order mark. The loader reads untrusted
// bytes: every read is checked against the payload, directories already read are not read
// again, and nesting is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/ExifInfo.h"
#include "imagelib/exif/TExifTagIFD.h"

class TImage;
namespace compat {
class ByteReader;
}

enum ExifTag : uint16_t {
  kExifImageWidth = 256,
  kExifImageLength = 257,
  kExifBitsPerSample = 258,
  kExifCompression = 259,
  kExifPhotometricInterpretation = 262,
  kExifImageDescription = 270,
  kExifMake = 271,
  kExifModel = 272,
  kExifStripOffsets = 273,
  kExifOrientation = 274,
  kExifSamplesPerPixel = 277,
  kExifRowsPerStrip = 278,
  kExifStripByteCounts = 279,
  kExifXResolution = 282,
  kExifYResolution = 283,
  kExifResolutionUnit = 296,
  kExifSoftware = 305,
  kExifDateTime = 306,
  kExifJpegInterchangeFormat = 513,
  kExifJpegInterchangeFormatLength = 514,
  kExifYCbCrPositioning = 531,
  kExifExposureTime = 33434,
  kExifFNumber = 33437,
  kExifIsoSpeedRatings = 34855,
  kExifVersion = 36864,
  kExifDateTimeOriginal = 36867,
  kExifDateTimeDigitized = 36868,
  kExifComponentsConfiguration = 37121,
  kExifShutterSpeedValue = 37377,
  kExifApertureValue = 37378,
  kExifExposureBiasValue = 37380,
  kExifMaxApertureValue = 37381,
  kExifLightSource = 37384,
  kExifFocalLength = 37386,
  kExifMakerNote = 37500,
  kExifUserComment = 37510,
  kExifFlashpixVersion = 40960,
  kExifColorSpace = 40961,
  kExifPixelXDimension = 40962,
  kExifPixelYDimension = 40963,
  kExifInteroperabilityIndex = 1,
  kExifInteroperabilityVersion = 2,
};

class TExifTagManager {
 public:
  enum ByteOrder : uint8_t { kIntel = 0, kMotorola = 1 };

  // Bounds of what the loader follows in one payload.
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxDirectories = 64;

  TExifTagManager();
  TExifTagManager(const TExifTagManager&) = delete;
  TExifTagManager& operator=(const TExifTagManager&) = delete;
  virtual ~TExifTagManager();

  // Empties the block, then reads an APP1 payload. False for a payload that is not Exif, a
  // bad byte-order mark, a number other than 42 or an IFD0 offset past the end. A
  // directory that cannot be read whole ends the chain there; what was read stays.
  bool Load(const void* payload, size_t length);
  // Writes the payload; gives the bytes written, 0 when there is no tree, no IFD1 or no
  // thumbnail, or when the stream took fewer bytes than it was given. Sorts every
  // directory and sets the thumbnail tags of IFD1, and these changes stay.
  uint32_t Store(TStream* stream);
  // The default block (below) in place of the tree; the thumbnail goes, the byte order
  // stays.
  bool Create();
  // A deep copy (the empty block for a block without tree).
  TExifTagManager* Clone() const;
  void Clear();

  TExifTagIFD* GetRoot() const { return m_root.get(); }
  TExifTagIFD* GetMainIFD() const;
  TExifTagIFD* GetThumbnailIFD() const;
  bool HasThumbnailIFD() const;
  // Among IFD0's own entries only.
  TExifTagIFD* GetExifIFD() const;
  TExifTagDataBase* FindTag(uint16_t tag, bool descend) const;

  // Compression 6, resolutions 72/1, unit 2, JPEGInterchangeFormat 0 and its length the
  // thumbnail's; nothing without a thumbnail.
  void SetThumbnailTags(TExifTagIFD* directory);

  bool SetByteOrder(int order);
  bool IsMotorola() const { return m_byteOrder == kMotorola; }

  // Copies the thumbnail bytes into the stream; false without a thumbnail.
  bool GetThumbnail(TStream* stream) const;
  TStreamMemory* GetThumbnailStream() const { return m_thumbnail.get(); }
  // Holds a copy of these bytes as the thumbnail; null or 0 bytes drop it.
  void SetThumbnailData(const void* bytes, uint32_t size);
  // A 160 x 120 JPEG of the image (fitted, centred on black) as the thumbnail, and IFD1
  // rid of the tags of an uncompressed one. Built with the JPEG encoder.
  bool SetThumbnail(TImage* image);

  // Writes the record's valid groups into IFD0 and the Exif directory; false without them.
  bool SetInfo(const ExifInfo& info);
  TWideString GetUserComment() const;
  TWideString GetFNumber() const;
  TWideString GetApertureText(uint16_t tag) const;
  TWideString GetExposureTime() const;

 private:
  struct LoadState;

  bool LoadIFD(LoadState& state, uint32_t start, TExifTagIFD* directory, uint32_t* next, int depth);
  static TExifTagDataBase* CreateTag(compat::ByteReader& reader, uint16_t tag, uint16_t type, uint32_t count,
                                     uint32_t valueField);
  void LoadThumbnail(compat::ByteReader& reader);
  bool WriteIFD(std::vector<uint8_t>& out, TExifTagIFD* directory, uint32_t offset, uint32_t next) const;

  std::unique_ptr<TExifTagIFD> m_root;
  uint8_t m_byteOrder = kIntel;
  std::unique_ptr<TStreamMemory> m_thumbnail;
};

// True when the payload starts "Exif", 0, 0 (what follows may still be damaged).
bool IsExifPayload(const void* payload, size_t length);

// The shutter-speed texts of the APEX indexes -5 ("30") to 12 ("1/4000"); empty outside.
TWideString ShutterSpeedText(int64_t index);
