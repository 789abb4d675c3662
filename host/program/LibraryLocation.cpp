#include "host/program/LibraryLocation.h"

#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/kernel/modules.h"

#include <iterator>

#ifndef HAULSERV_LIBRARY_NAME
#define HAULSERV_LIBRARY_NAME "libhaulserv.so"
#endif
#ifndef HAULSERV_PLATFORM_LIBRARY_NAME
#define HAULSERV_PLATFORM_LIBRARY_NAME "libhaulcompat_kernel.so"
#endif
#ifndef HAULSERV_LIBDIR_FROM_BINDIR
#define HAULSERV_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace haulhost {
namespace {

// The folder of a module's file, with its '/'; empty when it cannot be told.
std::u16string FolderOf(HMODULE module) {
  char16_t path[4096];
  const DWORD n = GetModuleFileNameW(module, path, DWORD(std::size(path)));
  if (n == 0 || n >= std::size(path)) return {};
  const std::u16string_view text(path, n);
  const size_t slash = text.rfind(u'/');
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(0, slash + 1));
}

}  // namespace

std::u16string FindLibrary(std::u16string_view name, const std::vector<std::u16string>& folders) {
  for (const std::u16string& folder : folders) {
    if (folder.empty()) continue;
    const std::u16string candidate = folder + std::u16string(name);
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return std::u16string(name);
}

std::u16string DefaultLibrary() {
  const std::u16string program = FolderOf(nullptr);
  // By name: an address taken in the program may be its own stub of the function.
  HMODULE platform = GetModuleHandleW(compat::Utf8ToUtf16Lossy(HAULSERV_PLATFORM_LIBRARY_NAME).c_str());
  std::u16string installed;
  if (!program.empty()) installed = program + compat::Utf8ToUtf16Lossy(HAULSERV_LIBDIR_FROM_BINDIR) + u"/";
  return FindLibrary(compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_NAME),
                     {program, platform ? FolderOf(platform) : std::u16string(), installed});
}

}  // namespace haulhost
