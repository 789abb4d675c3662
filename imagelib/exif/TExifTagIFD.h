// One Exif directory: an ordered list of owned entries (values and sub-directories). A
// top-level directory has the tag 0; a sub-directory the tag of its pointer entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagelib/exif/TExifTagData.h"

inline constexpr uint16_t kExifTagExifIFD = 34665;
inline constexpr uint16_t kExifTagGpsIFD = 34853;
inline constexpr uint16_t kExifTagInteropIFD = 40965;

class TExifTagIFD : public TExifTagDataBase {
 public:
  explicit TExifTagIFD(uint16_t tag = 0) : TExifTagDataBase(tag, 1) {}
  ~TExifTagIFD() override = default;

  uint16_t GetType() const override { return kExifTypeDirectory; }
  uint32_t GetElementSize() const override { return 4; }
  uint32_t GetSwapUnit() const override { return 4; }
  void* GetData() override;
  using TExifTagDataBase::GetData;
  uint32_t GetDataSize() const override { return 4; }
  TWideString ToString(uint32_t) const override { return TWideString(); }
  // Copies the tag and every entry; the data position is not copied.
  TExifTagDataBase* Clone() const override;

  int32_t GetCount() const { return static_cast<int32_t>(m_entries.size()); }
  TExifTagDataBase* GetAt(int32_t index) const;
  // Takes ownership. An entry with a non-zero tag replaces one with the same tag in its
  // place; otherwise it is appended. Gives the entry count - 1, or -1 for no entry.
  int32_t Add(TExifTagDataBase* entry);
  void RemoveAt(int32_t index);
  void Clear() { m_entries.clear(); }
  // Position of the entry with the same tag as `entry`, or -1.
  int32_t FindEntry(const TExifTagDataBase* entry) const;
  int32_t FindIndex(uint16_t tag) const;

  // Depth first: an entry with the tag is the answer, and with `descend` each
  // sub-directory is searched where it stands.
  TExifTagDataBase* Find(uint16_t tag, bool descend) const;
  bool Has(uint16_t tag, bool descend) const { return Find(tag, descend) != nullptr; }
  TExifTagIFD* FindDirectory(uint16_t tag, bool descend) const;

  // 0 (or the empty text) when the tag is missing or of another type; an index outside the
  // value throws std::out_of_range as TExifTagData::At does.
  uint8_t FindByte(uint16_t tag, bool descend, uint32_t index) const;
  TWideString FindAscii(uint16_t tag, bool descend) const;
  uint16_t FindShort(uint16_t tag, bool descend, uint32_t index) const;
  uint32_t FindLong(uint16_t tag, bool descend, uint32_t index) const;
  int32_t FindSLong(uint16_t tag, bool descend, uint32_t index) const;
  double FindRational(uint16_t tag, bool descend, uint32_t index) const;
  double FindSRational(uint16_t tag, bool descend, uint32_t index) const;

  void AddByte(uint16_t tag, uint8_t value);
  // length -1: the text's length + 1. The value is the first `length` bytes of the text,
  // zero-filled where the text is shorter.
  void AddAscii(uint16_t tag, const char* text, int32_t length = -1);
  void AddShort(uint16_t tag, uint16_t value);
  void AddLong(uint16_t tag, uint32_t value);
  void AddRational(uint16_t tag, uint32_t numerator, uint32_t denominator);
  void AddUndefined(uint16_t tag, const void* bytes, uint32_t length);
  void AddSLong(uint16_t tag, int32_t value);
  void AddSRational(uint16_t tag, int32_t numerator, int32_t denominator);

  // By tag number, ascending; entries of equal tags keep their order.
  void Sort();
  // 12 x entries + 6, plus each value over 4 bytes rounded up to even, plus (when asked)
  // the write size of every sub-directory with its own sub-directories.
  uint64_t GetWriteSize(bool withSubDirectories) const;

  // Where the directory starts in the payload being loaded, counted from the byte-order
  // mark; only the loader reads it.
  void SetDataPointer(uint32_t position) { m_position = position; }
  uint32_t GetDataPointer() const { return m_position; }

 private:
  std::vector<std::unique_ptr<TExifTagDataBase>> m_entries;
  uint32_t m_position = 0;
};

bool CompareTagNumber(const TExifTagDataBase* a, const TExifTagDataBase* b);
