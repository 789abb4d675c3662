// Entries of an Exif directory: one value of one of the eight TIFF types. Every value
// array holds count + 1 zeroed elements, so an Ascii value is always followed by a zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "imagelib/platform/TWideString.h"

// A sub-directory answers this type code; it is written with type 4 (Long).
inline constexpr uint16_t kExifTypeDirectory = 0x8004;

class TExifTagDataBase {
 public:
  TExifTagDataBase(uint16_t tag, uint32_t count) : m_tag(tag), m_count(count) {}
  TExifTagDataBase(const TExifTagDataBase&) = delete;
  TExifTagDataBase& operator=(const TExifTagDataBase&) = delete;
  virtual ~TExifTagDataBase() = default;

  virtual uint16_t GetType() const { return 0; }
  virtual uint32_t GetElementSize() const { return 0; }
  // Size of the units whose bytes are reversed in Motorola order.
  virtual uint32_t GetSwapUnit() const { return 0; }
  virtual void* GetData() { return nullptr; }
  const void* GetData() const { return const_cast<TExifTagDataBase*>(this)->GetData(); }
  // count x element size
  virtual uint32_t GetDataSize() const { return 0; }
  virtual void Reserved() {}
  // Element `index` as text; the text types give the whole value whatever the index.
  // An index outside the value gives the empty text.
  virtual TWideString ToString(uint32_t index) const;
  virtual TExifTagDataBase* Clone() const { return nullptr; }

  uint16_t GetTag() const { return m_tag; }
  uint32_t GetCount() const { return m_count; }
  bool IsDirectory() const { return GetType() == kExifTypeDirectory; }

 protected:
  uint16_t m_tag;
  uint32_t m_count;
};

struct ExifRational {
  uint32_t numerator;
  uint32_t denominator;
};
struct ExifSRational {
  int32_t numerator;
  int32_t denominator;
};

struct TExifTagTypeByte {
  using Element = uint8_t;
  static constexpr uint16_t kType = 1;
  static constexpr uint32_t kSwapUnit = 1;
};
struct TExifTagTypeAscii {
  using Element = char;
  static constexpr uint16_t kType = 2;
  static constexpr uint32_t kSwapUnit = 1;
};
struct TExifTagTypeShort {
  using Element = uint16_t;
  static constexpr uint16_t kType = 3;
  static constexpr uint32_t kSwapUnit = 2;
};
struct TExifTagTypeLong {
  using Element = uint32_t;
  static constexpr uint16_t kType = 4;
  static constexpr uint32_t kSwapUnit = 4;
};
struct TExifTagTypeRational {
  using Element = ExifRational;
  static constexpr uint16_t kType = 5;
  static constexpr uint32_t kSwapUnit = 4;
};
struct TExifTagTypeUndefined {
  using Element = uint8_t;
  static constexpr uint16_t kType = 7;
  static constexpr uint32_t kSwapUnit = 1;
};
struct TExifTagTypeSLong {
  using Element = int32_t;
  static constexpr uint16_t kType = 9;
  static constexpr uint32_t kSwapUnit = 4;
};
struct TExifTagTypeSRational {
  using Element = ExifSRational;
  static constexpr uint16_t kType = 10;
  static constexpr uint32_t kSwapUnit = 4;
};

template <typename TypeTag>
class TExifTagData : public TExifTagDataBase {
 public:
  using Element = typename TypeTag::Element;
  static constexpr uint16_t kType = TypeTag::kType;

  // A value array whose size does not fit 32 bits throws std::bad_alloc.
  TExifTagData(uint16_t tag, uint32_t count) : TExifTagDataBase(tag, count) {
    const uint64_t bytes = (static_cast<uint64_t>(count) + 1) * sizeof(Element);
    if (bytes > UINT32_MAX) throw std::bad_alloc();
    m_values.reset(new Element[static_cast<size_t>(count) + 1]());
  }
  TExifTagData(const TExifTagData& other) : TExifTagData(other.m_tag, other.m_count) {
    std::copy(other.m_values.get(), other.m_values.get() + m_count + 1, m_values.get());
  }

  uint16_t GetType() const override { return kType; }
  uint32_t GetElementSize() const override { return sizeof(Element); }
  uint32_t GetSwapUnit() const override { return TypeTag::kSwapUnit; }
  void* GetData() override { return m_values.get(); }
  using TExifTagDataBase::GetData;
  uint32_t GetDataSize() const override { return m_count * static_cast<uint32_t>(sizeof(Element)); }
  TWideString ToString(uint32_t index) const override;
  TExifTagDataBase* Clone() const override { return new TExifTagData(*this); }

  Element At(uint32_t index) const {
    if (index >= m_count) throw std::out_of_range("invalid range");
    return m_values[index];
  }
  void SetAt(const Element& value, uint32_t index) {
    if (index >= m_count) throw std::out_of_range("invalid range");
    m_values[index] = value;
  }

 private:
  std::unique_ptr<Element[]> m_values;
};

using TExifTagByte = TExifTagData<TExifTagTypeByte>;
using TExifTagAscii = TExifTagData<TExifTagTypeAscii>;
using TExifTagShort = TExifTagData<TExifTagTypeShort>;
using TExifTagLong = TExifTagData<TExifTagTypeLong>;
using TExifTagRational = TExifTagData<TExifTagTypeRational>;
using TExifTagUndefined = TExifTagData<TExifTagTypeUndefined>;
using TExifTagSLong = TExifTagData<TExifTagTypeSLong>;
using TExifTagSRational = TExifTagData<TExifTagTypeSRational>;

extern template class TExifTagData<TExifTagTypeByte>;
extern template class TExifTagData<TExifTagTypeAscii>;
extern template class TExifTagData<TExifTagTypeShort>;
extern template class TExifTagData<TExifTagTypeLong>;
extern template class TExifTagData<TExifTagTypeRational>;
extern template class TExifTagData<TExifTagTypeUndefined>;
extern template class TExifTagData<TExifTagTypeSLong>;
extern template class TExifTagData<TExifTagTypeSRational>;

// Bytes per element of a TIFF type code; 0 for a code outside the eight.
uint32_t ExifTypeElementSize(uint16_t type);
// A new zeroed entry of the given TIFF type code, or null for a code outside the eight.
TExifTagDataBase* CreateExifTagData(uint16_t tag, uint16_t type, uint32_t count);

// The entry as the typed class, or null when it is of another type.
template <typename T>
T* ExifTagAs(TExifTagDataBase* entry) {
  return entry && entry->GetType() == T::kType ? static_cast<T*>(entry) : nullptr;
}
template <typename T>
const T* ExifTagAs(const TExifTagDataBase* entry) {
  return entry && entry->GetType() == T::kType ? static_cast<const T*>(entry) : nullptr;
}

// Reverses the bytes of each `unit`-byte unit in [begin, end) when `motorola` is set.
void SwapUnits(uint8_t* begin, uint8_t* end, uint32_t unit, bool motorola);
uint16_t SwapWord(uint16_t v, bool swap);
uint32_t SwapDWord(uint32_t v, bool swap);
