// Builds a version resource in the platform's layout: a tree of nodes, each a 16-bit
// length, a 16-bit value length, a 16-bit type (1 text, 0 binary), a UTF-16LE key with its
// terminator, the value and the children, every node and value starting on a 4-byte
// boundary of the block:
//
//   "VS_VERSION_INFO"  value: VS_FIXEDFILEINFO (52 bytes)
//     "StringFileInfo"
//       "040904B0"     (language and code page in hex)
//         "FileVersion"  value: text ...
//     "VarFileInfo"
//       "Translation"  value: language | code page << 16
//
// Everything is constexpr, so a module's blob can be made at compile time
// (cmake/HaulservVersion.cmake) as well as at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace compat {

struct VersionString {
  std::u16string_view key;
  std::u16string_view value;
};

struct VersionResource {
  uint64_t fileVersion = 0;     // four 16-bit fields, the first one in the highest bits
  uint64_t productVersion = 0;
  uint32_t fileFlags = 0;
  uint32_t fileOS = 0;          // VOS_UNKNOWN: the platform codes name none of this system
  uint32_t fileType = 0;        // VFT_APP 1, VFT_DLL 2
  uint16_t language = 0x0409;
  uint16_t codePage = 1200;     // UTF-16
  std::span<const VersionString> strings;
};

constexpr uint64_t PackVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return (uint64_t(a) << 48) | (uint64_t(b) << 32) | (uint64_t(c) << 16) | uint64_t(d);
}

namespace version_detail {

// Writes the block, or with no output only measures it.
class BlobWriter {
 public:
  constexpr explicit BlobWriter(uint8_t* out) : out_(out) {}
  constexpr size_t Size() const { return pos_; }

  constexpr void Byte(uint8_t b) {
    if (out_) out_[pos_] = b;
    ++pos_;
  }
  constexpr void Word(uint16_t w) {
    Byte(uint8_t(w & 0xFF));
    Byte(uint8_t(w >> 8));
  }
  constexpr void Dword(uint32_t d) {
    Word(uint16_t(d & 0xFFFF));
    Word(uint16_t(d >> 16));
  }
  constexpr void Text(std::u16string_view s) {
    for (char16_t c : s) Word(uint16_t(c));
    Word(0);
  }
  constexpr void Align() {
    while (pos_ % 4) Byte(0);
  }
  constexpr size_t Begin(std::u16string_view key, uint16_t valueLength, uint16_t type) {
    Align();
    size_t start = pos_;
    Word(0);  // the length, set by End
    Word(valueLength);
    Word(type);
    Text(key);
    Align();
    return start;
  }
  constexpr void End(size_t start) {
    size_t length = pos_ - start;
    if (out_) {
      out_[start] = uint8_t(length & 0xFF);
      out_[start + 1] = uint8_t((length >> 8) & 0xFF);
    }
  }

 private:
  uint8_t* out_;
  size_t pos_ = 0;
};

constexpr char16_t HexDigit(unsigned v) { return char16_t(v < 10 ? u'0' + v : u'A' + (v - 10)); }

constexpr void WriteBlob(const VersionResource& r, BlobWriter& w) {
  size_t root = w.Begin(u"VS_VERSION_INFO", 52, 0);
  w.Dword(0xFEEF04BDu);  // signature
  w.Dword(0x00010000u);  // structure version 1.0
  w.Dword(uint32_t(r.fileVersion >> 32));
  w.Dword(uint32_t(r.fileVersion));
  w.Dword(uint32_t(r.productVersion >> 32));
  w.Dword(uint32_t(r.productVersion));
  w.Dword(0x3Fu);  // every defined flag bit is meaningful
  w.Dword(r.fileFlags);
  w.Dword(r.fileOS);
  w.Dword(r.fileType);
  w.Dword(0);  // subtype
  w.Dword(0);  // date, high
  w.Dword(0);  // date, low
  if (!r.strings.empty()) {
    size_t info = w.Begin(u"StringFileInfo", 0, 1);
    char16_t tableKey[8] = {};
    uint32_t pair = (uint32_t(r.language) << 16) | r.codePage;
    for (int i = 0; i < 8; ++i) tableKey[i] = HexDigit((pair >> (28 - 4 * i)) & 0xF);
    size_t table = w.Begin(std::u16string_view(tableKey, 8), 0, 1);
    for (const VersionString& s : r.strings) {
      size_t entry = w.Begin(s.key, uint16_t(s.value.size() + 1), 1);
      w.Text(s.value);
      w.End(entry);
    }
    w.End(table);
    w.End(info);
  }
  size_t vars = w.Begin(u"VarFileInfo", 0, 1);
  size_t translation = w.Begin(u"Translation", 4, 0);
  w.Dword(uint32_t(r.language) | (uint32_t(r.codePage) << 16));
  w.End(translation);
  w.End(vars);
  w.End(root);
}

}  // namespace version_detail

// The size of the block; above 0xFFFF it cannot be built (lengths are 16-bit).
constexpr size_t VersionBlobSize(const VersionResource& r) {
  version_detail::BlobWriter w(nullptr);
  version_detail::WriteBlob(r, w);
  return w.Size();
}

template <size_t N>
constexpr std::array<uint8_t, N> BuildVersionBlob(const VersionResource& r) {
  static_assert(N <= 0xFFFF, "a version resource is at most 65535 bytes");
  std::array<uint8_t, N> blob{};
  version_detail::BlobWriter w(blob.data());
  version_detail::WriteBlob(r, w);
  return blob;
}

// Empty when the block would be too large.
inline std::vector<uint8_t> BuildVersionBlob(const VersionResource& r) {
  size_t n = VersionBlobSize(r);
  if (n > 0xFFFF) return {};
  std::vector<uint8_t> blob(n);
  version_detail::BlobWriter w(blob.data());
  version_detail::WriteBlob(r, w);
  return blob;
}

}  // namespace compat
