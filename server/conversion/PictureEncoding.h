// The last steps of a conversion: stretch the decoded picture to its fitted size and encode
// it into a stream.
#pragma once

#include "compat/base/types.h"
#include "server/conversion/ConversionRules.h"

class TImage;
class TStream;

namespace conversion {

// Composites the transparent pixels of a picture over white and makes them opaque; a
// picture without transparency, and every opaque pixel, stay as they are.
// - Alpha pixels: colours from the TIFF reader are taken as multiplied by their alpha
//   already (C + 255 - A), all others as not (C x A / 255 + 255 - A). A BMP whose fourth
//   bytes are all 0 is opaque.
// - Colour keys, as the PNG and GIF readers set them: the palette entries that "color_key"
//   and "color_key_table" make transparent, and the pixels of a 24-bit picture in the
//   "color_key_rgb" colour, are seen over white the same way; the keys that applied are
//   removed.
void CompositeOverWhite(TImage& picture);

// Encodes `picture` with `encoder` (which this call deletes) into `stream`. The picture is
// encoded as it is only when the fitted size is its own size; otherwise it is drawn with a
// HALFTONE stretch into a new 24-bit picture of the fitted size, which is encoded instead.
// Before the stretch, and before a JPEG encode of the picture as it is, its transparent
// pixels are composited over white in place.
// E_INVALIDARG for a missing picture, encoder or stream; E_FAIL when the stretch fails;
// otherwise the encoder's result.
HRESULT EncodeFitted(TImage* picture, FittedSize fitted, TImage* encoder, TStream* stream);

}  // namespace conversion
