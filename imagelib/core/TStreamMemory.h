// A stream over a growable heap block, or over someone else's block (attached), which it
// only reads. Counts are 32-bit; the block grows in whole units of 64 KB. Allocation
// failures are results (0 or false); nothing is thrown.
#pragma once

#include "imagelib/core/TStream.h"

class TStreamMemory : public TStream {
 public:
  TStreamMemory();
  // Views an external block of `size` bytes; see Attach.
  TStreamMemory(const void* block, DWORD size);
  ~TStreamMemory() override;

  using TStream::Read;
  using TStream::Seek;
  using TStream::SetSize;
  using TStream::Write;

  // Closes, then reads the given block in place: it is never grown, written or freed.
  void Attach(const void* block, DWORD size);
  BYTE* GetData() { return m_data; }
  DWORD GetCapacity() const { return m_capacity; }
  bool IsAttached() const { return m_attached; }

  DWORD Read(void* buffer, DWORD count) override;
  DWORD Write(const void* buffer, DWORD count) override;
  // Origin 2 counts the offset backwards from the end. A position past the end grows the
  // stream, and the bytes added read as zero; an attached stream stops at its end.
  LONGLONG Seek(LONGLONG offset, DWORD origin) override;
  bool Open(const char16_t* path, DWORD mode) override;
  void Close() override;
  void Flush() override {}
  LONGLONG GetPosition() override { return m_position; }
  LONGLONG GetSize() override { return m_size; }
  bool SetSize(LONGLONG size) override;
  int GetType() override { return kTypeMemory; }

 private:
  // Makes the capacity at least `needed` bytes (a whole number of 64 KB units).
  bool Grow(ULONGLONG needed);
  // Sets the size, clearing the bytes it adds.
  void Extend(DWORD newSize);

  bool m_attached;
  BYTE* m_data;
  DWORD m_capacity;
  DWORD m_size;
  DWORD m_position;
};
