// File versions, as the image library reads the media-object library's: the ELF section
// reader over a whole file (first byte odd), or a version block inside a well-formed file
// (first byte even), then the string-table walk and the version text's numbers.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "compat/version/version.h"
#include "fuzz/ElfWrapper.h"
#include "fuzz/FuzzSupport.h"
#include "imagelib/platform/FileVersion.h"

namespace {

struct Scratch {
  std::filesystem::path folder;
  std::filesystem::path file;
  std::u16string wideFile;

  Scratch() {
    char name[] = "/tmp/haulserv-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    folder = name;
    file = folder / "libmedia.so";
    wideFile = compat::Utf8ToUtf16Lossy(file.string());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size == 0) return 0;
  std::string_view rest = fuzz::Bytes(data + 1, size - 1);
  {
    std::ofstream out(scratch.file, std::ios::binary | std::ios::trunc);
    if (data[0] % 2 == 0) {
      std::vector<uint8_t> elf = fuzz::ElfWithSection(".haulserv_version", rest);
      out.write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
    } else {
      out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    }
    if (!out) std::abort();
  }

  DWORD handle = 1;
  DWORD blockSize = GetFileVersionInfoSizeW(scratch.wideFile.c_str(), &handle);
  FUZZ_CHECK(handle == 0);
  if (blockSize != 0) {
    std::vector<uint8_t> block(blockSize);
    FUZZ_CHECK(GetFileVersionInfoW(scratch.wideFile.c_str(), 0, blockSize, block.data()));
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), u"\\", &value, &length) && length != 0) {
      const auto* at = static_cast<const uint8_t*>(value);
      FUZZ_CHECK(at >= block.data() && at + length <= block.data() + block.size());
    }
  }
  TWideString text = GetFileVersionString(scratch.wideFile.c_str());
  ParseVersionString(text.c_str());
  return 0;
}
