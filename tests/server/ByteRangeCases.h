// The byte ranges a request may ask and what is answered, one table for both layers: the body
// plan on its own, and the whole server over a real request.
#pragma once

#include <cstdint>

namespace servertest {

// What a case is asked of: a 1,000-byte file served as it is; a 2,000-byte stream that takes
// byte ranges, with its size known or not; a 2,000-byte stream whose format takes none.
enum class RangeSource { kFile, kStream, kUnsizedStream, kNoRanges };

struct ByteRangeCase {
  RangeSource source;
  const char* range;
  const char* status;
  const char* contentRange;  // "" for none
  int64_t length;            // the answer's length; -1 for none
  int64_t first;             // the first byte of the body
  const char* ifRange = nullptr;  // an If-Range the server never gave as a validator
};

inline constexpr const char* kUnknownValidator = "\"abc\"";
inline constexpr const char* kUnknownDate = "Sat, 01 Jan 2000 00:00:00 GMT";

inline constexpr ByteRangeCase kByteRangeCases[] = {
    {RangeSource::kFile, "bytes=100-", "206", "bytes 100-999/1000", 900, 100},
    {RangeSource::kFile, "bytes=100-199", "206", "bytes 100-199/1000", 100, 100},
    {RangeSource::kFile, "bytes=0-0", "206", "bytes 0-0/1000", 1, 0},
    {RangeSource::kFile, "bytes=999-999", "206", "bytes 999-999/1000", 1, 999},
    // A last byte at or past the end is served up to the end.
    {RangeSource::kFile, "bytes=990-999", "206", "bytes 990-999/1000", 10, 990},
    {RangeSource::kFile, "bytes=990-1000", "206", "bytes 990-999/1000", 10, 990},
    {RangeSource::kFile, "bytes=0-5000000000", "206", "bytes 0-999/1000", 1000, 0},
    {RangeSource::kFile, "bytes=1000-", "416", "bytes */1000", -1, 0},
    {RangeSource::kFile, "bytes=1000-1200", "416", "bytes */1000", -1, 0},
    {RangeSource::kFile, "bytes=5-2", "400", "", -1, 0},
    // The last N bytes, or the whole body when N is at least its length.
    {RangeSource::kFile, "bytes=-500", "206", "bytes 500-999/1000", 500, 500},
    {RangeSource::kFile, "bytes=-1", "206", "bytes 999-999/1000", 1, 999},
    {RangeSource::kFile, "bytes=-1000", "206", "bytes 0-999/1000", 1000, 0},
    {RangeSource::kFile, "bytes=-5000", "206", "bytes 0-999/1000", 1000, 0},
    {RangeSource::kFile, "bytes=-0", "416", "bytes */1000", -1, 0},
    // The unit has no case; another unit is ignored, and so are several ranges.
    {RangeSource::kFile, "Bytes=0-9", "206", "bytes 0-9/1000", 10, 0},
    {RangeSource::kFile, "BYTES=-10", "206", "bytes 990-999/1000", 10, 990},
    {RangeSource::kFile, "items=0-1", "200", "", 1000, 0},
    {RangeSource::kFile, "bytes=0-1,10-20", "200", "", 1000, 0},
    {RangeSource::kFile, "bytes=0-1, -5", "200", "", 1000, 0},
    // Texts that are no range.
    {RangeSource::kFile, "bytes=0--5", "400", "", -1, 0},
    {RangeSource::kFile, "bytes=1-2=3", "400", "", -1, 0},
    {RangeSource::kFile, "bytes=0-5abc", "400", "", -1, 0},
    {RangeSource::kFile, "bytes=0-1,junk", "400", "", -1, 0},
    // If-Range names a validator the server never sent: the whole body.
    {RangeSource::kFile, "bytes=0-9", "200", "", 1000, 0, kUnknownValidator},
    {RangeSource::kFile, "bytes=-10", "200", "", 1000, 0, kUnknownDate},
    {RangeSource::kFile, "bytes=", "400", "", -1, 0},
    {RangeSource::kStream, "bytes=500-", "206", "bytes 500-1999/2000", 1500, 500},
    {RangeSource::kUnsizedStream, "bytes=500-599", "206", "bytes 500-599/*", 100, 500},
    {RangeSource::kUnsizedStream, "bytes=500-", "206", "bytes 500-*/*", -1, 500},
    // The largest last byte from the start: a length that does not fit is no length.
    {RangeSource::kUnsizedStream, "bytes=0-9223372036854775807", "206", "bytes 0-9223372036854775807/*", -1, 0},
    {RangeSource::kUnsizedStream, "bytes=1-9223372036854775807", "206", "bytes 1-9223372036854775807/*",
     9223372036854775807, 1},
    {RangeSource::kStream, "bytes=-500", "206", "bytes 1500-1999/2000", 500, 1500},
    {RangeSource::kStream, "bytes=2000-", "416", "bytes */2000", -1, 0},
    // A stream of unknown size: no end to count back from, and no length to tell.
    {RangeSource::kUnsizedStream, "bytes=-500", "200", "", -1, 0},
    {RangeSource::kUnsizedStream, "bytes=-0", "416", "", -1, 0},
    // What is ignored asks nothing of the format.
    {RangeSource::kNoRanges, "items=0-1", "200", "", 2000, 0},
    {RangeSource::kNoRanges, "bytes=0-1,3-4", "200", "", 2000, 0},
    {RangeSource::kNoRanges, "bytes=0-", "406", "", -1, 0, kUnknownValidator},
    {RangeSource::kNoRanges, "bytes=0-", "406", "", -1, 0},
};

}  // namespace servertest
