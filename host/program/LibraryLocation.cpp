#include "host/program/LibraryLocation.h"

#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/kernel/modules.h"

#include <iterator>

#ifndef HAULSERV_LIBRARY_NAME
#define HAULSERV_LIBRARY_NAME "libhaulserv.so"
#endif
#ifndef HAULSERV_LIBDIR_FROM_BINDIR
#define HAULSERV_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace haulhost {

std::u16string FindLibrary(std::u16string_view program, std::u16string_view name, std::u16string_view fromProgram) {
  const size_t slash = program.rfind(u'/');
  if (slash != std::u16string_view::npos) {
    const std::u16string folder(program.substr(0, slash + 1));
    std::u16string below(fromProgram);
    if (!below.empty() && below.back() != u'/') below += u'/';
    for (const std::u16string& candidate : {folder + std::u16string(name), folder + below + std::u16string(name)})
      if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return std::u16string(name);
}

std::u16string DefaultLibrary() {
  // Without a readable program path, the loader's search alone.
  char16_t program[4096];
  const DWORD n = GetModuleFileNameW(nullptr, program, DWORD(std::size(program)));
  const std::u16string_view path = n > 0 && n < std::size(program) ? std::u16string_view(program, n) : std::u16string_view();
  return FindLibrary(path, compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_NAME), compat::Utf8ToUtf16Lossy(HAULSERV_LIBDIR_FROM_BINDIR));
}

}  // namespace haulhost
