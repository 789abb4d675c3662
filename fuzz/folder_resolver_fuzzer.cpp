// The folder resolver's step from a resource id to a path, over a small real folder with
// links that stay inside, links that lead out, a loop and a dangling one. Whatever the id,
// a path handed out is the canonical name of a regular file inside the folder, and what
// opens it reads that file or fails: never a byte from outside, even when a folder on the
// way is swapped for a link to the outside between the resolve and the open.
//
// Input: one byte of switches (bit 0: swap before the open; bit 1: the id as 16-bit
// units rather than UTF-8), then the id.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "compat/kernel/kernel.h"
#include "fuzz/FuzzSupport.h"
#include "host/resolver/FolderResolver.h"

namespace {

namespace fs = std::filesystem;

constexpr char kOutside[] = "OUTSIDE";

struct Folder {
  std::string base, root, swap, held, link;
  std::optional<haulhost::MediaFolder> media;
  CComPtr<haulhost::FolderResolver> resolver;
  std::set<std::u16string> published;

  Folder() {
    std::string pattern = (fs::temp_directory_path() / "haulserv-fuzz-folder-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    base = pattern;
    root = base + "/root";
    Write("outside/secret.wav", kOutside);
    Write("outside/f.wav", kOutside);
    Write("root/a.wav", "inside a");
    Write("root/sub/b.jpg", "inside b");
    Write("root/sub/deeper/c.png", "inside c");
    Write("root/.hidden.wav", "inside hidden");
    Write("root/empty.wav", "");
    Write("root/swap/f.wav", "inside f");
    Link("a.wav", "root/link_in.wav");
    Link("../a.wav", "root/sub/up.wav");
    Link("sub", "root/dir_in");
    Link("../outside/secret.wav", "root/link_out.wav");
    Link("../outside", "root/dir_out");
    Link(base + "/outside/secret.wav", "root/abs_out.wav");
    Link("..", "root/sub/parent");
    Link("loop", "root/loop");
    Link("missing", "root/dangling.wav");
    Link("../outside", "root/away");
    swap = root + "/swap";
    held = root + "/held";
    link = root + "/away";

    auto opened = haulhost::MediaFolder::Open(compat::Utf8ToUtf16Lossy(root));
    if (!opened) std::abort();
    media.emplace(std::move(*opened));
    haulhost::FolderResolver* raw = nullptr;
    if (FAILED(haulhost::FolderResolver::Create(*media, &raw))) std::abort();
    resolver.Attach(raw);
    for (const char16_t* id : {u"a.wav", u"sub/b.jpg", u"link_in.wav", u"dir_in/b.jpg", u"link_out.wav",
                               u"swap/f.wav", u"sub/parent/a.wav"}) {
      published.insert(id);
      resolver->Publish(id);
    }
  }
  ~Folder() {
    resolver.Release();
    media.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void Write(const std::string& name, const std::string& bytes) const {
    fs::path p = fs::path(base) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void Link(const std::string& target, const std::string& name) const {
    fs::create_symlink(target, fs::path(base) / name);
  }
  // The folder "swap" becomes a link to the outside folder, and back.
  void SwapOut() const {
    FUZZ_CHECK(::rename(swap.c_str(), held.c_str()) == 0);
    FUZZ_CHECK(::rename(link.c_str(), swap.c_str()) == 0);
  }
  void SwapBack() const {
    FUZZ_CHECK(::rename(swap.c_str(), link.c_str()) == 0);
    FUZZ_CHECK(::rename(held.c_str(), swap.c_str()) == 0);
  }
};

Folder& TheFolder() {
  static Folder folder;
  return folder;
}

// The whole file through the platform's open, or nothing when it does not open.
std::optional<std::string> ReadThrough(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got && bytes.size() < 4096) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Folder& folder = TheFolder();
  const bool swap = data[0] & 1;
  std::string_view rest = fuzz::Bytes(data + 1, size - 1);
  const std::u16string id = (data[0] & 2) ? fuzz::WideFromUnits(rest) : fuzz::WideFromUtf8(rest);

  std::u16string path = u"untouched";
  const HRESULT hr = folder.media->Resolve(id, &path);
  if (FAILED(hr)) {
    FUZZ_CHECK(path.empty());
  } else {
    FUZZ_CHECK(hr == S_OK);
    const std::string native = compat::Utf16ToUtf8Lossy(path);
    FUZZ_CHECK(native.compare(0, folder.root.size() + 1, folder.root + "/") == 0);
    std::error_code ec;
    FUZZ_CHECK(fs::canonical(native, ec).native() == native && !ec);
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(native, ec)));
    if (swap) folder.SwapOut();
    auto bytes = ReadThrough(path);
    if (swap) folder.SwapBack();
    // Resolved just now and nothing moved: it opens.
    if (!swap) FUZZ_CHECK(bytes.has_value());
    if (bytes) FUZZ_CHECK(bytes->empty() || bytes->rfind("inside", 0) == 0);
  }

  CComVariant source;
  const HRESULT published = folder.resolver->Resolve(CComBSTR(id), &source);
  if (SUCCEEDED(published)) {
    FUZZ_CHECK(folder.published.count(id) == 1);
    FUZZ_CHECK(hr == S_OK);
    FUZZ_CHECK(source.vt == VT_BSTR && std::u16string(source.bstrVal) == path);
  } else {
    FUZZ_CHECK(source.vt == VT_EMPTY);
  }
  return 0;
}
