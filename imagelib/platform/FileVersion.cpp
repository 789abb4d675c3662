/*
 * Reads the FileVersion text from a file's version resource and packs dotted version texts into
 * one comparable 64-bit number. The reader loads the whole resource, prefers the translation entry
 * for the system's ANSI code page and falls back to a fixed grid of code pages and languages. The
 * two public functions share no state; a caller feeds the text of the first to the second.
 */
#include "imagelib/platform/FileVersion.h"

#include <cstdio>
#include <string>
#include <vector>

#include "compat/kernel/kernel.h"
#include "compat/version/version.h"

namespace {

// Tried in this order when the translation table names no string table that exists.
constexpr WORD kCodePages[] = {0, 932, 949, 950, 1200, 1250, 1251, 1252, 1253, 1254, 1255, 1256};
constexpr WORD kLanguages[] = {
    0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C,
    0x040D, 0x040E, 0x040F, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418,
    0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0804, 0x0807, 0x0809,
    0x080A, 0x080C, 0x0810, 0x0813, 0x0814, 0x0816, 0x081A, 0x0C0C, 0x100C,
};

bool QueryFileVersion(const void* block, WORD language, WORD codePage, TWideString& result) {
  char query[64];
  // The string table's key is language then code page, four hex digits each: 0x0409 with 1200
  // gives 040904b0.
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
  std::u16string wide(query, query + std::char_traits<char>::length(query));
  void* text = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(block, wide.c_str(), &text, &chars) || text == nullptr) return false;
  // The count comes from the file: take the text up to its terminator, never past the count.
  const char16_t* p = static_cast<const char16_t*>(text);
  std::u16string value;
  for (UINT i = 0; i < chars && p[i] != 0; ++i) value.push_back(p[i]);
  result = value.c_str();
  return true;
}

}  // namespace

TWideString GetFileVersionString(const char16_t* path) {
  TWideString result;
  if (path == nullptr) return result;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return result;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, handle, size, block.data())) return result;

  void* table = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &table, &bytes) || table == nullptr ||
      bytes < 4)
    return result;
  // An entry is four bytes, two little-endian words: 09 04 B0 04 means language 0x0409 and code
  // page 1200. Reading single bytes needs no alignment.
  const BYTE* entries = static_cast<const BYTE*>(table);
  UINT count = bytes / 4;
  // Entry 0 serves when no code page matches; the check for at least 4 bytes ensures that it
  // exists.
  UINT chosen = 0;
  UINT acp = GetACP();
  for (UINT i = 0; i < count; ++i) {
    WORD codePage = static_cast<WORD>(entries[4 * i + 2] | entries[4 * i + 3] << 8);
    if (codePage == acp) {
      chosen = i;
      break;
    }
  }
  WORD language = static_cast<WORD>(entries[4 * chosen] | entries[4 * chosen + 1] << 8);
  WORD codePage = static_cast<WORD>(entries[4 * chosen + 2] | entries[4 * chosen + 3] << 8);
  if (QueryFileVersion(block.data(), language, codePage, result)) return result;

  // The code page is the outer loop, so the whole language list is tried with one code page before
  // the next.
  for (WORD cp : kCodePages)
    for (WORD lang : kLanguages)
      if (QueryFileVersion(block.data(), lang, cp, result)) return result;
  return result;
}

ULONGLONG ParseVersionString(const char16_t* text) {
  if (text == nullptr) text = u"";
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  ULONGLONG result = 0;
  const char16_t* p = text;
  for (int round = 0; round < 4; ++round) {
    // Shifting goes on after the text has ended, which lifts the first field to the top: "9.5"
    // gives 0x9, then 0x90005, then 0x0009000500000000 after two empty rounds.
    result <<= 16;
    // A field wraps at 16 bits, so 65537 becomes 1 and cannot spill into the field above.
    uint16_t value = 0;
    while (digit(*p)) value = static_cast<uint16_t>(value * 10 + (*p++ - u'0'));
    result += value;
    while (*p != 0 && !digit(*p)) ++p;
  }
  return result;
}
