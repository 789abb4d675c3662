#include "host/program/LibraryLocation.h"

#include <filesystem>
#include <iterator>
#include <system_error>

#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/kernel/modules.h"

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

// The regular file a path names, absolute with every link resolved; empty when there is none.
std::u16string Resolved(std::u16string_view path) {
  const auto utf8 = compat::Utf16ToUtf8Strict(path);
  if (!utf8 || utf8->empty()) return {};
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(*utf8, error);
  if (error || !std::filesystem::is_regular_file(file, error) || error) return {};
  return compat::Utf8ToUtf16Strict(file.native()).value_or(std::u16string());
}

}  // namespace

std::u16string ResolveLibrary(std::u16string_view path) {
  if (path.empty()) return {};
  if (path.find(u'/') != std::u16string_view::npos) return Resolved(path);
  // The search LoadLibraryW makes for a bare name: never the current folder.
  const std::u16string name(path);
  char16_t found[4096];
  const DWORD n = SearchPathW(nullptr, name.c_str(), nullptr, DWORD(std::size(found)), found, nullptr);
  if (n == 0 || n >= std::size(found)) return {};
  return Resolved(std::u16string_view(found, n));
}

std::u16string FindLibrary(std::u16string_view name, const std::vector<std::u16string>& folders) {
  for (const std::u16string& folder : folders) {
    if (folder.empty() || folder.front() != u'/') continue;
    std::u16string found = Resolved(folder + std::u16string(name));
    if (!found.empty()) return found;
  }
  return {};
}

std::u16string DefaultLibraryName() { return compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_NAME); }

std::u16string DefaultLibrary() {
  const std::u16string program = FolderOf(nullptr);
  // By name: an address taken in the program may be its own stub of the function.
  HMODULE platform = GetModuleHandleW(compat::Utf8ToUtf16Lossy(HAULSERV_PLATFORM_LIBRARY_NAME).c_str());
  std::u16string installed;
  if (!program.empty()) installed = program + compat::Utf8ToUtf16Lossy(HAULSERV_LIBDIR_FROM_BINDIR) + u"/";
  const std::u16string name = DefaultLibraryName();
  std::u16string found = FindLibrary(name, {program, platform ? FolderOf(platform) : std::u16string(), installed});
  return found.empty() ? ResolveLibrary(name) : found;
}

}  // namespace haulhost
