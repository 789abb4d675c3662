/*
 * Picks the header reader by signature: the first bytes go into one small buffer, and the first
 * test that matches decides. That reader's answer is final, so a file it refuses is not tried as
 * another format.
 */
#include <cstring>

#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {

bool ReadImageHeader(ByteSource& source, ImageHeader* out) {
  uint8_t head[44] = {};
  // A shorter file is read only to its end; n then keeps the zero padding in head from counting as
  // signature bytes.
  const size_t n = static_cast<size_t>(source.Size() < sizeof head ? source.Size() : sizeof head);
  if (!source.Read(0, head, n)) return false;
  auto starts = [&](const void* sig, size_t len) { return n >= len && std::memcmp(head, sig, len) == 0; };

  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const uint8_t kJpeg[3] = {0xFF, 0xD8, 0xFF};
  static const uint8_t kTiffLittle[4] = {'I', 'I', 42, 0};
  static const uint8_t kTiffBig[4] = {'M', 'M', 0, 42};
  static const uint8_t kPlaceable[4] = {0xD7, 0xCD, 0xC6, 0x9A};
  static const uint8_t kEmf[4] = {1, 0, 0, 0};
  static const uint8_t kIcon[4] = {0, 0, 1, 0};

  if (starts("BM", 2)) return ReadBmpHeader(source, out);
  if (starts(kJpeg, 3)) return ReadJpegHeader(source, out);
  if (starts(kPng, 8)) return ReadPngHeader(source, out);
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ReadGifHeader(source, out);
  if (starts(kTiffLittle, 4) || starts(kTiffBig, 4)) return ReadTiffHeader(source, out);
  if (starts(kPlaceable, 4)) return ReadMetafileHeader(source, out);
  // Four bytes holding the number 1 are weak evidence, so the mark at bytes 40 to 43 must match
  // too.
  if (starts(kEmf, 4) && n >= 44 && std::memcmp(head + 40, " EMF", 4) == 0) return ReadMetafileHeader(source, out);
  if (starts(kIcon, 4)) return ReadIconHeader(source, out);
  return false;
}

}  // namespace compat::gdiplus
