/*
 * Puts the stream's raw operations straight onto a Win32 file handle, with no buffer in between.
 * The handle doubles as the open state: while it is INVALID_HANDLE_VALUE, reads, writes and size
 * or position queries give 0 and SetSize gives false. Open closes the previous file before it
 * tries the next, and the destructor closes the last one. The position is kept by the system's
 * file pointer, which Read, Write, Seek and SetSize all move.
 */
#include "imagelib/core/TStreamFile.h"

#include "compat/kernel/kernel.h"
#include "imagelib/core/TException.h"

TStreamFile::TStreamFile() : m_file(INVALID_HANDLE_VALUE), m_mode(0) {}

TStreamFile::~TStreamFile() { Close(); }

bool TStreamFile::Open(const char16_t* path, DWORD mode) {
  Close();
  if (path == nullptr) return false;
  bool reading = (mode & kModeRead) != 0, writing = (mode & kModeWrite) != 0;
  if (!reading && !writing) return false;  // never truncate a file that nobody asked to write
  DWORD access = (reading ? GENERIC_READ : 0) | (writing ? GENERIC_WRITE : 0);
  DWORD share = reading ? FILE_SHARE_READ : 0;
  // When both mode bits are set, reading decides: the file must already exist and keeps its
  // content, although it can also be written. Mode 2 alone creates or empties the file and shares
  // it with nobody.
  DWORD disposition = reading ? OPEN_EXISTING : CREATE_ALWAYS;
  HANDLE h = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  m_file = h;
  m_mode = mode & (kModeRead | kModeWrite);
  return true;
}

void TStreamFile::Close() {
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  m_mode = 0;
}

DWORD TStreamFile::Read(void* buffer, DWORD count) {
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  DWORD done = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so the end is a result of 0 and not an
  // exception.
  if (!ReadFile(m_file, buffer, count, &done, nullptr))
    throw new TExceptionFile(u"TStreamFile::Read() error!", static_cast<LONG>(GetLastError()));
  return done;
}

DWORD TStreamFile::Write(const void* buffer, DWORD count) {
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  DWORD done = 0;
  if (!WriteFile(m_file, buffer, count, &done, nullptr))
    throw new TExceptionFile(u"TStreamFile::Write() error!", static_cast<LONG>(GetLastError()));
  return done;
}

void TStreamFile::Flush() {
  if (m_file != INVALID_HANDLE_VALUE) FlushFileBuffers(m_file);
}

LONGLONG TStreamFile::Seek(LONGLONG offset, DWORD origin) {
  if (origin > FILE_END) return offset;
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER move, now;
  move.QuadPart = offset;
  if (!SetFilePointerEx(m_file, move, &now, origin)) return 0;
  return now.QuadPart;
}

LONGLONG TStreamFile::GetPosition() {
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  // Moving by 0 from the current position reports the file pointer without changing it.
  if (!SetFilePointerEx(m_file, zero, &now, FILE_CURRENT)) return 0;
  return now.QuadPart;
}

LONGLONG TStreamFile::GetSize() {
  if (m_file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_file, &size)) return 0;
  return size.QuadPart;
}

bool TStreamFile::SetSize(LONGLONG size) {
  if (m_file == INVALID_HANDLE_VALUE || size < 0) return false;
  // SetEndOfFile cuts or extends the file at the file pointer, so the pointer has to move first.
  // It stays at the new end afterwards.
  if (Seek(size, FILE_BEGIN) != size) return false;
  return SetEndOfFile(m_file) != FALSE;
}
