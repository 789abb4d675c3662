// A format mask carried with the format registry's functions (ImageFormatRegistry.h), and
// the token that lists one fresh object of every registered format class.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagelib/core/ImageFormatRegistry.h"

class TImageGeneratorSupportFormatToken {
 public:
  virtual ~TImageGeneratorSupportFormatToken();
};

class _TImageGeneratorSupportFormatTokenImpl final : public TImageGeneratorSupportFormatToken {
 public:
  // One new instance of each registered prototype, in registration order.
  _TImageGeneratorSupportFormatTokenImpl();
  int GetCount() const { return static_cast<int>(m_formats.size()); }
  TImage* GetFormat(int index) const;

 private:
  std::vector<std::unique_ptr<TImage>> m_formats;
};

class TImageGenerator {
 public:
  explicit TImageGenerator(uint32_t mask = kAllImageFormats) : m_mask(mask) {}

  void SetMask(uint32_t mask) { m_mask = mask; }
  uint32_t GetMask() const { return m_mask; }

  // The mask does not apply to an id.
  TImage* CreateById(uint32_t id) const;
  uint32_t DetectByData(const void* bytes, size_t size) const;
  const char16_t* GetExtensionByData(const void* bytes, size_t size) const;
  TImage* CreateByData(const void* bytes, size_t size) const;
  TImage* CreateForFileSection(const char16_t* path, uint64_t offset, uint32_t length) const;
  // File-section texts are allowed.
  uint32_t DetectByFileName(const char16_t* path) const;
  TImage* CreateForFile(const char16_t* path) const;
  TImage* CreateForLink(const char16_t* path) const;
  HRESULT LoadFile(const char16_t* path, TImage** image) const;
  uint32_t ProbeMovie(const char16_t* path) const;
  // A new token, owned by the caller.
  TImageGeneratorSupportFormatToken* GetSupportFormatToken() const;

 private:
  uint32_t m_mask;
};
