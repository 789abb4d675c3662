// The image library's UTF-16 string. Copies share one reference-counted record; a write
// through a handle whose record is shared first gives that handle a private copy.
//
// One handle is not safe for use from two threads at once, and a handle must not be copied on
// one thread while it is written on another. Handles on different threads may share a record.
#pragma once

#include "compat/base/types.h"
#include "imagelib/platform/TCriticalSection.h"

class TWideString {
 public:
  // The shared buffer record. The text block is always NUL-terminated and its capacity is a
  // multiple of 64 characters, above the length.
  struct string_data {
    char16_t* text = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    LONG refs = 1;
    TCriticalSection lock;

    // Makes room for a text of n characters; false (and nothing changed) when the size is
    // out of range or memory cannot be had.
    bool Reserve(int64_t n);
    void Assign(const char16_t* s);
    void Append(const char16_t* s);
    string_data* Clone() const;
    LONG AddRef();
    // Frees the record when the count reaches 0; gives the new count.
    LONG Release();

    const char16_t* GetText() const { return text; }
    int32_t GetLength() const { return length; }
    int32_t GetCapacity() const { return capacity; }
    // Other threads change the count as they copy and release the handles they share.
    LONG GetRefCount() const { return __atomic_load_n(&refs, __ATOMIC_ACQUIRE); }

   private:
    void Store(const char16_t* s, int64_t n, int32_t at);
  };

  TWideString();
  TWideString(const char16_t* s);  // NOLINT: converts like a text literal
  // Converted from the ANSI code page; a null text gives the empty string.
  TWideString(const char* s);  // NOLINT
  TWideString(const TWideString& other);
  // Loads the string resource `id` of the current resource module (see LoadString).
  TWideString(UINT id, const char16_t* fallback);
  ~TWideString();

  // Releases the record; the handle is then "released": it reads as empty, and the next
  // write makes it a new record.
  void Detach();

  TWideString& Assign(const char16_t* s);
  TWideString& Append(const char16_t* s);
  TWideString& operator=(const char16_t* s) { return Assign(s); }
  TWideString& operator=(const char* s);
  TWideString& operator=(const TWideString& other);
  TWideString& operator+=(const char16_t* s) { return Append(s); }
  TWideString& operator+=(const char* s);
  TWideString& operator+=(const TWideString& s);

  const char16_t* c_str() const;
  int32_t GetLength() const;
  // No bounds check: the index must lie in 0 to GetLength().
  const char16_t* GetAt(int32_t index) const { return c_str() + index; }

  int Compare(const char16_t* s) const;
  int CompareNoCase(const char16_t* s) const;
  int Collate(const char16_t* s) const;
  int CollateNoCase(const char16_t* s) const;
  int32_t Find(char16_t c) const;
  int32_t Find(const char16_t* s) const;
  int32_t ReverseFind(char16_t c) const;
  TWideString Left(int32_t n) const;
  TWideString Right(int32_t n) const;

  // Loads string resource `id` from GetResourceInstance(); a missing or empty resource gives
  // the fallback when one is given, else the empty text. Gives the new length.
  int32_t LoadString(UINT id, const char16_t* fallback);

  // Gives the handle a private record when its record is shared.
  void MakeUnique();

  const string_data* GetRecord() const { return m_data; }

 private:
  TWideString& Write(const char16_t* s, bool append);

  const char16_t* m_cached = nullptr;
  string_data* m_data = nullptr;
};

TWideString operator+(const TWideString& a, const TWideString& b);
TWideString operator+(const TWideString& a, const char16_t* b);
TWideString operator+(const char16_t* a, const TWideString& b);
bool operator<(const TWideString& a, const TWideString& b);
bool operator<(const TWideString& a, const char16_t* b);
bool operator<(const char16_t* a, const TWideString& b);
bool operator==(const TWideString& a, const TWideString& b);
bool operator==(const TWideString& a, const char16_t* b);
bool operator==(const char16_t* a, const TWideString& b);

size_t WideStrLen(const char16_t* s);
char16_t* WideStrCpy(char16_t* dst, const char16_t* src);
char16_t* WideStrCat(char16_t* dst, const char16_t* src);
