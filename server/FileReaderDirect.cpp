#include "server/FileReaderDirect.h"

#include "compat/kernel/kernel.h"

CFileReaderDirect::CFileReaderDirect(const WCHAR* path) : file_(INVALID_HANDLE_VALUE) {
  if (!path) Raise(E_FAIL);
  // The kernel opens without blocking and refuses anything but a regular file, so a FIFO or
  // a device named as a resource can neither stall nor feed the response.
  file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (file_ == INVALID_HANDLE_VALUE) Raise(E_FAIL);
}

CFileReaderDirect::~CFileReaderDirect() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

LONGLONG CFileReaderDirect::GetSize() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_, &size)) Raise(E_FAIL);
  return size.QuadPart;
}

void CFileReaderDirect::Seek(LONGLONG offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  if (!SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN)) {
    HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    Raise(FAILED(hr) ? hr : E_FAIL);
  }
}

LONG CFileReaderDirect::Read(LONG count, BYTE* buffer, bool& end) {
  end = false;
  CheckReadArguments(count, buffer);
  DWORD read = 0;
  if (!ReadFile(file_, buffer, static_cast<DWORD>(count), &read, nullptr)) Raise(E_FAIL);
  if (read == 0) end = true;
  return static_cast<LONG>(read);
}
