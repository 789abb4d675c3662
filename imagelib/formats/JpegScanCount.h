// Counting a JPEG's scans from its markers alone, so that a file whose progressive passes
// would cost more than it is worth is refused before the codec spends time on it.
#pragma once

#include <cstddef>
#include <cstdint>

struct JpegScanCount {
  uint32_t scans = 0;        // SOS markers met before the end-of-image marker or the data's end
  bool progressive = false;  // an SOF2 or SOF10 frame
};

// Walks the segments and skips each scan's entropy-coded bytes by looking for the next
// marker; nothing is decoded. Counting stops one past `stopAfter` scans, and at the first
// scan of a sequential frame (only progressive scans pass over the whole picture again).
JpegScanCount CountJpegScans(const uint8_t* data, size_t size, uint32_t stopAfter);

// Each scan of a progressive file makes the codec pass over the whole picture again, so the
// work grows with pixels x scans. The bound allows a picture at the decode limit 20 scans,
// twice what a progressive encoder usually writes; smaller pictures may have more, up to the
// scan limit (kMaxJpegScans, JpegGlue.h).
inline constexpr uint64_t kMaxJpegScanPixels = 120'000'000ull * 20;

// False when the file has more scans than kMaxJpegScans, or more pixels x scans than
// kMaxJpegScanPixels.
bool IsJpegScanWorkAllowed(const void* data, size_t size, uint64_t width, uint64_t height);
