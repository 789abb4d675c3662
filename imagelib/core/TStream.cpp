/*
 * Builds a COM stream, little-endian values, tagged chunks and deflate-compressed blocks on top of
 * plain byte reads, writes and seeks. Open chunks and blocks sit on m_stack, and an operation
 * works on the innermost entry alone and refuses one of another kind, so they must be closed in
 * reverse order of opening. Writers put down a header of zeros and seek back to fill it in once
 * the sizes are known, so the stream must be seekable. Corrupt compressed data is reported by a
 * thrown TException pointer, while most other failures show in the return value.
 */
#include "imagelib/core/TStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "imagelib/core/TException.h"
#include "imagelib/core/TImageShortage.h"

namespace {

constexpr DWORD kPiece = 0x10000;       // 64 KB: copy, output and refill unit
constexpr DWORD kInflateInput = 66203;  // input buffer of an open decompressed block

// Thrown by pointer, so whoever catches it must delete it, as the IStream methods below do.
[[noreturn]] void ThrowCorrupt(const char16_t* text) { throw new TException(text, 0); }

}  // namespace

enum EntryKind { kChunk = 1, kDeflate = 2, kInflate = 3 };

// State of a block being written. It must stay at one address once deflateInit2 has run, because
// zlib's internal state points back to the z_stream; moving the owning unique_ptr is fine.
struct TStream::Deflater {
  z_stream z{};
  // Running CRC of the uncompressed bytes, not of what deflate produces.
  uLong crc = 0;
  unsigned char out[kPiece];
};

struct TStream::Inflater {
  z_stream z{};
  uLong crc = 0;
  uint32_t headerSize = 0;        // uncompressed size from the header
  uint32_t headerCompressed = 0;  // compressed size from the header
  // Counts down from headerCompressed as refills are made, so that reading stops at the end of the
  // block's data.
  uint32_t unread = 0;            // compressed bytes not yet taken from the stream
  // Set once inflate reports the end of its data; further reads then return 0.
  bool ended = false;
  unsigned char in[kInflateInput];
};

// One open chunk or compressed block. For a chunk, `position` is its start when written
// and the end of its body when read; for a block, the block's start.
struct TStream::Entry {
  int kind;
  LONGLONG position;
  std::unique_ptr<Deflater> deflater;
  std::unique_ptr<Inflater> inflater;

  // Each pointer is stored only after its zlib init succeeded, so the matching end call is valid,
  // and popping an entry is enough to release it on every path.
  ~Entry() {
    if (deflater) deflateEnd(&deflater->z);
    if (inflater) inflateEnd(&inflater->z);
  }
};

// The creator holds the first reference and gives it up with Release.
TStream::TStream() : m_refs(1) {}

TStream::~TStream() = default;

// Gives the innermost open entry if it is of this kind, else null. An entry of the same kind
// deeper in the stack is not found.
TStream::Entry* TStream::Top(int kind) {
  if (m_stack.empty() || m_stack.back()->kind != kind) return nullptr;
  return m_stack.back().get();
}

// Destroys the entry, so pointers obtained from Top dangle afterwards; callers copy out what they
// still need first.
void TStream::Pop() { m_stack.pop_back(); }

// ---- IStream ----

HRESULT TStream::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TStream::AddRef() { return ++m_refs; }

ULONG TStream::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

// Turns a TException into S_FALSE with a count of 0, so that it does not cross the COM boundary. A
// short read is still S_OK, and the caller has to look at the count.
HRESULT TStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  try {
    DWORD done = Read(pv, static_cast<DWORD>(cb));
    if (pcbRead != nullptr) *pcbRead = done;
    return S_OK;
  } catch (TException* e) {
    delete e;
    if (pcbRead != nullptr) *pcbRead = 0;
    return S_FALSE;
  }
}

HRESULT TStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  try {
    DWORD done = Write(pv, static_cast<DWORD>(cb));
    if (pcbWritten != nullptr) *pcbWritten = done;
    return S_OK;
  } catch (TException* e) {
    delete e;
    if (pcbWritten != nullptr) *pcbWritten = 0;
    return S_FALSE;
  }
}

HRESULT TStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (origin > 2) return STG_E_INVALIDFUNCTION;
  // Through IStream the end origin is the size plus the move, whatever the stream kind's
  // own origin 2 means.
  LONGLONG at = origin == 2 ? Seek(GetSize() + move.QuadPart, 0) : Seek(move.QuadPart, origin);
  if (newPosition != nullptr) newPosition->QuadPart = static_cast<ULONGLONG>(at);
  return S_OK;
}

HRESULT TStream::SetSize(ULARGE_INTEGER) { return STG_E_INVALIDFUNCTION; }

HRESULT TStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) {
  // Counts that do not fit in 32 bits are refused before anything is read.
  if (target == nullptr || cb.QuadPart > 0xFFFFFFFFull) return STG_E_INVALIDPOINTER;
  // Copied in pieces rather than through one buffer of the whole count.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPiece]);
  if (!buffer) {
    TImageShortage::Note();
    return STG_E_INVALIDPOINTER;
  }
  ULONGLONG left = cb.QuadPart, read = 0, written = 0;
  try {
    while (left > 0) {
      DWORD got = Read(buffer.get(), static_cast<DWORD>(std::min<ULONGLONG>(left, kPiece)));
      // A source that ends before cb bytes is not an error as long as something was copied.
      if (got == 0) break;
      read += got;
      left -= got;
      ULONG put = 0;
      if (FAILED(target->Write(buffer.get(), got, &put))) return STG_E_INVALIDPOINTER;
      written += put;
    }
  } catch (TException* e) {
    delete e;
    return STG_E_INVALIDPOINTER;
  }
  // Moving nothing is a failure, and so is a request for zero bytes. The two result counts are
  // filled in on success alone.
  if (read == 0) return STG_E_INVALIDPOINTER;
  if (pcbRead != nullptr) pcbRead->QuadPart = read;
  if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
  return S_OK;
}

HRESULT TStream::Commit(DWORD) { return S_OK; }

HRESULT TStream::Revert() { return STG_E_REVERTED; }

HRESULT TStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT TStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT TStream::Stat(STATSTG* statstg, DWORD flags) {
  if (statstg == nullptr) return STG_E_INVALIDPOINTER;
  if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
  std::memset(statstg, 0, sizeof *statstg);
  statstg->type = STGTY_STREAM;
  statstg->cbSize.QuadPart = static_cast<ULONGLONG>(GetSize());
  if (flags == STATFLAG_DEFAULT) {
    // STATFLAG_DEFAULT asks for a name, so an empty one is returned. It comes from the COM
    // allocator because the caller frees it with CoTaskMemFree.
    auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR)));
    if (name == nullptr) return E_OUTOFMEMORY;
    name[0] = 0;
    statstg->pwcsName = name;
  }
  return S_OK;
}

HRESULT TStream::Clone(IStream** ppstm) {
  if (ppstm != nullptr) *ppstm = nullptr;
  return E_NOTIMPL;
}

// ---- typed reads and writes ----

namespace {

template <typename T>
T ReadLittle(TStream& s) {
  // Zeroed so that a short read leaves the missing high bytes as 0: if only 34 12 remain, a 32-bit
  // read gives 0x1234.
  unsigned char b[sizeof(T)] = {};
  s.Read(b, sizeof(T));
  std::make_unsigned_t<T> v = 0;
  // Goes from the last byte to the first, which makes the result independent of the machine's byte
  // order: 78 56 34 12 becomes 0x12345678.
  for (size_t i = sizeof(T); i-- > 0;) v = static_cast<std::make_unsigned_t<T>>((v << 8) | b[i]);
  return static_cast<T>(v);
}

// Returns the bytes written, so a result below sizeof(T) means the value is incomplete.
template <typename T>
DWORD WriteLittle(TStream& s, T v) {
  unsigned char b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return s.Write(b, sizeof(T));
}

}  // namespace

uint32_t TStream::ReadUInt32() { return ReadLittle<uint32_t>(*this); }
int32_t TStream::ReadInt32() { return ReadLittle<int32_t>(*this); }
uint16_t TStream::ReadUInt16() { return ReadLittle<uint16_t>(*this); }
int16_t TStream::ReadInt16() { return ReadLittle<int16_t>(*this); }
uint8_t TStream::ReadUInt8() { return ReadLittle<uint8_t>(*this); }
int8_t TStream::ReadInt8() { return ReadLittle<int8_t>(*this); }
DWORD TStream::WriteUInt32(uint32_t v) { return WriteLittle(*this, v); }
DWORD TStream::WriteUInt16(uint16_t v) { return WriteLittle(*this, v); }
DWORD TStream::WriteUInt8(uint8_t v) { return WriteLittle(*this, v); }

TWideString TStream::ReadWString(uint32_t count) {
  // The count comes from the data: never allocate for more than the stream still holds.
  LONGLONG left = GetSize() - GetPosition();
  if (left < 0) left = 0;
  // Halving drops an odd last byte: a count of 10 with 7 bytes left reads 3 characters.
  ULONGLONG chars = std::min<ULONGLONG>(count, static_cast<ULONGLONG>(left) / 2);
  chars = std::min<ULONGLONG>(chars, 0x7FFFFF00);
  std::u16string text;
  std::vector<unsigned char> bytes;
  // The buffer size is even, since kPiece is, so a character is not split between two full pieces.
  bytes.resize(static_cast<size_t>(std::min<ULONGLONG>(chars * 2, kPiece)));
  while (chars > 0) {
    DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(chars * 2, bytes.size()));
    DWORD got = Read(bytes.data(), want);
    for (DWORD i = 0; i + 1 < got; i += 2) text.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
    if (got < want) break;
    chars -= want / 2;
  }
  // Passing a bare pointer cuts the text at its first zero character, although the stream has
  // moved past all the characters read.
  return TWideString(text.c_str());
}

// The prefix counts characters, not bytes. If it cannot be read it comes out as 0 and the text is
// empty.
TWideString TStream::ReadWStringPrefixed() { return ReadWString(ReadUInt32()); }

// Writes two bytes a character, low byte first, without a terminator, and returns the number of
// bytes written. Null is written as empty text.
LONGLONG TStream::WriteWString(const char16_t* text) {
  if (text == nullptr) text = u"";
  std::vector<unsigned char> bytes;
  for (const char16_t* p = text; *p; ++p) {
    bytes.push_back(static_cast<unsigned char>(*p & 0xFF));
    bytes.push_back(static_cast<unsigned char>(*p >> 8));
  }
  LONGLONG total = 0;
  for (size_t at = 0; at < bytes.size();) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, kPiece));
    DWORD done = Write(bytes.data() + at, piece);
    if (done == 0) return total == 0 ? 0 : total;
    total += done;
    if (done < piece) break;
    at += piece;
  }
  return total;
}

LONGLONG TStream::WriteWStringPrefixed(const char16_t* text) {
  if (text == nullptr) text = u"";
  size_t n = 0;
  while (text[n]) ++n;
  DWORD first = WriteUInt32(static_cast<uint32_t>(n));
  if (first == 0) return 0;
  // The total includes the prefix: "abc" gives 4 + 6 = 10, and empty text gives 4.
  return first + WriteWString(text);
}

LONGLONG TStream::CopyFrom(TStream* source) {
  if (source == nullptr) return 0;
  // Copies the source from its beginning, wherever it stood, to this stream's current position;
  // the source's old position is not restored.
  source->SeekSet(0);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  LONGLONG total = 0;
  for (;;) {
    DWORD got = source->Read(buffer.get(), kPiece);
    if (got == 0) break;
    DWORD put = Write(buffer.get(), got);
    total += put;
    if (put < got) break;
  }
  return total;
}

// ---- chunks ----

int TStream::BeginChunk(uint32_t tag) {
  auto entry = std::make_unique<Entry>();
  entry->kind = kChunk;
  entry->position = GetPosition();
  WriteUInt32(tag);
  // Placeholder for the body length, which EndChunk fills in.
  WriteUInt32(0);
  m_stack.push_back(std::move(entry));
  // The index of the new entry equals the depth that EndChunk returns when closing it: 0 for an
  // outermost chunk, 1 for one nested in it.
  return static_cast<int>(m_stack.size()) - 1;
}

int TStream::EndChunk() {
  Entry* e = Top(kChunk);
  if (e == nullptr) return -1;
  LONGLONG end = GetPosition();
  SeekSet(e->position + 4);
  // The length leaves out the 8 header bytes. A chunk begun at 100 with 20 bytes of body ends at
  // 128, and 20 is written at 104.
  WriteUInt32(static_cast<uint32_t>(end - e->position - 8));
  // Returns behind the body, so that the next write does not overwrite it.
  SeekSet(end);
  Pop();
  return static_cast<int>(m_stack.size());
}

// Reads two little-endian values or nothing: on a short read the position goes back to where it
// was and both outputs stay untouched.
bool TStream::ReadHeader(uint32_t& first, uint32_t& second) {
  LONGLONG start = GetPosition();
  unsigned char b[8];
  if (Read(b, 8) != 8) {
    SeekSet(start);
    return false;
  }
  // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
  // bit.
  first = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
  second = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  return true;
}

LONGLONG TStream::ReadChunk(uint32_t* tag) {
  LONGLONG start = GetPosition();
  uint32_t t = 0, length = 0;
  if (!ReadHeader(t, length)) return -1;
  // Added in 64 bits, so a length near 4 GB does not wrap to a small end position.
  LONGLONG end = start + 8 + static_cast<LONGLONG>(length);
  if (end > GetSize()) {  // skipping it would grow the stream
    SeekSet(start);
    return -1;
  }
  if (tag != nullptr) *tag = t;
  auto entry = std::make_unique<Entry>();
  entry->kind = kChunk;
  entry->position = end;
  m_stack.push_back(std::move(entry));
  // A length of 0 is a valid empty chunk that is now open; only -1 means that none was opened.
  return length;
}

// Goes to the end of the body however much of it was read. This is for chunks opened by ReadChunk;
// for one opened by BeginChunk the stored position is its start, and EndChunk must close it.
int TStream::SkipChunk() {
  Entry* e = Top(kChunk);
  if (e == nullptr) return -1;
  SeekSet(e->position);
  Pop();
  return static_cast<int>(m_stack.size());
}

// Like SkipChunk, but having no chunk on top gives 0 instead of -1, the same value as closing the
// last one.
int TStream::CloseChunk() {
  if (Top(kChunk) == nullptr) return 0;
  return SkipChunk();
}

// ---- compressed blocks ----

bool TStream::BeginCompress() {
  auto entry = std::make_unique<Entry>();
  entry->kind = kDeflate;
  entry->position = GetPosition();
  auto d = std::make_unique<Deflater>();
  d->crc = crc32(0, nullptr, 0);
  // Negative window bits select raw deflate without zlib's own header and checksum, which is why
  // the block carries its own sizes and CRC. On failure nothing has been written or pushed.
  if (deflateInit2(&d->z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  d->z.next_out = d->out;
  d->z.avail_out = kPiece;
  entry->deflater = std::move(d);
  // Room for the uncompressed and then the compressed size, filled in by EndCompress. The
  // compressed data follows, with the CRC behind it.
  WriteUInt32(0);
  WriteUInt32(0);
  m_stack.push_back(std::move(entry));
  return true;
}

// Writes what deflate put into the output buffer; false on a short write.
bool TStream::FlushDeflateOutput(Deflater& d) {
  // The used part of the buffer is whatever deflate has not left free.
  DWORD have = kPiece - d.z.avail_out;
  if (have > 0 && Write(d.out, have) != have) return false;
  d.z.next_out = d.out;
  d.z.avail_out = kPiece;
  return true;
}

DWORD TStream::WriteCompress(const void* bytes, DWORD count) {
  Entry* e = Top(kDeflate);
  if (e == nullptr || (bytes == nullptr && count > 0)) return 0;
  Deflater& d = *e->deflater;
  d.z.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  d.z.avail_in = count;
  // Runs until the input is consumed, not until its output is written: the rest stays in deflate
  // and in the buffer until later calls or EndCompress push it out.
  while (d.z.avail_in > 0) {
    if (d.z.avail_out == 0 && !FlushDeflateOutput(d)) return 0;
    if (deflate(&d.z, Z_NO_FLUSH) == Z_STREAM_ERROR) return 0;
  }
  d.crc = crc32(d.crc, static_cast<const Bytef*>(bytes), count);
  return count;
}

// Compresses up to count bytes from the source's current position, stopping early when the source
// ends or a write fails. The result counts uncompressed bytes.
LONGLONG TStream::WriteCompressFrom(TStream* source, LONGLONG count) {
  if (Top(kDeflate) == nullptr || source == nullptr) return 0;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  LONGLONG total = 0;
  while (total < count) {
    DWORD got = source->Read(buffer.get(), static_cast<DWORD>(std::min<LONGLONG>(count - total, kPiece)));
    if (got == 0) break;
    DWORD used = WriteCompress(buffer.get(), got);
    total += used;
    if (used < got) break;
  }
  return total;
}

bool TStream::EndCompress() {
  Entry* e = Top(kDeflate);
  if (e == nullptr) return false;
  Deflater& d = *e->deflater;
  bool ok = true;
  // Finishing may take several rounds, each emptying the buffer to make room for more. A buffer
  // that is already full on entry is handled the same way, as deflate then makes no progress until
  // the flush.
  for (;;) {
    int r = deflate(&d.z, Z_FINISH);
    if (r == Z_STREAM_ERROR) {
      ok = false;
      break;
    }
    if (!FlushDeflateOutput(d)) {
      ok = false;
      break;
    }
    if (r == Z_STREAM_END) break;
  }
  // The header has room for 32-bit sizes only.
  if (d.z.total_in > 0xFFFFFFFFu || d.z.total_out > 0xFFFFFFFFu) ok = false;
  // The totals, the CRC and the start are copied out because Pop destroys the state they live in.
  uint32_t in = static_cast<uint32_t>(d.z.total_in), out = static_cast<uint32_t>(d.z.total_out);
  uLong crc = d.crc;
  LONGLONG start = e->position;
  Pop();  // ends deflate
  LONGLONG end = GetPosition();
  SeekSet(start);
  WriteUInt32(in);
  WriteUInt32(out);
  SeekSet(end);
  if (WriteUInt32(static_cast<uint32_t>(crc)) != 4) ok = false;
  // The block is closed even when this is false, so AbortCompress can no longer rewind it.
  return ok;
}

// Drops the block and moves back to the start of its header. Bytes already written are not
// removed; later writes go over them.
bool TStream::AbortBlock(int kind) {
  Entry* e = Top(kind);
  if (e == nullptr) return false;
  LONGLONG start = e->position;
  Pop();
  SeekSet(start);
  return true;
}

bool TStream::AbortCompress() { return AbortBlock(kDeflate); }

// Opens the block at the current position and returns the uncompressed size its header claims, or
// -1 with the position restored. That size is not verified until the data has been read to its
// end.
LONGLONG TStream::BeginDecompress() {
  LONGLONG start = GetPosition();
  auto f = std::make_unique<Inflater>();
  if (!ReadHeader(f->headerSize, f->headerCompressed)) return -1;
  // The data and the CRC behind it must lie inside the stream.
  if (start + 12 + static_cast<LONGLONG>(f->headerCompressed) > GetSize()) {
    SeekSet(start);
    return -1;
  }
  f->unread = f->headerCompressed;
  f->crc = crc32(0, nullptr, 0);
  // Must be raw inflate, to match the deflateInit2 call in BeginCompress.
  if (inflateInit2(&f->z, -15) != Z_OK) {
    SeekSet(start);
    return -1;
  }
  auto entry = std::make_unique<Entry>();
  entry->kind = kInflate;
  entry->position = start;
  entry->inflater = std::move(f);
  uint32_t size = entry->inflater->headerSize;
  m_stack.push_back(std::move(entry));
  return size;
}

// Returns fewer bytes than asked only when the data ends. Refills go on from the stream's current
// position, so nothing else may move it between calls. After a throw the block is still open, and
// the caller has to abort it.
DWORD TStream::ReadCompress(void* buffer, DWORD count) {
  Entry* e = Top(kInflate);
  if (e == nullptr || buffer == nullptr) return 0;
  Inflater& f = *e->inflater;
  if (f.ended || count == 0) return 0;
  f.z.next_out = static_cast<Bytef*>(buffer);
  f.z.avail_out = count;
  while (f.z.avail_out > 0) {
    if (f.z.avail_in == 0 && f.unread > 0) {
      // Only the block's own bytes are fed to inflate, never the CRC or what follows.
      DWORD want = std::min<DWORD>(kPiece, f.unread);
      DWORD got = Read(f.in, want);
      f.unread -= got;
      if (got < want) f.unread = 0;  // the stream ended early
      f.z.next_in = f.in;
      f.z.avail_in = got;
    }
    int r = inflate(&f.z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      f.ended = true;
      break;
    }
    if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_MEM_ERROR || r == Z_STREAM_ERROR)
      ThrowCorrupt(u"TStream::ReadCompress() data error!");
    // Z_BUF_ERROR alone just means that inflate could not progress this time; it is fatal once no
    // input is left to give it.
    if (r == Z_BUF_ERROR && f.z.avail_in == 0 && f.unread == 0)
      ThrowCorrupt(u"TStream::ReadCompress() in size error!");  // the block ends before its data
  }
  DWORD produced = count - f.z.avail_out;
  f.crc = crc32(f.crc, static_cast<const Bytef*>(buffer), produced);
  // The checks run in the call that sees the end of the data. A caller that takes exactly the
  // expected number of bytes may not have reached it, since the output can fill up first.
  if (f.ended) {
    // Finds the CRC from the header instead of from how far the refills got.
    SeekSet(e->position + 8 + static_cast<LONGLONG>(f.headerCompressed));
    uint32_t stored = ReadUInt32();
    if (stored != static_cast<uint32_t>(f.crc)) ThrowCorrupt(u"TStream::ReadCompress() CRC error!");
    if (f.z.total_out != f.headerSize) ThrowCorrupt(u"TStream::ReadCompress() out size error!");
    // Catches a block whose deflate data stops before the compressed size given in its header.
    if (f.z.total_in != f.headerCompressed) ThrowCorrupt(u"TStream::ReadCompress() in size error!");
  }
  return produced;
}

LONGLONG TStream::ReadCompressTo(TStream* target, LONGLONG count) {
  if (Top(kInflate) == nullptr || target == nullptr) return 0;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  LONGLONG total = 0;
  while (total < count) {
    DWORD got = ReadCompress(buffer.get(), static_cast<DWORD>(std::min<LONGLONG>(count - total, kPiece)));
    if (got == 0) break;
    // Counts what the target accepted, which can be less than what was decompressed.
    total += target->Write(buffer.get(), got);
  }
  return total;
}

bool TStream::EndDecompress() {
  Entry* e = Top(kInflate);
  if (e == nullptr) return false;
  // Skips 8 header bytes, the data and the 4 CRC bytes: a block at 100 with 50 compressed bytes
  // ends at 162. Leaving early is allowed, but the checks in ReadCompress then do not run.
  LONGLONG after = e->position + 12 + static_cast<LONGLONG>(e->inflater->headerCompressed);
  Pop();
  SeekSet(after);
  return true;
}

// Goes back to the header, so the same block can be opened again.
bool TStream::AbortDecompress() { return AbortBlock(kInflate); }

LONGLONG TStream::DecompressTo(TStream* target) {
  LONGLONG size = BeginDecompress();
  // No readable block gives 0, just as an empty block does.
  if (size < 0) return 0;
  LONGLONG total = 0;
  try {
    total = ReadCompressTo(target, size);
    // Data beyond the header's size would otherwise go unread and unchecked: drive the
    // block to its end, where ReadCompress runs its checks.
    unsigned char extra;
    if (!Top(kInflate)->inflater->ended && ReadCompress(&extra, 1) != 0)
      ThrowCorrupt(u"TStream::ReadCompress() out size error!");
  } catch (...) {
    // The position returns to the block's header before the same exception goes on to the caller,
    // who then owns it.
    AbortDecompress();
    throw;
  }
  EndDecompress();
  return total;
}
