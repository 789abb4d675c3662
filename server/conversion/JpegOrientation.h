// The Exif orientation of a JPEG file, read from its first segments only, so that a
// picture's turned size is known without decoding it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace conversion {

// 1 to 8 as stored; 1 (as stored) for a file that is not a JPEG, carries no orientation
// before its first scan, or cannot be read.
int ReadJpegOrientation(const char16_t* path);
// The same through a file open for reading (its file pointer moves).
int ReadJpegOrientationFrom(void* file);

// The same over bytes already in memory; reads none beyond `size`.
int ParseJpegOrientation(const uint8_t* bytes, size_t size);

// Orientations 5 to 8 turn the picture a quarter: its width and height change places.
inline bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace conversion
