/*
 * Keeps a malloc'ed, null-terminated UTF-16 text with its length, and a narrow copy made on
 * request. Constructors and assignments go through Assign, which swaps in a fresh copy, while
 * Append grows the buffer in place. Both leave the string as it was when memory runs out or the
 * text is too long.
 */
#include "imagelib/platform/TPlainWideString.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "imagelib/platform/TWideString.h"

namespace {

// Uses malloc because Append later grows this block with realloc and the destructor frees it.
char16_t* CopyText(const char16_t* s, size_t n) {
  auto* t = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (t == nullptr) return nullptr;
  std::memcpy(t, s, n * sizeof(char16_t));
  t[n] = 0;
  return t;
}

}  // namespace

TPlainWideString::TPlainWideString() { Assign(u""); }

TPlainWideString::TPlainWideString(const char16_t* s) { Assign(s != nullptr ? s : u""); }

TPlainWideString::TPlainWideString(const char* s) {
  // The bytes are read as UTF-8. The converted temporary lives until the end of the statement,
  // long enough for Assign to copy it.
  Assign(s != nullptr ? compat::Utf8ToUtf16Lossy(s).c_str() : u"");
}

TPlainWideString::TPlainWideString(const TPlainWideString& other) { Assign(other.c_str()); }

TPlainWideString::TPlainWideString(UINT id, const char16_t* fallback) {
  Assign(u"");
  LoadString(id, fallback);
}

TPlainWideString::~TPlainWideString() {
  std::free(m_ansi);
  std::free(m_text);
}

// The new text is complete before any member changes, so a failure loses nothing. A pointer
// obtained earlier from c_str or ToAnsi is dead after a successful call.
TPlainWideString& TPlainWideString::Assign(const char16_t* s) {
  if (s == nullptr || s == m_text) return *this;
  size_t n = compat::WStrLen(s);
  if (n > 0x7FFFFF00) return *this;
  char16_t* t = CopyText(s, n);  // copied before the old text goes: s may point into it
  if (t == nullptr) return *this;
  std::free(m_ansi);
  m_ansi = nullptr;
  std::free(m_text);
  m_text = t;
  m_length = static_cast<int32_t>(n);
  return *this;
}

TPlainWideString& TPlainWideString::Append(const char16_t* s) {
  if (s == nullptr) return *this;
  size_t added = compat::WStrLen(s);
  // Summed in 64 bits, since two lengths that each fit in 32 bits could overflow there.
  if (static_cast<int64_t>(m_length) + static_cast<int64_t>(added) > 0x7FFFFF00) return *this;
  std::u16string aside(s, added);  // s may point into the text that is reallocated
  // A failed realloc leaves the old block valid, so m_text is replaced only after the null check.
  auto* t = static_cast<char16_t*>(std::realloc(m_text, (m_length + added + 1) * sizeof(char16_t)));
  if (t == nullptr) return *this;
  std::memcpy(t + m_length, aside.data(), added * sizeof(char16_t));
  m_text = t;
  m_length += static_cast<int32_t>(added);
  m_text[m_length] = 0;
  return *this;
}

TPlainWideString& TPlainWideString::operator=(const char* s) {
  return Assign(s != nullptr ? compat::Utf8ToUtf16Lossy(s).c_str() : u"");
}

int TPlainWideString::Compare(const char16_t* s) const {
  return compat::WStrCmp(m_text, s != nullptr ? s : u"");
}

int TPlainWideString::CompareNoCase(const char16_t* s) const {
  return compat::WStrCmpFold(m_text, s != nullptr ? s : u"");
}

int32_t TPlainWideString::Find(char16_t c) const {
  for (int32_t i = 0; i < m_length; ++i)
    if (m_text[i] == c) return i;
  return -1;
}

// A null or empty text is found at 0, even in an empty string.
int32_t TPlainWideString::Find(const char16_t* s) const {
  std::u16string_view hay(m_text, static_cast<size_t>(m_length));
  size_t at = hay.find(s != nullptr ? s : u"");
  return at == std::u16string_view::npos ? -1 : static_cast<int32_t>(at);
}

int32_t TPlainWideString::ReverseFind(char16_t c) const {
  for (int32_t i = m_length - 1; i >= 0; --i)
    if (m_text[i] == c) return i;
  return -1;
}

TPlainWideString TPlainWideString::Left(int32_t n) const {
  if (n < 0) n = 0;
  if (n >= m_length) return *this;
  // The first n characters have no terminator of their own, so they are copied aside before the
  // pointer constructor measures them.
  return TPlainWideString(std::u16string(m_text, static_cast<size_t>(n)).c_str());
}

TPlainWideString TPlainWideString::Right(int32_t n) const {
  if (n < 0) n = 0;
  if (n >= m_length) return *this;
  // The tail already ends at the string's terminator, so a pointer into the buffer is enough:
  // length 6 and n 2 start at index 4.
  return TPlainWideString(m_text + (m_length - n));
}

const char* TPlainWideString::ToAnsi() {
  std::string narrow = compat::Utf16ToUtf8Lossy(std::u16string_view(m_text, static_cast<size_t>(m_length)));
  std::free(m_ansi);
  m_ansi = static_cast<char*>(std::malloc(narrow.size() + 1));
  // m_ansi is null here, so the next call and the destructor free nothing twice; the literal
  // returned is not the caller's to free.
  if (m_ansi == nullptr) return "";
  std::memcpy(m_ansi, narrow.c_str(), narrow.size() + 1);
  return m_ansi;
}

int32_t TPlainWideString::LoadString(UINT id, const char16_t* fallback) {
  // One loader for both string classes.
  TWideString loaded;
  loaded.LoadString(id, fallback);
  Assign(loaded.c_str());
  return m_length;
}

TPlainWideString operator+(const TPlainWideString& a, const TPlainWideString& b) {
  TPlainWideString r(a);
  r.Append(b.c_str());
  return r;
}

TPlainWideString operator+(const TPlainWideString& a, const char16_t* b) {
  TPlainWideString r(a);
  r.Append(b);
  return r;
}

TPlainWideString operator+(const char16_t* a, const TPlainWideString& b) {
  TPlainWideString r(a);
  r.Append(b.c_str());
  return r;
}

bool operator<(const TPlainWideString& a, const TPlainWideString& b) { return a.Compare(b.c_str()) < 0; }
bool operator<(const TPlainWideString& a, const char16_t* b) { return a.Compare(b) < 0; }
// The operands are swapped, so the test is too: a < b holds when b compares greater than a.
bool operator<(const char16_t* a, const TPlainWideString& b) { return b.Compare(a) > 0; }
