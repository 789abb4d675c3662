/*
 * Serves bounded reads at arbitrary offsets from a file or a memory buffer, and takes integers
 * from them in a chosen byte order. Open delegates to OnOpenFile, which loads the start of the
 * file into prefix_; Read answers from there when it can and otherwise seeks. FieldReader sits on
 * top and turns the first failure into a lasting one.
 */
#include "compat/gdiplus/byte_source.h"

#include <algorithm>
#include <cstring>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/kernel/kernel.h"

namespace compat::gdiplus {
namespace {

// Enough for the header of every format read here, and for the markers or chunks that
// usually come before the part that is needed.
constexpr size_t kPrefixSize = 64 * 1024;

bool ReadExactly(HANDLE file, uint64_t offset, void* out, size_t n) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  auto* p = static_cast<uint8_t*>(out);
  // ReadFile may deliver less than asked, so the loop continues until n is used up; zero bytes
  // means the file ended early. Callers keep n at 1 MiB or less, so the DWORD cast loses nothing.
  while (n > 0) {
    DWORD got = 0;
    if (!ReadFile(file, p, static_cast<DWORD>(n), &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

}  // namespace

std::unique_ptr<ByteSource> ByteSource::Open(const WCHAR* path, DWORD* error) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  std::unique_ptr<ByteSource> source = OnOpenFile(file, error);
  // The failed source did not own the handle, so it is still open here. *error is already set and
  // CloseHandle cannot disturb it.
  if (!source) {
    CloseHandle(file);
    return nullptr;
  }
  source->ownsFile_ = true;
  return source;
}

std::unique_ptr<ByteSource> ByteSource::OnOpenFile(HANDLE file, DWORD* error) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    *error = GetLastError();
    return nullptr;
  }
  std::unique_ptr<ByteSource> source(new ByteSource(file, static_cast<uint64_t>(size.QuadPart)));
  // The member defaults to true, so it is cleared before anything below can fail; otherwise the
  // destructor would close the caller's handle.
  source->ownsFile_ = false;
  source->prefix_.resize(static_cast<size_t>(std::min<uint64_t>(source->size_, kPrefixSize)));
  if (!source->prefix_.empty() && !ReadExactly(file, 0, source->prefix_.data(), source->prefix_.size())) {
    *error = GetLastError() != 0 ? GetLastError() : ERROR_READ_FAULT;
    return nullptr;
  }
  return source;
}

ByteSource::ByteSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}

// size_ is declared before prefix_, so the size is taken before the vector is moved from.
ByteSource::ByteSource(std::vector<uint8_t> bytes) : size_(bytes.size()), prefix_(std::move(bytes)) {}

ByteSource::~ByteSource() {
  if (file_ != nullptr && ownsFile_) CloseHandle(file_);
}

bool ByteSource::Read(uint64_t offset, void* out, size_t n) {
  // Testing offset first keeps the subtraction from wrapping. With size 100, offset 90 and n 20,
  // 20 > 10 refuses the read, and offset + n below cannot overflow.
  if (n > kMaxRead || offset > size_ || n > size_ - offset) return false;
  if (n == 0) return true;
  // A read that straddles the end of the prefix goes wholly to the file. For a memory source the
  // prefix is everything.
  if (offset + n <= prefix_.size()) {
    std::memcpy(out, prefix_.data() + offset, n);
    return true;
  }
  return file_ != nullptr && ReadExactly(file_, offset, out, n);
}

// A failed read yields 0, which looks like a stored 0 until ok() is checked.
uint8_t FieldReader::U8(uint64_t offset) {
  uint8_t b[1] = {};
  if (!Bytes(offset, b, sizeof b)) return 0;
  return ByteReader(b, order_).U8(0).value_or(0);
}

uint16_t FieldReader::U16(uint64_t offset) {
  uint8_t b[2] = {};
  if (!Bytes(offset, b, sizeof b)) return 0;
  return ByteReader(b, order_).U16(0).value_or(0);
}

uint32_t FieldReader::U32(uint64_t offset) {
  uint8_t b[4] = {};
  if (!Bytes(offset, b, sizeof b)) return 0;
  return ByteReader(b, order_).U32(0).value_or(0);
}

bool FieldReader::Bytes(uint64_t offset, void* out, size_t n) {
  // After one failure the source is no longer asked and out stays untouched.
  if (!ok_) return false;
  if (!source_.Read(offset, out, n)) ok_ = false;
  return ok_;
}

}  // namespace compat::gdiplus
