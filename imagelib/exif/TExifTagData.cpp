/*
 * Turns decoded Exif values into display text, and holds the type-code table, the factory and the
 * byte-order helpers the directory code builds on. ToString picks its path at compile time from
 * the type tag: text types go through Text, rationals through Fraction, the rest through Decimal.
 * Raw TIFF type codes enter through ExifTypeElementSize and CreateExifTagData, which must agree on
 * the same eight codes.
 */
#include "imagelib/exif/TExifTagData.h"

#include <charconv>
#include <cstring>
#include <string>

#include "compat/base/utf.h"

namespace {

TWideString Decimal(int64_t v) {
  // An int64_t needs at most 20 characters with its sign, so the conversion cannot run out of room
  // and the final zero still fits.
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
  *r.ptr = 0;
  return TWideString(buffer);
}

TWideString Fraction(int64_t numerator, int64_t denominator) {
  // The parts are written as stored, without reducing: 72 and 1 give 72/1.
  char buffer[48];
  auto r = std::to_chars(buffer, buffer + 20, numerator);
  *r.ptr++ = '/';
  r = std::to_chars(r.ptr, buffer + sizeof(buffer) - 1, denominator);
  *r.ptr = 0;
  return TWideString(buffer);
}

// Bytes up to the first zero (or the whole value), read in the ANSI code page.
TWideString Text(const void* bytes, uint32_t count) {
  const char* s = static_cast<const char*>(bytes);
  // A value need not contain a zero: the four bytes 0220 are all kept, while R98 plus a zero gives
  // three characters.
  const void* zero = std::memchr(s, 0, count);
  size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - s) : count;
  return TWideString(compat::Utf8ToUtf16Lossy(std::string_view(s, n)).c_str());
}

}  // namespace

TWideString TExifTagDataBase::ToString(uint32_t) const { return TWideString(); }

template <typename TypeTag>
TWideString TExifTagData<TypeTag>::ToString(uint32_t index) const {
  if constexpr (kType == TExifTagTypeAscii::kType || kType == TExifTagTypeUndefined::kType) {
    return Text(m_values.get(), m_count);
  } else {
    // The spare zero element sits at index m_count, so that index must be refused too.
    if (index >= m_count) return TWideString();
    const Element& e = m_values[index];
    if constexpr (kType == TExifTagTypeRational::kType || kType == TExifTagTypeSRational::kType) {
      return Fraction(e.numerator, e.denominator);
    } else {
      return Decimal(e);
    }
  }
}

// The header declares these instantiations extern and ToString is defined only here, so a new type
// tag needs its line in both places.
template class TExifTagData<TExifTagTypeByte>;
template class TExifTagData<TExifTagTypeAscii>;
template class TExifTagData<TExifTagTypeShort>;
template class TExifTagData<TExifTagTypeLong>;
template class TExifTagData<TExifTagTypeRational>;
template class TExifTagData<TExifTagTypeUndefined>;
template class TExifTagData<TExifTagTypeSLong>;
template class TExifTagData<TExifTagTypeSRational>;

uint32_t ExifTypeElementSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 7: return 1;
    case 3: return 2;
    case 4: case 9: return 4;
    case 5: case 10: return 8;
    default: return 0;
  }
}

// The caller owns the result.
TExifTagDataBase* CreateExifTagData(uint16_t tag, uint16_t type, uint32_t count) {
  switch (type) {
    case TExifTagTypeByte::kType: return new TExifTagByte(tag, count);
    case TExifTagTypeAscii::kType: return new TExifTagAscii(tag, count);
    case TExifTagTypeShort::kType: return new TExifTagShort(tag, count);
    case TExifTagTypeLong::kType: return new TExifTagLong(tag, count);
    case TExifTagTypeRational::kType: return new TExifTagRational(tag, count);
    case TExifTagTypeUndefined::kType: return new TExifTagUndefined(tag, count);
    case TExifTagTypeSLong::kType: return new TExifTagSLong(tag, count);
    case TExifTagTypeSRational::kType: return new TExifTagSRational(tag, count);
    default: return nullptr;
  }
}

void SwapUnits(uint8_t* begin, uint8_t* end, uint32_t unit, bool motorola) {
  if (!motorola || unit < 2) return;
  // A rational swaps as two 4-byte units, so its numerator stays in front. A tail shorter than one
  // unit is left as it is.
  for (uint8_t* p = begin; end - p >= static_cast<ptrdiff_t>(unit); p += unit) std::reverse(p, p + unit);
}

// The cast drops the bits shifted above 16: 0x1234 gives 0x3412.
uint16_t SwapWord(uint16_t v, bool swap) { return swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v; }

uint32_t SwapDWord(uint32_t v, bool swap) { return swap ? __builtin_bswap32(v) : v; }
