/*
 * Path functions that edit caller buffers or return pointers into them, built around one text-only
 * joiner that never looks at the disk. PathCombineW and PathAppendW build their result in a string
 * through PathJoin and copy it out only when it fits. The other editing functions cut or extend
 * the buffer in place, and PathFileExistsW alone asks the file system. No state is shared between
 * calls.
 */
#include "compat/shell/path.h"

#include <cstring>
#include <vector>

#include "compat/base/text.h"
#include "compat/kernel/files.h"

namespace {

constexpr char16_t kSep = u'/';

// Copies a result into a MAX_PATH buffer when it fits.
bool CopyOut(const std::u16string& text, LPWSTR out) {
  // The terminator needs a place too, so MAX_PATH - 1 characters is the longest text taken.
  // Nothing is written on refusal, which lets PathAppendW leave its path as it was.
  if (text.size() >= MAX_PATH) return false;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

}  // namespace

namespace compat {

std::u16string PathJoin(std::u16string_view folder, std::u16string_view more) {
  std::u16string whole;
  if (!more.empty() && more[0] == kSep) {
    whole = more;
  } else if (folder.empty()) {
    whole = more;
  } else {
    whole = folder;
    if (!more.empty()) {
      if (whole.back() != kSep) whole += kSep;
      whole += more;
    }
  }
  if (whole.empty()) return whole;
  bool absolute = whole[0] == kSep;
  bool trailing = whole.back() == kSep;
  std::vector<std::u16string_view> names;
  // The names are views into whole, so whole must stay unchanged until out has been built.
  std::u16string_view rest(whole);
  while (!rest.empty()) {
    size_t sep = rest.find(kSep);
    std::u16string_view name = rest.substr(0, sep);
    rest = sep == std::u16string_view::npos ? std::u16string_view() : rest.substr(sep + 1);
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      // A kept ".." is not a name that can be taken away: "a" with "../../b" drops "a", keeps the
      // second ".." and gives "../b".
      if (!names.empty() && names.back() != u"..") {
        names.pop_back();
        continue;
      }
      // Nothing lies above the root, so "/a" with "../../b" gives "/b".
      if (absolute) continue;
    }
    names.push_back(name);
  }
  std::u16string out = absolute ? u"/" : u"";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += kSep;
    out += names[i];
  }
  // With no names left, an absolute result is already "/", and a second separator would double it.
  if (trailing && !names.empty()) out += kSep;
  if (out.empty()) out = u".";
  return out;
}

}  // namespace compat

LPWSTR PathFindFileNameW(LPCWSTR pszPath) {
  if (!pszPath) return nullptr;
  LPCWSTR name = pszPath;
  // A separator starts a new name only when a character other than a separator follows, so "/a/b/"
  // gives "b/" and not an empty name.
  for (LPCWSTR p = pszPath; *p; ++p)
    if (*p == kSep && p[1] && p[1] != kSep) name = p + 1;
  return const_cast<LPWSTR>(name);
}

LPWSTR PathFindExtensionW(LPCWSTR pszPath) {
  if (!pszPath) return nullptr;
  LPCWSTR dot = nullptr;
  LPCWSTR p = pszPath;
  // A separator forgets the dot seen before it, so "a.d/b" has no extension; p then ends on the
  // terminator, which is the answer.
  for (; *p; ++p) {
    if (*p == kSep)
      dot = nullptr;
    else if (*p == u'.')
      dot = p;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
  if (!pszPath || !*pszPath) return FALSE;
  size_t len = compat::WStrLen(pszPath);
  size_t last = std::u16string_view(pszPath, len).rfind(kSep);
  if (last == std::u16string_view::npos) {
    pszPath[0] = 0;
    return TRUE;
  }
  // The only separator is the root's: "/a" becomes "/", while "/" alone has nothing to lose.
  if (last == 0) {
    if (len == 1) return FALSE;
    pszPath[1] = 0;
    return TRUE;
  }
  pszPath[last] = 0;
  return TRUE;
}

LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile) {
  if (!pszDest) return nullptr;
  if (!pszDir && !pszFile) {
    pszDest[0] = 0;
    return nullptr;
  }
  // The result is complete in its own string before pszDest is written, so pszDest may be the same
  // buffer as pszDir or pszFile.
  std::u16string joined = compat::PathJoin(pszDir ? pszDir : u"", pszFile ? pszFile : u"");
  if (!CopyOut(joined, pszDest)) {
    pszDest[0] = 0;
    return nullptr;
  }
  return pszDest;
}

BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
  if (!pszPath || !pszMore) return FALSE;
  while (*pszMore == kSep) ++pszMore;
  return CopyOut(compat::PathJoin(pszPath, pszMore), pszPath) ? TRUE : FALSE;
}

LPWSTR PathAddBackslashW(LPWSTR pszPath) {
  if (!pszPath) return nullptr;
  size_t len = compat::WStrLen(pszPath);
  if (len == 0 || pszPath[len - 1] == kSep) return pszPath + len;
  // One more character and the terminator must fit in MAX_PATH.
  if (len + 1 >= MAX_PATH) return nullptr;
  pszPath[len] = kSep;
  pszPath[len + 1] = 0;
  return pszPath + len + 1;
}

LPWSTR PathRemoveBackslashW(LPWSTR pszPath) {
  if (!pszPath) return nullptr;
  size_t len = compat::WStrLen(pszPath);
  if (len == 0) return pszPath;
  if (len > 1 && pszPath[len - 1] == kSep) {
    pszPath[len - 1] = 0;
    return pszPath + len - 1;
  }
  return pszPath + len - 1;
}

BOOL PathIsRelativeW(LPCWSTR pszPath) { return !pszPath || pszPath[0] != kSep; }

BOOL PathFileExistsW(LPCWSTR pszPath) {
  return pszPath && *pszPath && GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES;
}
