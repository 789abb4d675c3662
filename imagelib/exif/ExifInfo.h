// The size-versioned record with which a writer fills a new Exif block. Its first field
// says how many groups are valid: 544 (names, pixel size, date), 844 (orientation,
// software, both further dates) or 1868 bytes (description, comment). Texts are
// zero-terminated in the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>

struct ExifInfo {
  uint32_t size;
  char make[256];
  char model[256];
  int32_t pixelX;
  int32_t pixelY;
  char dateTime[20];
  uint16_t orientation;
  char dateTimeOriginal[20];
  char dateTimeDigitized[20];
  char software[256];
  char imageDescription[512];
  char userComment[512];
};

inline constexpr uint32_t kExifInfoSize1 = 544;
inline constexpr uint32_t kExifInfoSize2 = 844;
inline constexpr uint32_t kExifInfoSize3 = 1868;
static_assert(offsetof(ExifInfo, orientation) == kExifInfoSize1);
static_assert(offsetof(ExifInfo, imageDescription) <= kExifInfoSize2);
static_assert(sizeof(ExifInfo) == kExifInfoSize3);

// Copies `text` (UTF-16) into a field of `fieldSize` bytes in the ANSI code page, cut at a
// character boundary so that the zero always fits.
void SetExifInfoText(char* field, size_t fieldSize, const char16_t* text);
template <size_t N>
void SetExifInfoText(char (&field)[N], const char16_t* text) {
  SetExifInfoText(field, N, text);
}
