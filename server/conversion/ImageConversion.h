// The conversion work of CImageConverter's load modes, as free functions over what each mode
// holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/base/types.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamFile.h"
#include "imagelib/core/TStreamMemory.h"

namespace conversion {

// The file itself, opened for serving; E_FAIL when it cannot be.
HRESULT OpenToServe(const std::u16string& path, TStreamFile* file);
// The decoded picture fitted into `fitted` and encoded in the MIME type's format.
HRESULT EncodeToServe(TImage* image, int32_t fittedWidth, int32_t fittedHeight, std::u16string_view mimeType,
                      TStreamMemory* out);

}  // namespace conversion
