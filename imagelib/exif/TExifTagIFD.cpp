/*
 * Keeps the entries of one directory, looks them up by tag, and predicts how many bytes the
 * directory takes when written. The typed getters all go through Find and then check the entry's
 * type; the typed adders build an entry and pass it to Add, which owns it from then on. Pointers
 * handed out by GetAt and Find stay owned by the directory and die when their entry is replaced,
 * removed or cleared.
 */
#include "imagelib/exif/TExifTagIFD.h"

#include <algorithm>
#include <cstring>

namespace {

template <typename T>
const T* FindTyped(const TExifTagIFD& dir, uint16_t tag, bool descend) {
  return ExifTagAs<T>(dir.Find(tag, descend));
}

// The first entry Find meets decides: if it has another type the result is zero, even when a later
// sub-directory holds the tag with the wanted type.
template <typename T>
typename T::Element ElementOrZero(const TExifTagIFD& dir, uint16_t tag, bool descend, uint32_t index) {
  const T* entry = FindTyped<T>(dir, tag, descend);
  return entry ? entry->At(index) : typename T::Element{};
}

// numerator / denominator in floating point (a zero denominator gives its quotient).
template <typename T>
double Quotient(const TExifTagIFD& dir, uint16_t tag, bool descend, uint32_t index) {
  const T* entry = FindTyped<T>(dir, tag, descend);
  if (entry == nullptr) return 0;
  const auto r = entry->At(index);
  // Dividing as double avoids the integer division by zero; 1/0 gives infinity and 0/0 gives NaN.
  return static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
}

// A value of one element.
template <typename T>
void AddOne(TExifTagIFD& dir, uint16_t tag, const typename T::Element& value) {
  // The unique_ptr frees the entry if SetAt throws; release comes last, when Add takes over.
  auto e = std::make_unique<T>(tag, 1);
  e->SetAt(value, 0);
  dir.Add(e.release());
}

}  // namespace

bool CompareTagNumber(const TExifTagDataBase* a, const TExifTagDataBase* b) { return a->GetTag() < b->GetTag(); }

void* TExifTagIFD::GetData() {
  // One variable serves all directories. It backs the 4 bytes that GetDataSize reports and holds
  // no directory content.
  static uint32_t constant = 0;
  return &constant;
}

TExifTagDataBase* TExifTagIFD::Clone() const {
  auto copy = std::make_unique<TExifTagIFD>(m_tag);
  // With the room reserved, emplace_back cannot fail on growth and lose the raw pointer that Clone
  // returned.
  copy->m_entries.reserve(m_entries.size());
  for (const auto& e : m_entries) copy->m_entries.emplace_back(e->Clone());
  return copy.release();
}

TExifTagDataBase* TExifTagIFD::GetAt(int32_t index) const {
  // GetCount here is the number of entries, hiding the base class method that returns m_count.
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_entries[static_cast<size_t>(index)].get();
}

int32_t TExifTagIFD::Add(TExifTagDataBase* entry) {
  if (entry == nullptr) return -1;
  // Ownership is taken before anything can throw, so a failing push_back frees the entry. The
  // entry must not already belong to a directory.
  std::unique_ptr<TExifTagDataBase> owned(entry);
  // Tag 0 skips the search, which lets several top-level directories, all with tag 0, stand side
  // by side under one root.
  int32_t at = entry->GetTag() != 0 ? FindEntry(entry) : -1;
  if (at >= 0) {
    m_entries[static_cast<size_t>(at)] = std::move(owned);
  } else {
    m_entries.push_back(std::move(owned));
  }
  // After a replacement this is still the last index, not the place of the new entry.
  return GetCount() - 1;
}

void TExifTagIFD::RemoveAt(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  // Destroys the entry and moves the later ones down by one index.
  m_entries.erase(m_entries.begin() + index);
}

int32_t TExifTagIFD::FindEntry(const TExifTagDataBase* entry) const {
  return entry ? FindIndex(entry->GetTag()) : -1;
}

int32_t TExifTagIFD::FindIndex(uint16_t tag) const {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i]->GetTag() == tag) return static_cast<int32_t>(i);
  }
  return -1;
}

TExifTagDataBase* TExifTagIFD::Find(uint16_t tag, bool descend) const {
  for (const auto& e : m_entries) {
    if (e->GetTag() == tag) return e.get();
    // A sub-directory's own tag is tested before its contents, so looking for a pointer tag
    // returns the directory itself.
    if (descend && e->IsDirectory()) {
      if (TExifTagDataBase* found = static_cast<const TExifTagIFD*>(e.get())->Find(tag, true)) return found;
    }
  }
  return nullptr;
}

TExifTagIFD* TExifTagIFD::FindDirectory(uint16_t tag, bool descend) const {
  TExifTagDataBase* e = Find(tag, descend);
  // An ordinary value stored under the tag gives null, which keeps the cast valid.
  return e && e->IsDirectory() ? static_cast<TExifTagIFD*>(e) : nullptr;
}

uint8_t TExifTagIFD::FindByte(uint16_t tag, bool descend, uint32_t index) const {
  return ElementOrZero<TExifTagByte>(*this, tag, descend, index);
}

TWideString TExifTagIFD::FindAscii(uint16_t tag, bool descend) const {
  const TExifTagAscii* entry = FindTyped<TExifTagAscii>(*this, tag, descend);
  return entry ? entry->ToString(0) : TWideString();
}

uint16_t TExifTagIFD::FindShort(uint16_t tag, bool descend, uint32_t index) const {
  return ElementOrZero<TExifTagShort>(*this, tag, descend, index);
}

uint32_t TExifTagIFD::FindLong(uint16_t tag, bool descend, uint32_t index) const {
  return ElementOrZero<TExifTagLong>(*this, tag, descend, index);
}

int32_t TExifTagIFD::FindSLong(uint16_t tag, bool descend, uint32_t index) const {
  return ElementOrZero<TExifTagSLong>(*this, tag, descend, index);
}

double TExifTagIFD::FindRational(uint16_t tag, bool descend, uint32_t index) const {
  return Quotient<TExifTagRational>(*this, tag, descend, index);
}

double TExifTagIFD::FindSRational(uint16_t tag, bool descend, uint32_t index) const {
  return Quotient<TExifTagSRational>(*this, tag, descend, index);
}

void TExifTagIFD::AddByte(uint16_t tag, uint8_t value) { AddOne<TExifTagByte>(*this, tag, value); }

void TExifTagIFD::AddAscii(uint16_t tag, const char* text, int32_t length) {
  if (text == nullptr) text = "";
  size_t textLength = std::strlen(text);
  // The default length counts the terminating zero: R98 gives 4. An explicit length is used as
  // given, so 3 would store the text without its zero.
  uint32_t count = length < 0 ? static_cast<uint32_t>(textLength + 1) : static_cast<uint32_t>(length);
  auto e = std::make_unique<TExifTagAscii>(tag, count);
  // The smaller of the two lengths bounds the copy on both sides; what remains of the value is
  // already zero from the constructor.
  std::memcpy(e->GetData(), text, std::min<size_t>(textLength, count));
  Add(e.release());
}

void TExifTagIFD::AddShort(uint16_t tag, uint16_t value) { AddOne<TExifTagShort>(*this, tag, value); }

void TExifTagIFD::AddLong(uint16_t tag, uint32_t value) { AddOne<TExifTagLong>(*this, tag, value); }

void TExifTagIFD::AddRational(uint16_t tag, uint32_t numerator, uint32_t denominator) { AddOne<TExifTagRational>(*this, tag, {numerator, denominator}); }

void TExifTagIFD::AddUndefined(uint16_t tag, const void* bytes, uint32_t length) {
  auto e = std::make_unique<TExifTagUndefined>(tag, length);
  // Null bytes with a length leave a zeroed value of that length.
  if (bytes != nullptr && length > 0) std::memcpy(e->GetData(), bytes, length);
  Add(e.release());
}

void TExifTagIFD::AddSLong(uint16_t tag, int32_t value) { AddOne<TExifTagSLong>(*this, tag, value); }

void TExifTagIFD::AddSRational(uint16_t tag, int32_t numerator, int32_t denominator) { AddOne<TExifTagSRational>(*this, tag, {numerator, denominator}); }

void TExifTagIFD::Sort() {
  // Sorting moves the owning pointers only, so entry pointers held elsewhere remain valid while
  // indices change.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const auto& a, const auto& b) { return CompareTagNumber(a.get(), b.get()); });
}

// WriteIFD places values and sub-directories by this number, so both must follow the same layout.
// The 6 is the 2-byte entry count plus the 4-byte next offset. A Short and a 20-byte Ascii give 12
// x 2 + 6 + 20 = 50.
uint64_t TExifTagIFD::GetWriteSize(bool withSubDirectories) const {
  uint64_t size = 12 * static_cast<uint64_t>(m_entries.size()) + 6;
  for (const auto& e : m_entries) {
    if (e->IsDirectory()) {
      // A sub-directory's pointer fits its 12-byte entry, so without the flag it adds nothing
      // more.
      if (withSubDirectories) size += static_cast<const TExifTagIFD*>(e.get())->GetWriteSize(true);
      continue;
    }
    uint64_t s = e->GetDataSize();
    // Up to 4 bytes sit inside the entry itself; 5 bytes take 6 outside it.
    if (s > 4) size += (s + 1) & ~uint64_t{1};
  }
  return size;
}
