// GIF87a and GIF89a over giflib: the frames of a file composed onto one 8-bit canvas up
// to a requested time, with frame counts and durations as properties; any image written
// as a single-image GIF after its own median-cut colour reduction (GifPalette.h).
#pragma once

#include "imagelib/core/TImage.h"
#include "imagelib/formats/GifGlue.h"

class TImageGIF : public TImage {
 public:
  TImageGIF() = default;
  // The palette size the writer aims at, rounded up to a power of two from 2 to 256.
  explicit TImageGIF(int colourCount);
  ~TImageGIF() override = default;

  bool IsSignature(const void* bytes, size_t size) override;
  ImageFormatId GetFormatId() override { return kImageFormatGIF; }
  TImage* CreateInstance() override { return new TImageGIF; }
  const char16_t* GetExtension(int index) override;
  // TImage::Load with the start time of the frame shown.
  HRESULT LoadNextFrame() override;
  const char16_t* GetResourceType() override { return u"GIF"; }
  HRESULT ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void* reserved) override;
  // `argument` is the time in milliseconds whose frame is shown.
  HRESULT Decode(const void* bytes, size_t size, int32_t argument, void* reserved) override;
  HRESULT EncodeStream(TImage* image, TStream* stream) override;

  bool IsAnimated() const { return m_frameCount > 1; }
  int32_t GetFrameCount() const { return m_frameCount; }
  int32_t GetCurrentFrame() const { return m_currentFrame; }
  int32_t GetCurrentTime() const { return m_currentTime; }
  int32_t GetDuration() const { return m_duration; }

 private:
  int32_t m_colourCount = 256;
  GifMemoryInput m_input;
  int32_t m_currentTime = 0;
  int32_t m_duration = 0;
  int32_t m_currentFrame = 0;
  int32_t m_frameCount = 0;
};
