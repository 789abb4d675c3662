#include "host/resolver/MediaFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"

namespace haulhost {

namespace fs = std::filesystem;

namespace {

// Deeper trees are not walked; this bounds the walk of a folder that loops through
// hard-linked or bind-mounted subfolders.
constexpr int kMaxDepth = 64;

bool IsHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Whether a path below the folder names a hidden file or passes through a hidden folder.
bool InHiddenPlace(std::string_view relative) {
  for (size_t start = 0; start < relative.size();) {
    if (relative[start] == '.') return true;
    const size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

bool IsPlainRelativeId(std::u16string_view id) {
  if (id.empty() || id.front() == u'/') return false;
  size_t start = 0;
  while (start <= id.size()) {
    size_t slash = id.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = id.size();
    std::u16string_view part = id.substr(start, slash - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    start = slash + 1;
  }
  return id.find(u'\0') == std::u16string_view::npos;
}

// The size of a file opened for reading as the reader opens it: beneath the folder with no
// link on the way, without blocking on a FIFO, and only when the open descriptor is a regular
// file. Nothing when it does not open so.
std::optional<int64_t> ReadableSize(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  const BOOL sized = GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!sized) return std::nullopt;
  return size.QuadPart;
}

}  // namespace

std::optional<MediaFolder> MediaFolder::Open(std::u16string_view path) {
  auto utf8 = compat::Utf16ToUtf8Strict(path);
  if (!utf8 || utf8->empty()) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(*utf8), ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
  std::string root = canonical.native();
  auto wide = compat::Utf8ToUtf16Strict(root);
  if (!wide) return std::nullopt;
  HANDLE held = CreateConfinedRoot(wide->c_str());
  if (held == INVALID_HANDLE_VALUE) return std::nullopt;
  std::shared_ptr<void> confinement(held, [](void* handle) { CloseHandle(handle); });
  return MediaFolder(std::move(root), std::move(*wide), std::move(confinement));
}

bool MediaFolder::Inside(const std::string& canonical) const {
  if (root_ == "/") return canonical.size() > 1 && canonical.front() == '/';
  return canonical.size() > root_.size() + 1 && canonical.compare(0, root_.size(), root_) == 0 &&
         canonical[root_.size()] == '/';
}

HRESULT MediaFolder::Resolve(std::u16string_view id, std::u16string* path) const {
  if (!path) return E_POINTER;
  path->clear();
  if (!IsPlainRelativeId(id)) return E_INVALIDARG;
  auto relative = compat::Utf16ToUtf8Strict(id);
  if (!relative) return E_INVALIDARG;
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(root_) / *relative, ec);
  if (ec) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!Inside(canonical.native())) return E_ACCESSDENIED;
  // Devices, FIFOs and sockets could block or leak; folders are not resources.
  if (!fs::is_regular_file(fs::status(canonical, ec)) || ec) return E_ACCESSDENIED;
  auto wide = compat::Utf8ToUtf16Strict(canonical.native());
  if (!wide) return E_INVALIDARG;
  *path = std::move(*wide);
  return S_OK;
}

HRESULT MediaFolder::CheckListed(std::u16string_view path) const {
  const size_t skip = rootWide_.size() == 1 ? 1 : rootWide_.size() + 1;
  if (path.size() <= skip || path.compare(0, rootWide_.size(), rootWide_) != 0 || path[skip - 1] != u'/')
    return E_ACCESSDENIED;
  const std::u16string_view rest = path.substr(skip);
  if (!IsPlainRelativeId(rest)) return E_INVALIDARG;
  auto relative = compat::Utf16ToUtf8Strict(rest);
  if (!relative) return E_INVALIDARG;
  // Part by part, so that a folder on the way swapped for a link is seen as well. Whatever
  // stands in a listed name's place is no longer what was published: not found, as a name
  // that is gone.
  fs::path walked(root_);
  for (size_t start = 0;;) {
    const size_t slash = relative->find('/', start);
    walked /= relative->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(walked, ec);
    const bool last = slash == std::string::npos;
    if (ec || !(last ? fs::is_regular_file(own) : fs::is_directory(own)))
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (last) return S_OK;
    start = slash + 1;
  }
}

std::vector<ListedFile> MediaFolder::ListFiles() const {
  const size_t skip = root_.size() == 1 ? 1 : root_.size() + 1;  // the root and its "/"
  std::vector<ListedFile> files;
  // Folders still to be read, with the depth of their entries. Read by hand: the standard
  // library's folder iterators end the process when memory runs short inside them.
  struct Pending {
    std::string path;
    int depth;
  };
  std::vector<Pending> pending{{root_, 0}};
  std::vector<compat::FolderEntry> entries;
  while (!pending.empty()) {
    const Pending folder = std::move(pending.back());
    pending.pop_back();
    // One that cannot be read (no permission, gone meanwhile) offers nothing.
    if (!compat::ListFolderEntries(folder.path, &entries)) continue;
    for (const compat::FolderEntry& entry : entries) {
      // Neither a hidden file nor anything in a hidden folder is offered.
      if (IsHidden(entry.name)) continue;
      const std::string full = folder.path == "/" ? "/" + entry.name : folder.path + "/" + entry.name;
      if (entry.kind == compat::FolderEntry::Kind::kFolder) {
        // Linked folders are links, never entered.
        if (folder.depth < kMaxDepth) pending.push_back({full, folder.depth + 1});
        continue;
      }
      fs::path file(full);
      bool listed = entry.kind == compat::FolderEntry::Kind::kFile;
      if (entry.kind == compat::FolderEntry::Kind::kLink) {
        std::error_code linkEc;
        file = fs::canonical(fs::path(full), linkEc);
        // A plain name must not publish what the hidden rule keeps back.
        listed = !linkEc && Inside(file.native()) && !InHiddenPlace(std::string_view(file.native()).substr(skip));
      }
      // A name that is not UTF-8 cannot travel as an id and is left out.
      std::optional<std::u16string> id, path;
      if (listed) id = compat::Utf8ToUtf16Strict(std::string_view(full).substr(skip));
      if (id) path = compat::Utf8ToUtf16Strict(file.native());
      // What cannot be read would only fail when asked for, and no client can play an empty file.
      if (path) {
        const auto size = ReadableSize(*path);
        if (size && *size > 0) files.push_back({std::move(*id), std::move(*path)});
      }
    }
  }
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.id < b.id; });
  return files;
}

}  // namespace haulhost
