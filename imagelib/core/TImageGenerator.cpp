/*
 * Passes each request on to the format registry's free functions, adding the stored mask to those
 * that take one, so a caller states once which formats may be considered. The support token stands
 * apart from the mask: it asks the registered prototypes for new objects and owns what they
 * return.
 */
#include "imagelib/core/TImageGenerator.h"

#include "imagelib/core/TImage.h"

TImageGeneratorSupportFormatToken::~TImageGeneratorSupportFormatToken() = default;

_TImageGeneratorSupportFormatTokenImpl::_TImageGeneratorSupportFormatTokenImpl() {
  // A prototype that returns null is passed over, so an index counts the objects made and need not
  // match a position in the registry.
  for (TImage* prototype : GetImageFormatRegistry())
    if (TImage* made = prototype->CreateInstance()) m_formats.emplace_back(made);
}

TImage* _TImageGeneratorSupportFormatTokenImpl::GetFormat(int index) const {
  // The token keeps ownership, so the pointer dies with it.
  return index >= 0 && index < GetCount() ? m_formats[index].get() : nullptr;
}

TImage* TImageGenerator::CreateById(uint32_t id) const { return CreateImageById(id); }

uint32_t TImageGenerator::DetectByData(const void* bytes, size_t size) const {
  return DetectFormatByData(bytes, size, m_mask);
}

const char16_t* TImageGenerator::GetExtensionByData(const void* bytes, size_t size) const {
  // Without the leading :: the name would find this two-argument member instead of the registry's
  // function.
  return ::GetExtensionByData(bytes, size, m_mask);
}

TImage* TImageGenerator::CreateByData(const void* bytes, size_t size) const {
  return CreateImageByData(bytes, size, m_mask);
}

TImage* TImageGenerator::CreateForFileSection(const char16_t* path, uint64_t offset, uint32_t length) const {
  return CreateImageForFileSection(path, offset, length, m_mask);
}

uint32_t TImageGenerator::DetectByFileName(const char16_t* path) const {
  return DetectFormatByFileName(path, m_mask, true);
}

TImage* TImageGenerator::CreateForFile(const char16_t* path) const { return CreateImageForFile(path, m_mask); }

TImage* TImageGenerator::CreateForLink(const char16_t* path) const { return CreateImageForLink(path, m_mask); }

HRESULT TImageGenerator::LoadFile(const char16_t* path, TImage** image) const {
  return LoadImageFile(path, image, m_mask);
}

uint32_t TImageGenerator::ProbeMovie(const char16_t* path) const { return ProbeMovieFile(path, m_mask); }

TImageGeneratorSupportFormatToken* TImageGenerator::GetSupportFormatToken() const {
  return new _TImageGeneratorSupportFormatTokenImpl;
}
