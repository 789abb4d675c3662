/*
 * Maps the shell's namespace onto the file system: the desktop on top, the computer and its root
 * below, then files and folders as entries. PlaceOf turns decoded items into a place with a path,
 * and ItemsForPath makes items from a path; ChildrenOf lists a place and AttributesOf describes
 * it. A link file whose target is a folder counts as a folder, in listings as in attributes, and
 * paths can lead on through it. No state is kept here between calls.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/shell/desktop_entry.h"
#include "compat/shell/folders.h"
#include "compat/shell/path.h"
#include "compat/shell/shell_internal.h"

namespace compat::shell_detail {
namespace {

constexpr std::u16string_view kLinkSuffix = u".desktop";

bool IsFolder(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  // The root already ends in a separator, so "/" and "a" give "/a".
  return folder.empty() || folder.back() == u'/' ? folder + name : folder + u'/' + name;
}

std::u16string NameOf(const std::u16string& path) {
  size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// What one folder holds, with the folder test made only where the listing cannot tell.
struct Listed {
  std::u16string name;
  bool folder;
};

// With stopAtFirstFolder the listing ends at the first folder found, which is all HasSubfolder
// needs to know.
HRESULT ListFolder(const std::u16string& folder, bool stopAtFirstFolder, std::vector<Listed>* out) {
  out->clear();
  auto native = Utf16ToUtf8Strict(folder);
  if (!native) return E_INVALIDARG;
  DIR* dir = ::opendir(native->c_str());
  if (!dir) {
    switch (errno) {
      case EACCES:
      case EPERM: return E_ACCESSDENIED;
      case ENOENT: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
      default: return E_FAIL;
    }
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    auto name = Utf8ToUtf16Strict(raw);
    if (!name) continue;  // no UTF-16 name can reach it
    std::u16string path = Join(folder, *name);
    bool isFolder = e->d_type == DT_DIR;
    // For a symbolic link the type describes the link and not what it points to, and some file
    // systems report no type; both need a look at the path itself.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) isFolder = IsFolder(path);
    // The suffix test keeps other files from being opened. An empty target means a link that leads
    // to no local path.
    if (!isFolder && name->ends_with(kLinkSuffix)) {
      std::u16string target;
      isFolder = LinkFileTarget(path, &target) && !target.empty() && IsFolder(target);
    }
    out->push_back({std::move(*name), isFolder});
    if (isFolder && stopAtFirstFolder) break;
  }
  ::closedir(dir);
  return S_OK;
}

bool HasSubfolder(const std::u16string& folder) {
  std::vector<Listed> listed;
  // A folder that cannot be listed counts as having no subfolders.
  if (FAILED(ListFolder(folder, true, &listed))) return false;
  return std::any_of(listed.begin(), listed.end(), [](const Listed& l) { return l.folder; });
}

}  // namespace

// True says that the file is a link, even if target stays empty because the URL is absent, not a
// local file URL or not UTF-8. Callers that need a path must test target as well.
bool LinkFileTarget(const std::u16string& path, std::u16string* target) {
  target->clear();
  if (!path.ends_with(kLinkSuffix)) return false;
  std::string text;
  if (FAILED(ReadSmallFile(path, kMaxLinkFileBytes, &text))) return false;
  auto entry = DesktopEntry::Parse(text);
  // A missing Type is an empty optional, which compares unequal to "Link", so it is refused too.
  if (!entry || entry->Get(kDesktopEntryGroup, "Type") != "Link") return false;
  if (auto url = entry->Get(kDesktopEntryGroup, "URL"))
    if (auto local = PathFromFileUrl(*url))
      if (auto wide = Utf8ToUtf16Strict(*local)) *target = std::move(*wide);
  return true;
}

HRESULT PlaceOf(const Items& absolute, Place* out) {
  // The empty list stands for the desktop itself. Its path may be empty when no home folder is
  // known.
  if (absolute.empty()) {
    *out = {PlaceKind::kDesktop, DesktopFolder()};
    return S_OK;
  }
  size_t i = 0;
  std::u16string path;
  if (absolute[0].kind == ItemKind::kComputer) {
    if (absolute.size() == 1) {
      *out = {PlaceKind::kComputer, {}};
      return S_OK;
    }
    // The root is the computer's one child. Computer and root alone skip the loop below and give
    // the path "/".
    if (absolute[1].kind != ItemKind::kRoot) return E_INVALIDARG;
    path = u"/";
    i = 2;
  } else {
    path = DesktopFolder();
    if (path.empty()) return E_INVALIDARG;
  }
  // A link file is replaced by its target only when another item follows, so a link in last place
  // names the link file itself. Take the entries "a", "b.desktop" and "c" below the root, with the
  // second linking to "/x": the path runs "/a", "/a/b.desktop", then "/x/c". The first entry is
  // joined to the starting folder without this test.
  for (size_t first = i; i < absolute.size(); ++i) {
    if (absolute[i].kind != ItemKind::kEntry) return E_INVALIDARG;
    std::u16string target;
    if (i > first && !IsFolder(path) && LinkFileTarget(path, &target) && !target.empty()) path = target;
    path = Join(path, absolute[i].name);
  }
  *out = {PlaceKind::kFile, std::move(path)};
  return S_OK;
}

HRESULT ItemsForPath(std::u16string_view path, Items* out) {
  out->clear();
  if (path.empty() || path[0] != u'/') return E_INVALIDARG;
  if (!Utf16ToUtf8Strict(path)) return E_INVALIDARG;
  std::u16string whole = PathJoin(u"", path);
  if (GetFileAttributesW(whole.c_str()) == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(GetLastError());
  out->push_back({ItemKind::kComputer, {}});
  out->push_back({ItemKind::kRoot, {}});
  // Starting at 1 passes the leading separator: "/a/b" adds "a" and "b", while "/" adds nothing to
  // the computer and the root. Empty parts between separators are skipped.
  for (size_t start = 1; start < whole.size();) {
    size_t slash = whole.find(u'/', start);
    if (slash == std::u16string::npos) slash = whole.size();
    if (slash > start) out->push_back({ItemKind::kEntry, whole.substr(start, slash - start)});
    start = slash + 1;
  }
  return S_OK;
}

HRESULT ChildrenOf(const Place& place, SHCONTF flags, Items* out) {
  out->clear();
  const bool folders = flags & SHCONTF_FOLDERS, others = flags & SHCONTF_NONFOLDERS;
  if (place.kind == PlaceKind::kComputer) {
    // The root is a folder, so a request for non-folders alone finds nothing here.
    if (folders) out->push_back({ItemKind::kRoot, {}});
    return S_OK;
  }
  // The desktop goes on to the listing below, which puts the computer ahead of the files.
  if (place.kind == PlaceKind::kDesktop) {
    if (folders) out->push_back({ItemKind::kComputer, {}});
    if (!IsFolder(place.path)) return S_OK;  // a desktop without its folder holds the computer alone
  }
  std::vector<Listed> listed;
  HRESULT hr = ListFolder(place.path, false, &listed);
  if (FAILED(hr)) return hr;
  // readdir promises no order. Names compare by UTF-16 unit, so "B" comes before "a".
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  for (Listed& l : listed) {
    if (l.name[0] == u'.' && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
    // The entry's own kind selects which flag decides; a link to a folder follows the folders
    // flag.
    if (l.folder ? folders : others) out->push_back({ItemKind::kEntry, std::move(l.name)});
  }
  return S_OK;
}

HRESULT AttributesOf(const Place& place, SFGAOF wanted, SFGAOF* out) {
  SFGAOF a = 0;
  switch (place.kind) {
    case PlaceKind::kComputer:
      a = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
      break;
    case PlaceKind::kDesktop:
      // The desktop has a subfolder even without a folder on disk, because it holds the computer.
      a = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
      if (IsFolder(place.path)) a |= SFGAO_FILESYSTEM;
      break;
    case PlaceKind::kFile: {
      DWORD fa = GetFileAttributesW(place.path.c_str());
      if (fa == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(GetLastError());
      a = SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANLINK;
      // The root has no parent to be moved or deleted from, so it leaves before those tests.
      if (place.path == u"/") {
        a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
        break;
      }
      // For "/a/b" the last separator is at 2 and the parent is "/a". For "/a" it is at 0, and the
      // minimum of 1 gives "/" instead of an empty path.
      std::u16string parent = place.path.substr(0, std::max<size_t>(place.path.rfind(u'/'), 1));
      auto nativeParent = Utf16ToUtf8Strict(parent);
      // Moving, renaming and deleting change the parent's entries, so write access to the parent
      // decides, not access to the file.
      if (nativeParent && ::access(nativeParent->c_str(), W_OK) == 0)
        a |= SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
      if (NameOf(place.path).starts_with(u'.')) a |= SFGAO_HIDDEN;
      if (fa & FILE_ATTRIBUTE_READONLY) a |= SFGAO_READONLY;
      if (fa & FILE_ATTRIBUTE_DIRECTORY) {
        a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
        // Listing a folder, like reading a link file below, costs file access and is done only on
        // request. The cheap bits are set regardless, and the mask at the end drops those not
        // wanted.
        if ((wanted & SFGAO_HASSUBFOLDER) && HasSubfolder(place.path)) a |= SFGAO_HASSUBFOLDER;
      } else if (wanted & (SFGAO_LINK | SFGAO_FOLDER)) {
        std::u16string target;
        // A link to a folder gets both the link and the folder bit; another link gets the link bit
        // alone.
        if (LinkFileTarget(place.path, &target)) {
          a |= SFGAO_LINK;
          if (!target.empty() && IsFolder(target)) a |= SFGAO_FOLDER;
        }
      }
      break;
    }
  }
  *out = a & wanted;
  return S_OK;
}

}  // namespace compat::shell_detail
