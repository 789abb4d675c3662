// One media folder and the files in it. Resource ids are paths relative to the folder with
// "/" separators; nothing outside the folder can be named: no "..", no absolute ids, no
// symbolic link that leads out of it, nothing but regular files. The folder is held open as
// a confined root for as long as a copy of it lives, so that whatever opens a path it hands
// out opens it beneath the folder, never through a link swapped in meanwhile.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/base/hresult.h"

namespace haulhost {

// A file as the listing found it: its id, and its full path with every link resolved.
struct ListedFile {
  std::u16string id;
  std::u16string path;
};

class MediaFolder {
 public:
  // Nothing when the path is not a folder or cannot be held open.
  static std::optional<MediaFolder> Open(std::u16string_view path);

  // The folder with every link resolved.
  const std::u16string& root() const { return rootWide_; }

  // The full path of the file an id names, every link in it resolved (so that a link inside
  // the folder to a file inside it still opens under its confinement), or an error:
  // E_INVALIDARG for an id that is not a plain relative path, E_ACCESSDENIED for one that
  // leads out of the folder or to something that is not a regular file, and the not-found
  // error for one that names nothing.
  HRESULT Resolve(std::u16string_view id, std::u16string* path) const;

  // A path the listing found, checked again without following links: S_OK while a regular
  // file is there and only folders lie on its way below the folder, the not-found error when
  // anything else or nothing is (a link, a FIFO, a folder in the file's place), E_ACCESSDENIED
  // for a path outside the folder.
  HRESULT CheckListed(std::u16string_view path) const;

  // The regular files in the folder and its subfolders, sorted by id. Linked folders are not
  // entered; a linked file is listed when it stays inside the folder and its target is neither
  // hidden nor in a hidden folder. Hidden files and folders (names that begin with "."), empty
  // files and files that cannot be opened for reading are left out.
  std::vector<ListedFile> ListFiles() const;

 private:
  MediaFolder(std::string root, std::u16string rootWide, std::shared_ptr<void> confinement)
      : root_(std::move(root)), rootWide_(std::move(rootWide)), confinement_(std::move(confinement)) {}
  bool Inside(const std::string& canonical) const;

  std::string root_;  // UTF-8, canonical
  std::u16string rootWide_;
  std::shared_ptr<void> confinement_;  // the confined root's handle, closed with the last copy
};

}  // namespace haulhost
