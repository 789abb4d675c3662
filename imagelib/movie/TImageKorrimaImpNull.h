// The adapter for a missing library, or one older than version 3: fixed results, and
// nothing ever opens.
#pragma once

#include "imagelib/movie/TImageKorrimaIF.h"

// Lets callers go through the same interface when there is no usable library, without testing for
// a null adapter. Calls that report a result code give kKorrimaNoObject, and sizes, counts and
// durations read as 0. The object holds no state, so its methods may be called in any order and
// Close undoes nothing.
class _TImageKorrimaImpNull final : public _TImageKorrimaIF {
 public:
  uint32_t GetVersion() override { return 0; }
  uint32_t Open(const char16_t*) override { return kKorrimaNoObject; }
  KorrimaMediaObject* GetMediaObject() override { return nullptr; }
  void CallOp0() override {}
  void Close() override {}
  int32_t GetState() override { return -1; }
  uint32_t GetValue5() override { return 0; }
  uint32_t GetDuration() override { return 0; }
  uint32_t GetValue7() override { return 0; }
  uint32_t GetValue8() override { return 0; }
  // The aspect is 1 to 1 rather than 0 to 0, so dividing one by the other still works.
  uint32_t GetAspectX() override { return 1; }
  uint32_t GetAspectY() override { return 1; }
  uint32_t GetFrameRateNumerator() override { return 0; }
  uint32_t GetFrameRateDenominator() override { return 0; }
  uint64_t GetTotalFrames() override { return 0; }
  uint32_t GetVideoKind() override { return 255; }
  uint32_t GetWidth() override { return 0; }
  uint32_t GetHeight() override { return 0; }
  uint32_t GetValue19() override { return 0; }
  bool GetFlag20() override { return false; }
  // The frame info, the buffer and the last parameter stay untouched; the returned code alone says
  // that nothing was read.
  uint32_t ReadFrame(uint32_t, uint32_t, KorrimaFrameInfo*, void*, uint32_t*) override { return kKorrimaNoObject; }
  uint32_t ReadFrame32(uint32_t, KorrimaFrameInfo*, void*, uint32_t*) override { return kKorrimaNoObject; }
  uint32_t SetOutputFormat(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return kKorrimaNoObject; }
  uint32_t SetSubParamA(uint32_t, uint32_t) override { return kKorrimaNoObject; }
  uint32_t SetSubParamB(uint32_t, uint32_t) override { return kKorrimaNoObject; }
};
