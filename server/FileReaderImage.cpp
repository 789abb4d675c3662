#include "server/FileReaderImage.h"

#include <new>

#include "server/OutsideObjects.h"
#include "server/conversion/ImageConverter.h"

namespace {

void Raise(HRESULT hr) {
  if (FAILED(hr)) throw hr;
}

}  // namespace

CFileReaderImage::CFileReaderImage(const VARIANT& source, IMediaFormat* format) {
  if (!format) throw static_cast<HRESULT>(E_POINTER);
  mimeType_ = GetText(format, &IMediaFormat::get_MimeType);
  profile_ = GetText(format, &IMediaFormat::get_ProfileName);
  converter_.reset(new (std::nothrow) CImageConverter);
  if (!converter_) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  Raise(converter_->Load(source, CImageConverter::LoadModeInspected));
  if (converter_->NeedsConversion(mimeType_, profile_)) {
    Raise(converter_->Load(source, CImageConverter::LoadModeDecoded));
  }
  Raise(converter_->Convert(mimeType_, profile_));
}

CFileReaderImage::~CFileReaderImage() = default;

LONGLONG CFileReaderImage::GetSize() { return converter_->GetSize(); }

void CFileReaderImage::Seek(LONGLONG offset) { converter_->Seek(offset); }

LONG CFileReaderImage::Read(LONG count, BYTE* buffer, bool& end) {
  end = false;
  CheckReadArguments(count, buffer);
  const int32_t read = converter_->Read(buffer, count);
  if (read <= 0) {
    end = true;
    return 0;
  }
  return read;
}
