/*
 * Validates version resources read from ELF files and looks values up in them. ReadBlock fetches
 * the section, checks the whole tree and cuts off what follows it; GetFileVersionInfoSizeW reports
 * the resulting length and GetFileVersionInfoW copies the bytes, each reading the file anew.
 * VerQueryValueW then works on the caller's copy alone and returns pointers into it, so that
 * buffer must outlive the results.
 */
#include "compat/version/file_version.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "compat/version/elf_section.h"

namespace {

constexpr std::string_view kSectionName = ".haulserv_version";
// The root length is 16-bit; a section may carry a little padding after the block.
constexpr size_t kMaxSection = 0x10000 + 64;
// The usual tree needs depth 3: root 0, "StringFileInfo" 1, language table 2, text 3. The limit
// bounds the recursion in WellFormed.
constexpr int kMaxDepth = 8;

size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// Assembled from single bytes, so neither the buffer's alignment nor the host's byte order
// matters.
uint16_t Word(const uint8_t* b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// One node of the block, its extent checked against its parent's.
struct Node {
  // Positions are offsets from the start of the block, which is also what the 4-byte alignment is
  // counted from. valueLength is the stored count, in characters for text; valueBytes is the same
  // in bytes.
  size_t start = 0, end = 0;
  size_t keyStart = 0, keyChars = 0;
  size_t valueStart = 0, valueBytes = 0;
  uint16_t valueLength = 0, type = 0;
  size_t childrenStart = 0;
};

std::optional<Node> ReadNode(const uint8_t* b, size_t at, size_t limit) {
  if (at > limit || limit - at < 6) return std::nullopt;
  Node n;
  n.start = at;
  size_t length = Word(b, at);
  // The length covers header, key, value and children. At least 6 also guarantees that a walk over
  // siblings moves forward.
  if (length < 6 || length > limit - at) return std::nullopt;
  n.end = at + length;
  n.valueLength = Word(b, at + 2);
  n.type = Word(b, at + 4);
  if (n.type > 1) return std::nullopt;
  n.keyStart = at + 6;
  size_t p = n.keyStart;
  for (;; p += 2) {
    if (p + 2 > n.end) return std::nullopt;  // key without terminator
    if (Word(b, p) == 0) break;
  }
  n.keyChars = (p - n.keyStart) / 2;
  n.valueStart = Align4(p + 2);
  // Text lengths count UTF-16 units: a stored 6 with type 1 is 12 bytes.
  n.valueBytes = n.type == 1 ? size_t(n.valueLength) * 2 : n.valueLength;
  // Without a value, valueStart may lie past the end: a node ending at 38 right after its key has
  // it at 40. That is accepted, and EachChild then finds no children.
  if (n.valueBytes && (n.valueStart > n.end || n.valueBytes > n.end - n.valueStart)) return std::nullopt;
  n.childrenStart = Align4(n.valueStart + n.valueBytes);
  return n;
}

bool KeyEquals(const uint8_t* b, const Node& n, std::u16string_view key) {
  if (n.keyChars != key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (compat::ToLowerAscii(char16_t(Word(b, n.keyStart + 2 * i))) != compat::ToLowerAscii(key[i])) return false;
  return true;
}

// Visits the children of n; `visit` returns false to stop. False when a child is malformed.
template <class Visit>
bool EachChild(const uint8_t* b, const Node& n, Visit visit) {
  size_t at = n.childrenStart;
  // Fewer than 6 bytes cannot hold a node header and are taken as padding.
  while (at < n.end && n.end - at >= 6) {
    auto child = ReadNode(b, at, n.end);
    if (!child) return false;
    // An early stop also returns true, so a visitor has to pass its own result out through a
    // captured variable.
    if (!visit(*child)) return true;
    at = Align4(child->end);
  }
  return true;
}

bool WellFormed(const uint8_t* b, const Node& n, int depth) {
  if (depth > kMaxDepth) return false;
  bool ok = true;
  bool walked = EachChild(b, n, [&](const Node& c) {
    // ok carries a failure from deeper levels, which EachChild would report as an ordinary stop.
    ok = WellFormed(b, c, depth + 1);
    return ok;
  });
  return walked && ok;
}

// The version block of a file, checked whole; 0 or the error code.
DWORD ReadBlock(LPCWSTR fileName, std::vector<uint8_t>& block) {
  if (!fileName) return ERROR_INVALID_PARAMETER;
  auto path = compat::Utf16ToUtf8Strict(fileName);
  if (!path) return ERROR_INVALID_NAME;
  if (path->empty()) return ERROR_FILE_NOT_FOUND;
  DWORD rc = compat::version_detail::ReadElfSection(*path, kSectionName, kMaxSection, block);
  if (rc != ERROR_SUCCESS) return rc;
  auto root = ReadNode(block.data(), 0, block.size());
  if (!root || !KeyEquals(block.data(), *root, u"VS_VERSION_INFO") || !WellFormed(block.data(), *root, 0))
    return ERROR_INVALID_DATA;
  // A root without a value passes; VerQueryValueW later refuses "\" for it. A value longer than
  // the structure passes too, and only its first 52 bytes are looked at.
  if (root->valueBytes) {
    VS_FIXEDFILEINFO info;
    if (root->valueBytes < sizeof info) return ERROR_INVALID_DATA;
    std::memcpy(&info, block.data() + root->valueStart, sizeof info);
    if (info.dwSignature != VS_FFI_SIGNATURE) return ERROR_INVALID_DATA;
  }
  // Drops padding after the root, so the reported size equals the length in the block's first
  // word.
  block.resize(root->end);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<uint8_t> block;
  DWORD rc = ReadBlock(lptstrFilename, block);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return 0;
  }
  return DWORD(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint8_t> block;
  DWORD rc = ReadBlock(lptstrFilename, block);
  // The size is compared only after a successful read, so a read error is not replaced.
  if (rc == ERROR_SUCCESS && dwLen < block.size()) rc = ERROR_INSUFFICIENT_BUFFER;
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return FALSE;
  const auto* b = static_cast<const uint8_t*>(pBlock);
  // No buffer size is passed in, so the root's own length word serves as the limit.
  auto node = ReadNode(b, 0, Word(b, 0));
  if (!node) return FALSE;
  std::u16string_view rest(lpSubBlock);
  while (!rest.empty()) {
    size_t sep = rest.find(u'\\');
    std::u16string_view key = rest.substr(0, sep);
    rest = sep == std::u16string_view::npos ? std::u16string_view() : rest.substr(sep + 1);
    // Skips empty parts: "\StringFileInfo\040904B0\FileVersion" starts with one and then goes down
    // three levels, while "\" alone stays at the root.
    if (key.empty()) continue;
    std::optional<Node> found;
    if (!EachChild(b, *node, [&](const Node& c) {
          if (!KeyEquals(b, c, key)) return true;
          // The first child with a matching key wins; returning false ends the walk.
          found = c;
          return false;
        }) ||
        !found)
      return FALSE;
    node = found;
  }
  if (node->valueBytes == 0) {
    // Only the root starts at offset 0. Any other node without a value, including a container such
    // as "StringFileInfo", yields an empty text.
    if (node->start == 0) return FALSE;  // no fixed information
    static const char16_t kEmpty[1] = {0};
    *lplpBuffer = const_cast<char16_t*>(kEmpty);
    *puLen = 0;
    return TRUE;
  }
  *lplpBuffer = const_cast<uint8_t*>(b + node->valueStart);
  *puLen = node->type == 1 ? node->valueLength : UINT(node->valueBytes);
  return TRUE;
}
