/*
 * Resolves a link to its file-system path, then picks the decoder from that path.
 */
#include "compat/kernel/files.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/platform/TShellItem.h"

namespace {

constexpr int32_t kTargetChars = 520;

}  // namespace

TImage* CreateImageForLink(const char16_t* path, uint32_t mask) {
  if (path == nullptr) return nullptr;
  char16_t target[kTargetChars];
  {
    TShellItem item(path);
    if (!item.GetFileSystemPath(target, kTargetChars)) return nullptr;
  }
  // With content sniffing on, CreateImageForFile would accept a missing target by its extension.
  if (GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES) return nullptr;
  return CreateImageForFile(target, mask);
}
