// Frames of video files as 24-bit pictures at the video's display size, read through the
// outside media-object library. The adapter for the library's version is chosen when the
// object is made.
#pragma once

#include <cstdint>
#include <memory>

#include "imagelib/movie/TImageKorrimaIF.h"
#include "imagelib/movie/TImageMovie.h"

class TImageKorrima : public TImageMovie {
 public:
  TImageKorrima();
  ~TImageKorrima() override;

  void Clear() override;
  // Any buffer with a non-zero byte in its whole 32-bit words: the class claims whatever
  // the library may be able to open.
  bool IsSignature(const void* bytes, size_t size) override;
  ImageFormatId GetFormatId() override;
  TImage* CreateInstance() override;
  const char16_t* GetExtension(int index) override;
  // Only a plain file path reaches the library.
  HRESULT SetSource(const void* source, DWORD type, size_t a = 0, uint64_t b = 0) override;
  HRESULT Close() override;
  HRESULT GetInfo(int32_t* width, int32_t* height) override;
  // The frame at `argument` milliseconds.
  HRESULT Load(int32_t argument = 0) override;
  HRESULT LoadScaled(int32_t width, int32_t height) override;
  HRESULT LoadNextFrame() override;
  void SetOption(bool flag) override;
  bool GetOption() override;

  KorrimaMediaObject* GetMediaObject();
  // Both above 0 and within the decode limits, else nothing changes.
  void SetOutputSize(int32_t width, int32_t height);
  void SetOutputMode(int32_t mode);
  HRESULT CloseMedia();

  int32_t GetTotalFrames() const { return m_totalFrames; }
  int32_t GetCurrentFrame() const { return m_currentFrame; }
  double GetFrameRate() const { return m_frameRate; }
  int32_t GetVideoKind() const { return m_videoKind; }

 private:
  void CloseAndReset();
  // Gives the bitmap the display size at 24 bits; *recreated tells whether it was made anew.
  bool PrepareBitmap(bool* recreated);
  HRESULT ReadFrameInto(int64_t frame);

  int32_t m_totalFrames = 0;
  int32_t m_currentFrame = 0;
  double m_frameRate = 0.0;
  std::unique_ptr<_TImageKorrimaIF> m_adapter;
  bool m_option = true;
  int32_t m_videoKind = 255;
  int32_t m_outputMode = 2;
  int32_t m_displayWidth = 0;
  int32_t m_displayHeight = 0;
};

// Swaps the rows of the image in place, first with last.
void FlipRowsVertically(TImage* image);
