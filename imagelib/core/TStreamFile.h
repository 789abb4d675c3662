// A stream over a file. Read and write failures are thrown as TExceptionFile pointers;
// open failures are results.
#pragma once

#include "imagelib/core/TStream.h"

class TStreamFile : public TStream {
 public:
  TStreamFile();
  ~TStreamFile() override;

  using TStream::Read;
  using TStream::Seek;
  using TStream::SetSize;
  using TStream::Write;

  DWORD Read(void* buffer, DWORD count) override;
  DWORD Write(const void* buffer, DWORD count) override;
  LONGLONG Seek(LONGLONG offset, DWORD origin) override;
  // mode: bit 0 read, bit 1 write. Reading opens an existing file with read sharing;
  // writing only creates or truncates it.
  bool Open(const char16_t* path, DWORD mode) override;
  void Close() override;
  void Flush() override;
  LONGLONG GetPosition() override;
  LONGLONG GetSize() override;
  bool SetSize(LONGLONG size) override;
  int GetType() override { return kTypeFile; }

 private:
  HANDLE m_file;
  DWORD m_mode;
};
