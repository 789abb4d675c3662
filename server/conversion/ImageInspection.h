// The inspection work of each load mode of CImageConverter, as free functions over what that
// mode holds. The converter decides the mode once, at its edge, and hands its fields over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/gdiplus/gdiplus.h"
#include "compat/kernel/files.h"
#include "imagelib/core/ImageTypes.h"
#include "imagelib/core/TImage.h"

namespace conversion {

// What inspection answers of a loaded picture, whichever way it was loaded; a converter
// holding nothing of its mode gives these defaults.
struct PictureFacts {
  std::u16string_view mimeType;  // empty when none of the five
  int32_t width = -1, height = -1;
  int colorDepth = -1;
  bool alpha = false;  // the pixels carry an alpha channel, which the decode keeps
  ImageFormatId inspectedFormat = kImageFormatNone;  // the format the inspection read
  bool decodable = false;  // the decode a conversion needs would accept the picture
  bool turnedSidesSwap = false;  // a conversion serves it turned a quarter (Exif orientation)
};

// The header, the Exif orientation of a JPEG and the file's identity through one open;
// E_FAIL when the file cannot be opened or its header is no picture.
HRESULT InspectFile(const std::u16string& path, GpImage** image, int* orientation, FILE_IDENTITY* identity,
                    bool* identityKnown);
// The whole picture with the class of the format inspected (or the one the file's name
// picks), its header and pixels read from one mapping of the file.
HRESULT DecodeFile(const std::u16string& path, ImageFormatId inspected, TImage** image, FILE_IDENTITY* identity,
                   bool* identityKnown);
PictureFacts InspectedFacts(GpImage* image, int orientation);
PictureFacts DecodedFacts(TImage* image);
// The size of the file at the path, opened anew; -1 when it cannot be opened.
int64_t FileSizeAt(const std::u16string& path);

}  // namespace conversion
