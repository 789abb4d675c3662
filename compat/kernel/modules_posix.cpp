/*
 * Provides the platform's module calls on top of the system loader. A module is found by walking
 * the loader's list of objects with a test (by address, base, name or being the host program), and
 * its page-aligned base address serves as the handle. Loading goes through dlopen, and the
 * references taken are counted by base in one locked table, from which FreeLibrary gives them back
 * one at a time. Paths are UTF-8 inside and become UTF-16 at the edges.
 */
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "compat/base/utf.h"
#include "compat/kernel/kernel_internal.h"
#include "compat/kernel/modules.h"

namespace compat::kernel_detail {

namespace {

// The lock guards the path, which tests may change while another thread asks for it. An empty path
// means no override.
struct HostPathOverride {
  std::mutex lock;
  std::string path;
};

// Allocated once and not destroyed, so that code running during static destruction can still use
// it.
HostPathOverride& Override() {
  static auto* o = new HostPathOverride;
  return *o;
}

// A count of n stands for n loader references still held, one dlclose owed for each. Lookups that
// take no reference leave no entry here.
struct LoadedModules {
  std::mutex lock;
  struct Entry {
    void* handle;
    unsigned count;
  };
  std::unordered_map<uintptr_t, Entry> byBase;  // references taken by LoadLibrary and GetModuleHandleEx
};

LoadedModules& Loaded() {
  static auto* l = new LoadedModules;
  return *l;
}

struct ModuleInfo {
  uintptr_t base = 0;
  std::string path;  // as the loader knows it; empty for the host program
  bool isMain = false;
};

// The load address of an object: where its lowest segment starts.
uintptr_t BaseOf(const dl_phdr_info* info) {
  // The maximum marks that no loadable segment was seen; such an object gets base 0.
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
      lowest = info->dlpi_phdr[i].p_vaddr;
  if (lowest == UINTPTR_MAX) return 0;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Segments are mapped in whole pages, so the sum is rounded down: with 4096-byte pages, 0x401234
  // gives 0x401000. ModuleOfHandle compares against this same value, so handles must keep being
  // made here.
  return (info->dlpi_addr + lowest) & ~(page - 1);
}

// Comparing the distance from the start avoids computing an end address that could wrap. The
// memory size, not the file size, is used, so zero-initialised data counts as part of the module.
bool Contains(const dl_phdr_info* info, uintptr_t address) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && address >= start && address - start < ph.p_memsz) return true;
  }
  return false;
}

// Walks the loaded objects (the host program first) until match() says yes.
template <class Match>
bool FindModule(Match match, ModuleInfo& out) {
  // dl_iterate_phdr takes a plain function pointer, so the lambda cannot capture; everything it
  // needs travels through this struct.
  struct Walk {
    Match* match;
    ModuleInfo* out;
    bool first = true;
    bool found = false;
  } walk{&match, &out};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* w = static_cast<Walk*>(data);
        bool isMain = w->first;
        w->first = false;
        if (!(*w->match)(info, isMain)) return 0;
        w->out->base = BaseOf(info);
        // The loader's record is only lent for the callback, so the name is copied. A non-zero
        // return then ends the walk.
        w->out->path = isMain ? std::string() : std::string(info->dlpi_name ? info->dlpi_name : "");
        w->out->isMain = isMain;
        w->found = true;
        return 1;
      },
      &walk);
  return walk.found;
}

bool ModuleOfAddress(const void* address, ModuleInfo& out) {
  auto a = reinterpret_cast<uintptr_t>(address);
  return FindModule([a](const dl_phdr_info* info, bool) { return Contains(info, a); }, out);
}

// Only the exact base matches; an address further inside the module is not a handle.
bool ModuleOfHandle(HMODULE module, ModuleInfo& out) {
  auto b = reinterpret_cast<uintptr_t>(module);
  return FindModule([b](const dl_phdr_info* info, bool) { return BaseOf(info) == b; }, out);
}

bool MainModule(ModuleInfo& out) {
  return FindModule([](const dl_phdr_info*, bool isMain) { return isMain; }, out);
}

// A name with a slash must equal the loader's own spelling of the path, while a bare name is
// compared with the last component: "libx.so" matches "/usr/lib/libx.so". The host program and
// objects without a name are passed over.
bool ModuleOfName(const std::string& name, ModuleInfo& out) {
  bool byPath = name.find('/') != std::string::npos;
  return FindModule(
      [&](const dl_phdr_info* info, bool isMain) {
        if (isMain || !info->dlpi_name || !info->dlpi_name[0]) return false;
        std::string_view path = info->dlpi_name;
        if (byPath) return path == name;
        auto slash = path.find_last_of('/');
        return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == name;
      },
      out);
}

// A loader handle for a module that is loaded; dlclose it after use.
void* OpenLoaded(const ModuleInfo& m, int extraFlags = 0) {
  // RTLD_NOLOAD yields a handle only if the module is already in the process, so a lookup never
  // loads anything. Success still adds a loader reference, hence the dlclose.
  return ::dlopen(m.isMain ? nullptr : m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD | extraFlags);
}

// Takes over the caller's open handle, which must not be closed afterwards. The loader returns the
// same handle for an object opened again, so storing it anew changes nothing and only the count
// grows.
void TakeReference(uintptr_t base, void* handle) {
  auto& l = Loaded();
  std::lock_guard hold(l.lock);
  auto& e = l.byBase[base];
  e.handle = handle;
  ++e.count;
}

// The order of the list is the order of the search, so an earlier folder wins. For a host at
// "/app" the slash is at 0, and "/" is kept instead of an empty string.
std::vector<std::string> LibraryFolders() {
  std::vector<std::string> folders;
  std::string host = HostProgramPath();
  if (auto slash = host.find_last_of('/'); slash != std::string::npos)
    folders.push_back(host.substr(0, slash ? slash : 1));
  // Only absolute entries: an empty or relative one would mean the current folder.
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    std::string_view rest = env;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      // Without a colon the length is npos, which takes all that is left; the loop then stops
      // below.
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry[0] == '/') folders.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* f : {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib"}) folders.emplace_back(f);
  return folders;
}

// stat follows links, so the usual link from a library's short name to its versioned file is
// accepted.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first folder (null: the library search) that holds the name, as a full path.
std::string Search(const std::vector<std::string>& folders, const std::string& name) {
  if (name.empty()) return {};
  // An absolute name is taken as it is and the folders are not consulted.
  if (name[0] == '/') return IsRegularFile(name) ? name : std::string();
  for (const auto& folder : folders) {
    std::string candidate = folder == "/" ? "/" + name : folder + "/" + name;
    if (IsRegularFile(candidate)) return candidate;
  }
  return {};
}

// The file a loaded object was mapped from, as an absolute path. The loader keeps the name
// it was given, which is relative when a relative LD_LIBRARY_PATH entry or dlopen path named
// it, and would then mean another file from another current folder; the kernel's map of the
// process names the file itself. Empty when it cannot be told.
std::string AbsolutePathOf(const ModuleInfo& m) {
  if (m.path.empty() || m.path.front() == '/') return m.path;
  std::string found;
  if (FILE* maps = std::fopen("/proc/self/maps", "re")) {
    char* line = nullptr;
    size_t capacity = 0;
    while (found.empty() && ::getline(&line, &capacity, maps) > 0) {
      unsigned long long start = 0, end = 0, offset = 0;
      int pathAt = 0;
      // The three numbers are what sscanf counts; %n is not counted but records where the path
      // begins. It stays 0 if the line ends too early, which the second test catches.
      if (std::sscanf(line, "%llx-%llx %*s %llx %*s %*s %n", &start, &end, &offset, &pathAt) < 3 || pathAt == 0)
        continue;
      // The mapping that holds the module's base names its file; the end is exclusive. Entries not
      // starting with '/' are anonymous or special mappings.
      if (start > m.base || m.base >= end || line[pathAt] != '/') continue;
      found = line + pathAt;
      while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
    }
    // getline allocates the buffer and reuses it from line to line, so one free after the loop is
    // enough.
    std::free(line);
    std::fclose(maps);
  }
  if (found.empty()) {
    if (char* real = ::realpath(m.path.c_str(), nullptr)) {
      found = real;
      std::free(real);
    }
  }
  return found;
}

// Copies text with its terminating zero into a buffer of `size` characters, as the
// platform's "get a path" calls do: the length without the zero, or the truncated text
// with `size` returned and ERROR_INSUFFICIENT_BUFFER.
DWORD CopyTruncating(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (size == 0 || !buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Strictly less, to leave room for the zero: a size of 5 holds 4 characters. With 10 characters
  // and a size of 5, the code below copies 4, adds the zero and returns 5.
  if (text.size() < size) {
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
  }
  std::memcpy(buffer, text.data(), (size - 1) * sizeof(char16_t));
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

std::string HostProgramPath() {
  {
    auto& o = Override();
    std::lock_guard hold(o.lock);
    if (!o.path.empty()) return o.path;
  }
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  // readlink writes no terminating zero; its count sets the length.
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

void compat::SetHostProgramPathForTesting(std::u16string_view path) {
  auto& o = Override();
  std::lock_guard hold(o.lock);
  // Text that is not valid UTF-16 ends up as an empty path, and so also restores the real one.
  o.path = Utf16ToUtf8Strict(path).value_or(std::string());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path;
  if (module == nullptr) {
    path = HostProgramPath();
  } else {
    ModuleInfo m;
    if (!ModuleOfHandle(module, m)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // The override applies to the host's explicit handle as well as to null, so both report the
    // same path.
    path = m.isMain ? HostProgramPath() : AbsolutePathOf(m);
  }
  auto wide = compat::Utf8ToUtf16Strict(path);
  if (!wide || wide->empty()) {
    // No value means the path was not valid UTF-8; an empty one means that no path could be found.
    SetLastError(wide ? ERROR_GEN_FAILURE : ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyTruncating(*wide, fileName, size);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  ModuleInfo m;
  bool found;
  if (moduleName == nullptr) {
    found = MainModule(m);
  } else {
    auto name = NativePath(moduleName);
    if (!name) return nullptr;
    found = ModuleOfName(*name, m);
  }
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(m.base);
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (!module) return Fail(ERROR_INVALID_PARAMETER);
  *module = nullptr;
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                           GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  // Pinning and leaving the count alone exclude each other, and unknown bits are refused. The
  // output is already null by now, so a failure does not leave an old handle in it.
  if ((flags & ~kKnown) ||
      ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)))
    return Fail(ERROR_INVALID_PARAMETER);
  ModuleInfo m;
  bool found;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    // Here the pointer is only an address and is not read as text.
    found = ModuleOfAddress(moduleName, m);
  } else if (moduleName == nullptr) {
    found = MainModule(m);
  } else {
    auto name = NativePath(moduleName);
    if (!name) return FALSE;
    found = ModuleOfName(*name, m);
  }
  if (!found) return Fail(ERROR_MOD_NOT_FOUND);
  if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
    // RTLD_NODELETE stays with the module after this handle is closed, so no table entry is needed
    // to keep it loaded.
    if (void* h = OpenLoaded(m, RTLD_NODELETE)) ::dlclose(h);
  } else if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    void* h = OpenLoaded(m);
    if (!h) return Fail(ERROR_MOD_NOT_FOUND);
    // The handle stays open on purpose: it is the reference that FreeLibrary closes.
    TakeReference(m.base, h);
  }
  *module = reinterpret_cast<HMODULE>(m.base);
  return TRUE;
}

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags) {
  if (reserved || (flags & ~LOAD_WITH_ALTERED_SEARCH_PATH)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto name = NativePath(fileName);
  if (!name) return nullptr;
  // A bare name goes through the library search; a path with a folder but not absolute would
  // be found from wherever the program was started, so it finds nothing.
  const bool bare = name->find('/') == std::string::npos;
  std::string path = bare ? Search(LibraryFolders(), *name) : name->front() == '/' ? *name : std::string();
  // RTLD_NOW makes a library with unresolved functions fail here and not at a later call;
  // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
  void* handle = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  ModuleInfo m;
  // The dynamic section lies inside the library's own segments, so its address leads to the
  // module's base without comparing names.
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !ModuleOfAddress(map->l_ld, m)) {
    ::dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  TakeReference(m.base, handle);
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(m.base);
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Ordinals (values below 0x10000 in place of a name) have no meaning here.
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ModuleInfo m;
  // A null module stands for the host program, as in GetModuleFileNameW.
  if (!(module ? ModuleOfHandle(module, m) : MainModule(m))) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = OpenLoaded(m);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(handle, procName);
  ::dlclose(handle);
  // dlsym also searches the module's dependencies; only its own exports count.
  ModuleInfo owner;
  // The symbol counts only if its address falls in the module asked for: a function that a
  // dependency defines has another base and is reported as not found.
  if (!symbol || !ModuleOfAddress(symbol, owner) || owner.base != m.base) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  void* handle = nullptr;
  {
    auto& l = Loaded();
    std::lock_guard hold(l.lock);
    auto it = l.byBase.find(reinterpret_cast<uintptr_t>(module));
    if (it == l.byBase.end()) return Fail(ERROR_MOD_NOT_FOUND);
    handle = it->second.handle;
    // The entry goes with its last reference, after which another FreeLibrary of this base fails.
    // The handle was copied out first because dlclose runs after the lock is released: a library's
    // destructors may call back into these functions.
    if (--it->second.count == 0) l.byBase.erase(it);
  }
  ::dlclose(handle);
  return TRUE;
}

DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength, LPWSTR buffer,
                  LPWSTR* filePart) {
  if (filePart) *filePart = nullptr;
  auto name = NativePath(fileName);
  if (!name) return 0;
  if (extension && extension[0]) {
    auto slash = name->find_last_of('/');
    // Only the part after the last slash is checked for a dot, so with ".so" the name
    // "/opt/v1.2/foo" becomes "/opt/v1.2/foo.so", while "libx.so.1" stays as it is.
    if (name->find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) {
      auto ext = NativePath(extension);
      if (!ext) return 0;
      *name += *ext;
    }
  }
  std::vector<std::string> folders;
  if (path) {
    auto list = NativePath(path);
    if (!list) return 0;
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      // Empty entries, as in "/a;;/b", are dropped; kept, they would make Search look in the root
      // folder.
      if (semi != 0) folders.emplace_back(rest.substr(0, semi));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  } else {
    folders = LibraryFolders();
  }
  std::string found = Search(folders, *name);
  auto wide = found.empty() ? std::nullopt : compat::Utf8ToUtf16Strict(found);
  if (!wide) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // A path of 9 characters needs a buffer of 10; with less, 10 is returned and nothing is written.
  // A result below the buffer's length therefore tells the caller that the copy was made.
  if (!buffer || bufferLength <= wide->size()) return static_cast<DWORD>(wide->size() + 1);
  std::memcpy(buffer, wide->c_str(), (wide->size() + 1) * sizeof(char16_t));
  // Points into the caller's buffer, just past the last slash, so it is valid only as long as that
  // buffer is.
  if (filePart) *filePart = buffer + wide->find_last_of(u'/') + 1;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide->size());
}
