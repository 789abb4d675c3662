// The samples of a 16-bit PCM WAV file as big-endian LPCM, with byte and time positions.
// One stream serves one request; it is not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "host/transcode/WavFormat.h"

namespace haulhost {

class LpcmStream {
 public:
  ~LpcmStream();
  LpcmStream(const LpcmStream&) = delete;
  LpcmStream& operator=(const LpcmStream&) = delete;

  // Nothing when the file cannot be read or is not 16-bit PCM WAV.
  static std::unique_ptr<LpcmStream> Open(const std::u16string& path);
  // The header alone, for telling what a file offers.
  static std::optional<WavInfo> Inspect(const std::u16string& path);

  const WavInfo& info() const { return info_; }
  int64_t Size() const { return static_cast<int64_t>(info_.dataSize); }
  int32_t DurationMs() const;

  HRESULT Seek(int64_t offset);
  // Moves to the frame at that time; gives the time of that frame and its byte position. A
  // time whose frame is at or past the end is refused.
  HRESULT SetStartTime(int32_t ms, int32_t* actualMs, int64_t* position);
  // Ends the stream at that time; gives the end time and the last byte before it. An end at
  // or before the start's frame is refused.
  HRESULT SetEndTime(int32_t ms, int32_t* actualMs, int64_t* lastByte);
  // Up to count bytes from the position; end is set once the end is reached.
  HRESULT Read(size_t count, std::vector<uint8_t>* bytes, bool* end);

 private:
  LpcmStream(HANDLE file, const WavInfo& info) : file_(file), info_(info), limit_(info.dataSize) {}
  int64_t FrameAt(int32_t ms) const;
  int32_t TimeOf(uint64_t position) const;

  HANDLE file_;
  WavInfo info_;
  uint64_t position_ = 0;
  uint64_t limit_;
};

}  // namespace haulhost
