// A file mapped into memory, handing out one view at a time. Views are placed at multiples
// of the system's allocation granularity; a request that computes the same view as the
// current one reuses it, so reading a header and then decoding the same range maps once.
// An object belongs to one thread at a time.
#pragma once

#include "compat/base/types.h"
#include "imagelib/platform/TWideString.h"

class TFileMapping {
 public:
  TFileMapping();
  TFileMapping(const char16_t* path, BOOL readOnly, DWORD size);
  TFileMapping(DWORD size, const char16_t* name);
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;
  ~TFileMapping();

  // Maps an existing file (read-only when the file is read-only or readOnly is exactly 1,
  // else read-write, a size above the file's growing the file), or, for a missing path and
  // a size above 0, a new temporary file of that size that goes away with the mapping. A
  // size of 0 maps the whole file.
  bool Open(const char16_t* path, BOOL readOnly, DWORD size);
  // A zero-filled read-write mapping backed by no file. Names are refused: this platform
  // shares no mapping by name.
  bool CreateAnonymous(DWORD size, const char16_t* name);

  // The byte at `offset` inside a view covering at least `length` bytes from there
  // (clipped to the file); a length of 0 asks for the rest of the file, and (0, 0) for the
  // whole file. Null without a mapping, past the end of the file, or when no view can be had.
  // The view is writable unless the mapping is read-only.
  BYTE* MapView(ULONGLONG offset, DWORD length);
  void UnmapView();
  void Close();

  ULONGLONG GetFileSize() const { return m_fileSize; }
  // Bytes readable from the pointer the last MapView gave; 0 without a view.
  DWORD GetAvailable() const;
  // File offset of the pointer the last MapView gave; 0 without a view.
  ULONGLONG GetPosition() const;
  // Whether the file was cut short under the current view, so that some of what it showed
  // read as zeros: a reader checks it once done and fails the read. False without a view.
  bool IsViewCut() const;
  bool IsOpen() const { return m_mapping != nullptr; }
  bool IsReadOnly() const { return m_readOnly != FALSE; }
  HANDLE GetHandle() const { return m_mapping; }
  const TWideString& GetFileName() const { return m_fileName; }

  // The system's allocation granularity, read once per process.
  static DWORD GetGranularity();

 private:
  TWideString m_fileName;
  HANDLE m_mapping;
  BYTE* m_viewBase;
  ULONGLONG m_fileSize;
  BOOL m_readOnly;
  DWORD m_offsetInView;
  ULONGLONG m_viewOffset;
  ULONGLONG m_viewLength;
};
