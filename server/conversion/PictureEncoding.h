// The last steps of a conversion: stretch the decoded picture to its fitted size and encode
// it into a stream.
#pragma once

#include "compat/base/types.h"
#include "server/conversion/ConversionRules.h"

class TImage;
class TStream;

namespace conversion {

// Encodes `picture` with `encoder` (which this call deletes) into `stream`. The picture is
// encoded as it is only when the fitted size is its own size; otherwise it is drawn with a
// HALFTONE stretch into a new 24-bit picture of the fitted size, which is encoded instead.
// E_INVALIDARG for a missing picture, encoder or stream; E_FAIL when the stretch fails;
// otherwise the encoder's result.
HRESULT EncodeFitted(TImage* picture, FittedSize fitted, TImage* encoder, TStream* stream);

}  // namespace conversion
