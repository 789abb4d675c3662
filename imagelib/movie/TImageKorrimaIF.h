// The adapter through which a movie-frame image drives one media object of the outside
// library without knowing the library's version. Codes are the library's 32-bit results:
// 0 success, kKorrimaNoObject when nothing is open or the version lacks the operation,
// anything else the library's own failure.
#pragma once

#include <cstdint>

#include "imagelib/movie/KorrimaMediaObject.h"

class _TImageKorrimaIF {
 public:
  _TImageKorrimaIF() = default;
  _TImageKorrimaIF(const _TImageKorrimaIF&) = delete;
  _TImageKorrimaIF& operator=(const _TImageKorrimaIF&) = delete;
  virtual ~_TImageKorrimaIF();

  // The library major version the class serves (0 for the null adapter).
  virtual uint32_t GetVersion() = 0;
  // Releases any open object first.
  virtual uint32_t Open(const char16_t* path) = 0;
  virtual KorrimaMediaObject* GetMediaObject() = 0;
  virtual void CallOp0() = 0;
  virtual void Close() = 0;
  virtual int32_t GetState() = 0;
  virtual uint32_t GetValue5() = 0;
  virtual uint32_t GetDuration() = 0;
  virtual uint32_t GetValue7() = 0;
  virtual uint32_t GetValue8() = 0;
  virtual uint32_t GetAspectX() = 0;
  virtual uint32_t GetAspectY() = 0;
  virtual uint32_t GetFrameRateNumerator() = 0;
  virtual uint32_t GetFrameRateDenominator() = 0;
  virtual uint64_t GetTotalFrames() = 0;
  virtual uint32_t GetVideoKind() = 0;
  virtual uint32_t GetWidth() = 0;
  virtual uint32_t GetHeight() = 0;
  virtual uint32_t GetValue19() = 0;
  virtual bool GetFlag20() = 0;
  // Fills `pixels` (`*size` bytes) with the frame as bottom-up 24-bit rows at the size the
  // last SetOutputFormat set.
  virtual uint32_t ReadFrame(uint32_t frameLow, uint32_t frameHigh, KorrimaFrameInfo* info, void* pixels,
                             uint32_t* size) = 0;
  virtual uint32_t ReadFrame32(uint32_t frame, KorrimaFrameInfo* info, void* pixels, uint32_t* size) = 0;
  // `reserved` is not used.
  virtual uint32_t SetOutputFormat(uint32_t width, uint32_t height, uint32_t mode, uint32_t flag,
                                   uint32_t reserved) = 0;
  virtual uint32_t SetSubParamA(uint32_t index, uint32_t value) = 0;
  virtual uint32_t SetSubParamB(uint32_t index, uint32_t value) = 0;
};
