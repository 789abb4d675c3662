// An image file served as it is or converted on the fly into one of the server's image
// formats (see CImageConverter).
#pragma once

#include <memory>
#include <string>

#include "compat/com/com.h"
#include "idl/MediaFormat.h"
#include "server/FileReader.h"
#include "server/conversion/ConversionBudget.h"
#include "server/conversion/ConversionCache.h"
#include "server/conversion/WaitCancel.h"

class CImageConverter;

class CFileReaderImage : public CFileReader {
 public:
  // Inspects the source (the resolver's VT_BSTR path), decodes it when the requested form
  // needs a conversion, and prepares the bytes to serve, all before the first Read. Raises
  // E_POINTER for a null format, a _com_error when the format cannot be read, the
  // converter's HRESULT when the picture cannot be loaded or converted, and
  // HTTP_ERROR_NOT_ACCEPTABLE for the file itself under a MIME type that is not its own.
  // A wait for the conversion budget or for the same conversion under way ends with E_ABORT
  // once `waits` is cancelled.
  CFileReaderImage(const VARIANT& source, IMediaFormat* format,
                   std::shared_ptr<conversion::WaitCancel> waits = nullptr);
  ~CFileReaderImage() override;
  CFileReaderImage(const CFileReaderImage&) = delete;
  CFileReaderImage& operator=(const CFileReaderImage&) = delete;

  LONGLONG GetSize() override;
  void SetStartTime(LONG, LONG&, LONGLONG&) override { NotSupported(); }
  void SetEndTime(LONG, LONG&, LONGLONG&) override { NotSupported(); }
  void Seek(LONGLONG offset) override;
  void SetSpeed(double) override { NotSupported(); }
  // The end flag is set exactly when no byte came back.
  LONG Read(LONG count, BYTE* buffer, bool& end) override;

 private:
  // Converts, or takes the conversion a request just before made of the same file; the
  // converted bytes then replace the converter.
  void ConvertOnce(const VARIANT& source);

  std::shared_ptr<conversion::WaitCancel> waits_;
  std::u16string mimeType_;
  std::u16string profile_;
  std::unique_ptr<CImageConverter> converter_;
  conversion::ConvertedBytes converted_;
  size_t position_ = 0;
  conversion::ConversionBudget::Reservation held_;  // the converted bytes, unless they count themselves
};
