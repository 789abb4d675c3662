/*
 * Implements a copy-on-write string: each handle points to a counted heap record that owns the
 * text block. Copying and assigning handles only moves counts, while every change of text goes
 * through Write, which first gives the handle a record of its own and then calls the record's
 * Assign or Append. Those take the record's lock and end in Store, which sizes the block, copies
 * and terminates. A handle without a record, as Detach leaves it, reads as empty and gets a new
 * record at its next write.
 */
#include "imagelib/platform/TWideString.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/base/platform.h"
#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "compat/version/resources.h"
#include "imagelib/platform/ResourceInstance.h"
#include "imagelib/platform/TSingleLock.h"

namespace {

// Static, so the pointer c_str gives for a handle without a record stays valid after the handle is
// gone.
constexpr char16_t kEmpty[] = u"";

// Characters the 32-bit length field can describe, with room for the terminator.
constexpr int64_t kMaxLength = 0x7FFFFF00;

// String resources are at most 65,535 characters long.
constexpr int kMaxResourceChars = 0x10000;

const char16_t* OrEmpty(const char16_t* s) { return s != nullptr ? s : kEmpty; }

// The bytes are read as UTF-8. Callers pass c_str() of the temporary straight on, which holds
// because the text is copied before the full expression ends.
std::u16string FromAnsi(const char* s) {
  if (s == nullptr) return {};
  return compat::Utf8ToUtf16Lossy(s);
}

}  // namespace

// ---- record ----

bool TWideString::string_data::Reserve(int64_t n) {
  if (n < 0 || n > kMaxLength) return false;
  // Rounds up to a multiple of 64 that is above n, so the terminator fits: 63 gives 64, but 64
  // gives 128.
  int64_t need = (n / 64 + 1) * 64;
  // Keeps a block that is large enough, unless it is over 128 characters and more than twice the
  // need: a block of 256 shrinks for a need of 64, one of 128 stays.
  if (text != nullptr && !(capacity < need || (need < capacity / 2 && capacity > 128))) return true;
  void* block = std::realloc(text, static_cast<size_t>(need) * sizeof(char16_t));
  // A failed realloc leaves the old block in place, so the text and capacity still match.
  if (block == nullptr) return false;
  text = static_cast<char16_t*>(block);
  capacity = static_cast<int32_t>(need);
  return true;
}

// Writes n characters of s at offset `at` and terminates. A source inside the record's own
// block is copied aside first, since Reserve may move or shrink the block.
void TWideString::string_data::Store(const char16_t* s, int64_t n, int32_t at) {
  std::u16string aside;
  if (text != nullptr && s >= text && s < text + capacity) {
    aside.assign(s, static_cast<size_t>(n));
    s = aside.data();
  }
  // When there is no room the write is dropped and the old text stays; the caller is not told.
  if (!Reserve(at + n)) return;
  std::memcpy(text + at, s, static_cast<size_t>(n) * sizeof(char16_t));
  length = static_cast<int32_t>(at + n);
  text[length] = 0;
}

void TWideString::string_data::Assign(const char16_t* s) {
  s = OrEmpty(s);
  // The local name hides the member, hence this->lock. The lock covers measuring the source as
  // well, which may lie in this very block.
  TSingleLock lock(this->lock);
  Store(s, static_cast<int64_t>(compat::WStrLen(s)), 0);
}

void TWideString::string_data::Append(const char16_t* s) {
  s = OrEmpty(s);
  TSingleLock lock(this->lock);
  // The offset is the current length, read under the lock, so the new text starts on the old
  // terminator.
  Store(s, static_cast<int64_t>(compat::WStrLen(s)), length);
}

// The copy starts with a count of 1, which belongs to the caller.
TWideString::string_data* TWideString::string_data::Clone() const {
  auto* copy = new string_data;
  copy->Assign(text);
  return copy;
}

LONG TWideString::string_data::AddRef() { return InterlockedIncrement(&refs); }

// The text is freed here by hand because it came from realloc. The count is returned from a local,
// since the record may be gone by then.
LONG TWideString::string_data::Release() {
  LONG left = InterlockedDecrement(&refs);
  if (left == 0) {
    std::free(text);
    delete this;
  }
  return left;
}

// ---- handle ----

namespace {

TWideString::string_data* NewRecord(const char16_t* s) {
  auto* data = new TWideString::string_data;
  data->Assign(s);
  return data;
}

}  // namespace

TWideString::TWideString() : m_data(NewRecord(kEmpty)) { m_cached = m_data->text; }

TWideString::TWideString(const char16_t* s) : m_data(NewRecord(OrEmpty(s))) { m_cached = m_data->text; }

TWideString::TWideString(const char* s) : m_data(NewRecord(FromAnsi(s).c_str())) { m_cached = m_data->text; }

TWideString::TWideString(const TWideString& other) : m_cached(other.m_cached), m_data(other.m_data) {
  if (m_data != nullptr) m_data->AddRef();
}

TWideString::TWideString(UINT id, const char16_t* fallback) : TWideString() { LoadString(id, fallback); }

TWideString::~TWideString() { Detach(); }

void TWideString::Detach() {
  if (m_data != nullptr) m_data->Release();
  m_data = nullptr;
  m_cached = nullptr;
}

void TWideString::MakeUnique() {
  if (m_data == nullptr || m_data->GetRefCount() == 1) return;
  // The copy is made before the old reference is given up, as that release may free the text being
  // copied.
  string_data* own = m_data->Clone();
  m_data->Release();
  m_data = own;
  m_cached = own->text;
}

TWideString& TWideString::Write(const char16_t* s, bool append) {
  s = OrEmpty(s);
  // With no old text, appending and assigning come to the same thing.
  if (m_data == nullptr) {
    m_data = NewRecord(s);
    m_cached = m_data->text;
    return *this;
  }
  // The text may live in the shared record that MakeUnique lets go of; keep it alive.
  string_data* shared = m_data->GetRefCount() != 1 ? m_data : nullptr;
  // Take two handles on one record, one of them appending part of its own text: the count goes
  // from 2 to 3 here, MakeUnique brings it to 2, the append reads the old text, and the last
  // Release leaves 1. With an unshared record, Store copies such a source aside instead.
  if (shared != nullptr) {
    shared->AddRef();
    MakeUnique();
  }
  if (append)
    m_data->Append(s);
  else
    m_data->Assign(s);
  if (shared != nullptr) shared->Release();
  return *this;
}

TWideString& TWideString::Assign(const char16_t* s) { return Write(s, false); }

TWideString& TWideString::Append(const char16_t* s) { return Write(s, true); }

TWideString& TWideString::operator=(const char* s) { return Assign(FromAnsi(s).c_str()); }

TWideString& TWideString::operator=(const TWideString& other) {
  // Covers self-assignment and two handles already on the same record, where the count must not
  // change.
  if (m_data == other.m_data) return *this;
  if (other.m_data != nullptr) other.m_data->AddRef();
  Detach();
  m_data = other.m_data;
  m_cached = other.m_cached;
  return *this;
}

TWideString& TWideString::operator+=(const char* s) { return Append(FromAnsi(s).c_str()); }

TWideString& TWideString::operator+=(const TWideString& s) {
  // Appending a string to itself reads the record it writes; Append copies such a source aside.
  return Append(s.c_str());
}

const char16_t* TWideString::c_str() const { return m_data != nullptr ? m_data->text : kEmpty; }

int32_t TWideString::GetLength() const { return m_data != nullptr ? m_data->length : 0; }

int TWideString::Compare(const char16_t* s) const { return compat::WStrCmp(c_str(), OrEmpty(s)); }

int TWideString::CompareNoCase(const char16_t* s) const { return compat::WStrCmpFold(c_str(), OrEmpty(s)); }

// The library's texts are compared in the "C" locale, where collation is the ordinal order.
int TWideString::Collate(const char16_t* s) const { return Compare(s); }

int TWideString::CollateNoCase(const char16_t* s) const { return CompareNoCase(s); }

// Stops at the terminator, so looking for character 0 gives -1.
int32_t TWideString::Find(char16_t c) const {
  const char16_t* t = c_str();
  for (int32_t i = 0; t[i] != 0; ++i)
    if (t[i] == c) return i;
  return -1;
}

// An empty or null text is found at 0, even in an empty string.
int32_t TWideString::Find(const char16_t* s) const {
  std::u16string_view hay(c_str(), static_cast<size_t>(GetLength()));
  size_t at = hay.find(OrEmpty(s));
  return at == std::u16string_view::npos ? -1 : static_cast<int32_t>(at);
}

int32_t TWideString::ReverseFind(char16_t c) const {
  const char16_t* t = c_str();
  for (int32_t i = GetLength() - 1; i >= 0; --i)
    if (t[i] == c) return i;
  return -1;
}

// A negative n gives the empty text; n at or above the length gives another handle on the same
// record. Otherwise the piece passes through a temporary, because the constructor needs a
// terminated text.
TWideString TWideString::Left(int32_t n) const {
  if (n < 0) n = 0;
  if (n >= GetLength()) return *this;
  return TWideString(std::u16string(c_str(), static_cast<size_t>(n)).c_str());
}

TWideString TWideString::Right(int32_t n) const {
  if (n < 0) n = 0;
  int32_t len = GetLength();
  if (n >= len) return *this;
  // The tail already ends in the terminator, so no temporary is needed: for length 5 and n 2 it
  // starts at 3, and n 0 points at the terminator itself.
  return TWideString(c_str() + (len - n));
}

int32_t TWideString::LoadString(UINT id, const char16_t* fallback) {
  // Grows the buffer by 256 characters until the text leaves at least 2 of them free, so
  // that a text that filled the buffer is known to be whole.
  HINSTANCE module = GetResourceInstance();
  std::u16string buffer;
  int loaded = 0;
  for (int size = 256;; size += 256) {
    buffer.assign(static_cast<size_t>(size), u'\0');
    loaded = LoadStringW(module, id, buffer.data(), size);
    if (loaded < 0) loaded = 0;
    // LoadStringW cuts to size - 1 characters, so 255 in a buffer of 256 may be a cut text and 512
    // is tried, while 254 is whole. The longest resource, 65,535, passes at 65,792; the second
    // test ends the loop in any case.
    if (size - loaded >= 2 || size > kMaxResourceChars) break;
  }
  buffer.resize(static_cast<size_t>(loaded));
  if (loaded != 0 || fallback == nullptr)
    Assign(buffer.c_str());
  else
    Assign(fallback);
  return GetLength();
}

TWideString operator+(const TWideString& a, const TWideString& b) {
  // r shares a's record until Append gives it its own, so a is unchanged.
  TWideString r(a);
  r.Append(b.c_str());
  return r;
}

TWideString operator+(const TWideString& a, const char16_t* b) {
  TWideString r(a);
  r.Append(b);
  return r;
}

TWideString operator+(const char16_t* a, const TWideString& b) {
  TWideString r(a);
  r.Append(b.c_str());
  return r;
}

bool operator<(const TWideString& a, const TWideString& b) { return a.Compare(b.c_str()) < 0; }
bool operator<(const TWideString& a, const char16_t* b) { return a.Compare(b) < 0; }
// The sides are swapped because Compare needs a handle on its left: a comes before b exactly when
// b compares above a.
bool operator<(const char16_t* a, const TWideString& b) { return b.Compare(a) > 0; }
bool operator==(const TWideString& a, const TWideString& b) { return a.Compare(b.c_str()) == 0; }
bool operator==(const TWideString& a, const char16_t* b) { return a.Compare(b) == 0; }
bool operator==(const char16_t* a, const TWideString& b) { return b.Compare(a) == 0; }

size_t WideStrLen(const char16_t* s) { return compat::WStrLen(s); }

// The count includes the terminator. dst needs room for all of it, and the two texts must not
// overlap.
char16_t* WideStrCpy(char16_t* dst, const char16_t* src) {
  std::memcpy(dst, src, (compat::WStrLen(src) + 1) * sizeof(char16_t));
  return dst;
}

// Overwrites dst's terminator, so dst must already be terminated and have room for both lengths
// plus one.
char16_t* WideStrCat(char16_t* dst, const char16_t* src) {
  WideStrCpy(dst + compat::WStrLen(dst), src);
  return dst;
}
