// A simple UTF-16 string that owns a private buffer and an ANSI copy, and shares nothing.
// It has no lock.
#pragma once

#include "compat/base/types.h"

class TPlainWideString {
 public:
  TPlainWideString();
  TPlainWideString(const char16_t* s);  // NOLINT
  TPlainWideString(const char* s);      // NOLINT: converted from the ANSI code page
  TPlainWideString(const TPlainWideString& other);
  TPlainWideString(UINT id, const char16_t* fallback);
  ~TPlainWideString();

  // A null text leaves the string unchanged.
  TPlainWideString& Assign(const char16_t* s);
  TPlainWideString& Append(const char16_t* s);
  TPlainWideString& operator=(const char16_t* s) { return Assign(s); }
  TPlainWideString& operator=(const char* s);
  TPlainWideString& operator=(const TPlainWideString& other) { return Assign(other.c_str()); }
  TPlainWideString& operator+=(const char16_t* s) { return Append(s); }

  const char16_t* c_str() const { return m_text; }
  int32_t GetLength() const { return m_length; }
  const char16_t* GetAt(int32_t index) const { return m_text + index; }

  int Compare(const char16_t* s) const;
  int CompareNoCase(const char16_t* s) const;
  int32_t Find(char16_t c) const;
  int32_t Find(const char16_t* s) const;
  int32_t ReverseFind(char16_t c) const;
  TPlainWideString Left(int32_t n) const;
  TPlainWideString Right(int32_t n) const;

  // The text in the ANSI code page, kept until the next call or the string's end.
  const char* ToAnsi();
  int32_t LoadString(UINT id, const char16_t* fallback);

 private:
  char16_t* m_text = nullptr;
  int32_t m_length = 0;
  char* m_ansi = nullptr;
};

TPlainWideString operator+(const TPlainWideString& a, const TPlainWideString& b);
TPlainWideString operator+(const TPlainWideString& a, const char16_t* b);
TPlainWideString operator+(const char16_t* a, const TPlainWideString& b);
bool operator<(const TPlainWideString& a, const TPlainWideString& b);
bool operator<(const TPlainWideString& a, const char16_t* b);
bool operator<(const char16_t* a, const TPlainWideString& b);
