// The image library's byte stream. Its first virtual operations are those of COM IStream,
// so a stream can be handed to anything that reads or writes an IStream; then come the
// stream's own operations. File failures are thrown as TException pointers.
//
// On top of the raw operations: little-endian typed reads and writes, UTF-16LE strings,
// nested chunks (tag u32, body length u32, body) and compressed blocks (uncompressed size
// u32, compressed size u32, raw deflate data, CRC-32 of the uncompressed data).
//
// Streams are used by one thread at a time; the COM reference count is not atomic.
#pragma once

#include <memory>
#include <vector>

#include "compat/com/com.h"
#include "imagelib/platform/TWideString.h"

class TStream : public IStream {
 public:
  enum Type { kTypeBase = 0, kTypeFile = 1, kTypeMemory = 2 };
  enum OpenMode { kModeRead = 1, kModeWrite = 2 };

  TStream();
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // IStream. A stream made with new starts with the count 1 and deletes itself at 0.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                 ULARGE_INTEGER* pcbWritten) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT Stat(STATSTG* statstg, DWORD flags) override;
  HRESULT Clone(IStream** ppstm) override;

  // The stream's own operations.
  virtual ~TStream();
  virtual DWORD Read(void* buffer, DWORD count) = 0;
  virtual DWORD Write(const void* buffer, DWORD count) = 0;
  // origin 0 start, 1 current, 2 end; gives the new position.
  virtual LONGLONG Seek(LONGLONG offset, DWORD origin) = 0;
  virtual bool Open(const char16_t* path, DWORD mode) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual LONGLONG GetPosition() = 0;
  virtual LONGLONG GetSize() = 0;
  virtual bool SetSize(LONGLONG size) = 0;
  virtual int GetType() { return kTypeBase; }

  bool OpenRead(const char16_t* path) { return Open(path, kModeRead); }
  bool OpenWrite(const char16_t* path) { return Open(path, kModeWrite); }
  LONGLONG SeekSet(LONGLONG offset) { return Seek(offset, 0); }
  LONGLONG SeekCur(LONGLONG offset) { return Seek(offset, 1); }
  LONGLONG SeekEnd(LONGLONG offset) { return Seek(offset, 2); }
  bool IsEOF() { return GetPosition() == GetSize(); }

  // Little-endian; a short read leaves the missing bytes 0.
  uint32_t ReadUInt32();
  int32_t ReadInt32();
  uint16_t ReadUInt16();
  int16_t ReadInt16();
  uint8_t ReadUInt8();
  int8_t ReadInt8();
  DWORD WriteUInt32(uint32_t v);
  DWORD WriteUInt16(uint16_t v);
  DWORD WriteUInt8(uint8_t v);

  // `count` UTF-16LE characters. Never reads (or allocates for) more than the stream holds.
  TWideString ReadWString(uint32_t count);
  // A u32 character count, then the characters.
  TWideString ReadWStringPrefixed();
  // The characters without the terminator. Gives the bytes written, or the result of the
  // first write when that is 0 or less.
  LONGLONG WriteWString(const char16_t* text);
  LONGLONG WriteWStringPrefixed(const char16_t* text);
  // Seeks the source to its start and copies it whole; gives the bytes written.
  LONGLONG CopyFrom(TStream* source);

  // Chunks. BeginChunk gives the index of the new nesting level (0 for the outermost);
  // EndChunk patches the body length and gives the remaining depth, -1 when none is open.
  int BeginChunk(uint32_t tag);
  int EndChunk();
  // Reads a chunk header and gives the body length; -1 (nothing read, nothing opened) when
  // the header is short or the body would reach past the end of the stream.
  LONGLONG ReadChunk(uint32_t* tag = nullptr);
  // Moves behind the innermost chunk read and gives the remaining depth; -1 (SkipChunk) or
  // 0 (CloseChunk) when none is open.
  int SkipChunk();
  int CloseChunk();

  // Compressed blocks. Every operation answers 0 or false when no block of its kind is the
  // innermost open entry.
  bool BeginCompress();
  DWORD WriteCompress(const void* bytes, DWORD count);
  LONGLONG WriteCompressFrom(TStream* source, LONGLONG count);
  bool EndCompress();
  bool AbortCompress();
  // Gives the uncompressed size of the block, or -1 (nothing opened, position unchanged)
  // when its header is short or its data would reach past the end of the stream.
  LONGLONG BeginDecompress();
  // Corrupt or truncated data is thrown as a TException pointer (code 0).
  DWORD ReadCompress(void* buffer, DWORD count);
  LONGLONG ReadCompressTo(TStream* target, LONGLONG count);
  bool EndDecompress();
  bool AbortDecompress();
  LONGLONG DecompressTo(TStream* target);

 private:
  struct Entry;
  struct Deflater;
  struct Inflater;

  Entry* Top(int kind);
  void Pop();
  bool AbortBlock(int kind);
  // The two u32 words of a chunk or block header; false (position unchanged) when short.
  bool ReadHeader(uint32_t& first, uint32_t& second);
  bool FlushDeflateOutput(Deflater& d);

  std::vector<std::unique_ptr<Entry>> m_stack;
  ULONG m_refs;
};
