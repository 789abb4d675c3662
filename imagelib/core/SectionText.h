// The file-section text "path,offset,length": only commas after the path's last dot
// count, so a folder name with a comma does not make a section.
#pragma once

#include <cstdint>
#include <string>

enum class SectionText {
  kNone,       // no comma after the last dot: an ordinary path
  kSection,    // both numbers read
  kMalformed,  // a length comma without an offset comma, a bad number, or a path too long
};

struct FileSectionParts {
  std::u16string path;
  uint64_t offset = 0;  // at most INT64_MAX
  uint32_t length = 0;  // 0: to the end of the file
};

// Longest path part accepted, in characters.
inline constexpr size_t kMaxSectionPathLength = 519;

// Numbers are read as `_wtoi` reads them (leading blanks skipped, digits up to the first
// other character, no digits giving 0), except that a minus sign is malformed; an offset
// over INT64_MAX or a length over 32 bits is malformed. `out` is written only for kSection.
SectionText ParseFileSectionText(const char16_t* text, FileSectionParts* out);
