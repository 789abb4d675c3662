/*
 * Finds a named section in an ELF file of either word size and byte order and copies out its
 * bytes, using plain file reads. The identification bytes select a Layout and a Decoder; with
 * these the ELF header leads to the section table, and the section table to the name table that
 * the search needs. File::Read tests each range against size_, so the size from fstat has to be
 * stored before the first read. Failures come back as Windows error codes.
 */
#include "compat/version/elf_section.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compat/base/hresult.h"

namespace compat::version_detail {

namespace {

// Bounds on what is read of the tables, far above any real module.
constexpr uint64_t kMaxSectionTable = 16u << 20;
constexpr uint64_t kMaxNameTable = 16u << 20;

class File {
 public:
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, since the file type can only
  // be checked afterwards, on the descriptor.
  explicit File(const std::string& path) { fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

  // Reads exactly size bytes at offset, all inside the file.
  bool Read(uint64_t offset, uint64_t size, std::vector<uint8_t>& out) const {
    // Testing offset first keeps the subtraction from wrapping, and offset + size is never formed,
    // so huge values from the file cannot overflow. With size_ 100, offset 90 and size 20, 20 > 10
    // fails.
    if (offset > size_ || size > size_ - offset) return false;
    out.resize(size_t(size));
    size_t done = 0;
    while (done < out.size()) {
      // pread may deliver less than asked, so the loop goes on from offset + done until the range
      // is full.
      ssize_t n = pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us
      done += size_t(n);
    }
    return true;
  }
  uint64_t size_ = 0;

 private:
  int fd_ = -1;
};

DWORD OpenError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_CANTREAD;
  }
}

// Field reads in the file's byte order.
struct Decoder {
  bool big;
  // Takes the most significant byte first in either order: little-endian bytes 34 12 give 0x12,
  // then 0x1234. The caller ensures that at + width lies within b.
  uint64_t Get(const std::vector<uint8_t>& b, size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      uint8_t byte = b[at + (big ? i : width - 1 - i)];
      v = (v << 8) | byte;
    }
    return v;
  }
};

// The first row holds positions in the ELF header, the second those in a section header. addrWidth
// is the width of the fields that grow with the class: offsets and sizes.
struct Layout {
  size_t headerSize, shoff, shentsize, shnum, shstrndx, addrWidth;
  size_t secName, secType, secOffset, secSize, secLink, secEntrySize;
};
constexpr Layout kElf32{52, 32, 46, 48, 50, 4, 0, 4, 16, 20, 24, 40};
constexpr Layout kElf64{64, 40, 58, 60, 62, 8, 0, 4, 24, 32, 40, 64};

}  // namespace

DWORD ReadElfSection(const std::string& path, std::string_view name, size_t maxBytes, std::vector<uint8_t>& out) {
  File f(path);
  if (f.fd() < 0) return OpenError(errno);
  struct stat st{};
  if (fstat(f.fd(), &st) != 0) return ERROR_CANTREAD;
  // A read-only open of a folder succeeds on POSIX, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (!S_ISREG(st.st_mode)) return ERROR_BAD_FORMAT;
  f.size_ = uint64_t(st.st_size);

  std::vector<uint8_t> header;
  if (!f.Read(0, EI_NIDENT, header) || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return ERROR_BAD_FORMAT;
  const Layout* layout = header[EI_CLASS] == ELFCLASS64 ? &kElf64 : header[EI_CLASS] == ELFCLASS32 ? &kElf32 : nullptr;
  if (!layout || (header[EI_DATA] != ELFDATA2LSB && header[EI_DATA] != ELFDATA2MSB)) return ERROR_BAD_FORMAT;
  const Layout& L = *layout;
  Decoder d{header[EI_DATA] == ELFDATA2MSB};
  // The full header length is known only now that the class is; this read replaces the
  // identification bytes.
  if (!f.Read(0, L.headerSize, header)) return ERROR_BAD_FORMAT;

  uint64_t shoff = d.Get(header, L.shoff, L.addrWidth);
  uint64_t shentsize = d.Get(header, L.shentsize, 2);
  uint64_t shnum = d.Get(header, L.shnum, 2);
  uint64_t shstrndx = d.Get(header, L.shstrndx, 2);
  if (shoff == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;  // no section table at all
  // Larger entries are accepted, because shentsize is the stride; smaller ones would let field
  // reads run past their entry.
  if (shentsize < L.secEntrySize) return ERROR_BAD_FORMAT;

  // Large counts live in the first section header.
  std::vector<uint8_t> first;
  if (!f.Read(shoff, shentsize, first)) return ERROR_BAD_FORMAT;
  // A count too big for the 16-bit header field is stored there as 0, with the real one in entry
  // 0's size; an index too big is marked SHN_XINDEX, with the real one in its link.
  if (shnum == 0) shnum = d.Get(first, L.secSize, L.addrWidth);
  if (shstrndx == SHN_XINDEX) shstrndx = d.Get(first, L.secLink, 4);
  // Dividing bounds the product below without overflow: 64-byte entries allow 262144 sections.
  // shstrndx < shnum keeps the name table's own entry inside the table.
  if (shnum == 0 || shnum > kMaxSectionTable / shentsize || shstrndx >= shnum) return ERROR_BAD_FORMAT;

  std::vector<uint8_t> table;
  if (!f.Read(shoff, shnum * shentsize, table)) return ERROR_BAD_FORMAT;
  auto field = [&](uint64_t index, size_t at, size_t width) {
    return d.Get(table, size_t(index * shentsize) + at, width);
  };

  // A SHT_NOBITS section occupies no bytes in the file, so its offset and size give nothing to
  // read.
  if (field(shstrndx, L.secType, 4) == SHT_NOBITS) return ERROR_BAD_FORMAT;
  uint64_t namesSize = field(shstrndx, L.secSize, L.addrWidth);
  if (namesSize > kMaxNameTable) return ERROR_BAD_FORMAT;
  std::vector<uint8_t> names;
  if (!f.Read(field(shstrndx, L.secOffset, L.addrWidth), namesSize, names)) return ERROR_BAD_FORMAT;

  for (uint64_t i = 0; i < shnum; ++i) {
    uint64_t nameAt = field(i, L.secName, 4);
    // Names are checked for each section up to the match, so a bad one ahead of it fails the whole
    // lookup.
    if (nameAt >= names.size()) return ERROR_BAD_FORMAT;
    const char* text = reinterpret_cast<const char*>(names.data() + nameAt);
    size_t room = names.size() - size_t(nameAt);
    size_t len = strnlen(text, room);
    if (len == room) return ERROR_BAD_FORMAT;  // the name runs off the table
    if (std::string_view(text, len) != name) continue;
    if (field(i, L.secType, 4) == SHT_NOBITS) return ERROR_BAD_FORMAT;
    uint64_t size = field(i, L.secSize, L.addrWidth);
    // Tested before Read sizes the buffer. An empty section succeeds with an empty out; after a
    // failed read, out may hold partial data.
    if (size > maxBytes) return ERROR_BAD_FORMAT;
    if (!f.Read(field(i, L.secOffset, L.addrWidth), size, out)) return ERROR_BAD_FORMAT;
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace compat::version_detail
