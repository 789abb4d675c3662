// File versions, as the image library reads the media-object library's: the ELF section
// reader over a whole file (first byte odd), or a version block inside a well-formed file
// (first byte even), then the string-table walk and the version text's numbers.
#include "compat/version/version.h"
#include "fuzz/ElfWrapper.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "imagelib/platform/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFile file("libmedia.so");
  if (size == 0) return 0;
  std::string_view rest = fuzz::Bytes(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    std::vector<uint8_t> elf = fuzz::ElfWithSection(".haulserv_version", rest);
    file.Write(fuzz::Bytes(elf.data(), elf.size()));
  } else {
    file.Write(rest);
  }

  DWORD handle = 1;
  DWORD blockSize = GetFileVersionInfoSizeW(file.Path(), &handle);
  FUZZ_CHECK(handle == 0);
  if (blockSize != 0) {
    std::vector<uint8_t> block(blockSize);
    FUZZ_CHECK(GetFileVersionInfoW(file.Path(), 0, blockSize, block.data()));
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), u"\\", &value, &length) && length != 0) {
      const auto* at = static_cast<const uint8_t*>(value);
      FUZZ_CHECK(at >= block.data() && at + length <= block.data() + block.size());
    }
  }
  TWideString text = GetFileVersionString(file.Path());
  ParseVersionString(text.c_str());
  return 0;
}
