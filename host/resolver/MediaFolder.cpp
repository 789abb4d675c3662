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

bool IsHidden(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text.front() == '.';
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

std::vector<std::u16string> MediaFolder::ListFiles() const {
  std::vector<std::u16string> ids;
  std::error_code ec;
  fs::recursive_directory_iterator it(fs::path(root_), fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  while (!ec && it != end) {
    const fs::directory_entry& entry = *it;
    if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    fs::file_status own = entry.symlink_status(ec);
    if (!ec && IsHidden(entry.path().filename())) {
      // Neither the file nor anything in the folder is offered.
      if (fs::is_directory(own)) it.disable_recursion_pending();
    } else if (!ec) {
      fs::path file = entry.path();
      bool listed = fs::is_regular_file(own);
      if (fs::is_symlink(own)) {
        std::error_code linkEc;
        file = fs::canonical(entry.path(), linkEc);
        listed = !linkEc && Inside(file.native()) && fs::is_regular_file(fs::status(file, linkEc)) && !linkEc;
      }
      // No client can play an empty file.
      if (listed) {
        std::error_code sizeEc;
        listed = fs::file_size(file, sizeEc) > 0 && !sizeEc;
      }
      if (listed) {
        // A name that is not UTF-8 cannot travel as an id and is left out.
        auto id =
            compat::Utf8ToUtf16Strict(entry.path().native().substr(root_.size() == 1 ? 1 : root_.size() + 1));
        if (id) ids.push_back(std::move(*id));
      }
    }
    ec.clear();
    it.increment(ec);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace haulhost
