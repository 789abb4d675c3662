/*
 * Keeps the stream in one contiguous block, either owned and grown with realloc or attached and
 * only read. Operations that enlarge the stream first call Grow for capacity and then set the
 * size, with Extend clearing bytes that were never written. Read and Write work at m_position, and
 * m_attached decides whether the block may be grown, written or freed.
 */
#include "imagelib/core/TStreamMemory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Has to be a power of two, because Grow rounds with a bit mask.
constexpr ULONGLONG kUnit = 0x10000;
// The largest block whose size, rounded up to the unit, still fits the 32-bit counts.
constexpr ULONGLONG kMaxBlock = 0x100000000ull - kUnit;

}  // namespace

TStreamMemory::TStreamMemory()
    : m_attached(false), m_data(nullptr), m_capacity(0), m_size(0), m_position(0) {}

TStreamMemory::TStreamMemory(const void* block, DWORD size) : TStreamMemory() { Attach(block, size); }

TStreamMemory::~TStreamMemory() { Close(); }

void TStreamMemory::Attach(const void* block, DWORD size) {
  Close();
  m_attached = true;
  // The const is cast away only to share the m_data member; Write, Grow and SetSize refuse while
  // m_attached is set.
  m_data = static_cast<BYTE*>(const_cast<void*>(block));
  m_capacity = m_size = block != nullptr ? size : 0;
  m_position = 0;
}

bool TStreamMemory::Open(const char16_t*, DWORD) {
  Close();
  return true;
}

void TStreamMemory::Close() {
  // The flag must be tested before it is cleared below, or an attached block would be freed here.
  if (!m_attached) std::free(m_data);
  m_data = nullptr;
  m_attached = false;
  m_capacity = m_size = m_position = 0;
}

bool TStreamMemory::Grow(ULONGLONG needed) {
  if (m_attached || needed > kMaxBlock) return false;
  if (needed <= m_capacity && m_data != nullptr) return true;
  // Rounds up to whole units: 0x10001 bytes needed gives a capacity of 0x20000.
  ULONGLONG capacity = (needed + (kUnit - 1)) & ~(kUnit - 1);
  if (capacity == 0) return true;
  void* block = std::realloc(m_data, static_cast<size_t>(capacity));
  // A failed realloc leaves the old block alive, so m_data and m_capacity are still valid and the
  // content is kept.
  if (block == nullptr) return false;
  m_data = static_cast<BYTE*>(block);
  m_capacity = static_cast<DWORD>(capacity);
  return true;
}

void TStreamMemory::Extend(DWORD newSize) {
  // Bytes past m_size may hold old data after a shrink, so they are cleared when the size passes
  // over them again. The caller must have called Grow first.
  if (newSize > m_size) std::memset(m_data + m_size, 0, newSize - m_size);
  m_size = newSize;
}

DWORD TStreamMemory::Read(void* buffer, DWORD count) {
  if (m_position >= m_size || buffer == nullptr) return 0;
  DWORD n = count < m_size - m_position ? count : m_size - m_position;
  std::memcpy(buffer, m_data + m_position, n);
  m_position += n;
  return n;
}

DWORD TStreamMemory::Write(const void* buffer, DWORD count) {
  if (m_attached || buffer == nullptr || count == 0) return 0;
  // Added in 64 bits, so that a sum beyond 4 GB is refused by Grow and does not wrap to a small
  // number.
  ULONGLONG end = static_cast<ULONGLONG>(m_position) + count;
  if (!Grow(end)) return 0;
  // A position left past the end by a shrinking SetSize leaves a gap; it reads as zero.
  if (m_position > m_size) Extend(m_position);
  std::memcpy(m_data + m_position, buffer, count);
  m_position = static_cast<DWORD>(end);
  if (m_position > m_size) m_size = m_position;
  return count;
}

LONGLONG TStreamMemory::Seek(LONGLONG offset, DWORD origin) {
  ULONGLONG high = static_cast<ULONGLONG>(offset) >> 32;
  if (high != 0 && high != 0xFFFFFFFFull) return 0;
  LONGLONG at;
  switch (origin) {
    case 0:
      at = offset;
      break;
    case 1:
      at = static_cast<LONGLONG>(m_position) + offset;
      break;
    case 2:
      // With a size of 100, an offset of 10 gives position 90; a negative offset goes past the end
      // and grows an owned stream.
      at = static_cast<LONGLONG>(m_size) - offset;
      break;
    default:
      at = m_position;
      break;
  }
  if (at < 0) at = 0;
  if (at > static_cast<LONGLONG>(m_size)) {
    if (m_attached) {
      at = m_size;  // not ours to grow
    } else {
      // When growth fails, the position stays where it was and is given back.
      if (!Grow(static_cast<ULONGLONG>(at))) return m_position;
      Extend(static_cast<DWORD>(at));
    }
  }
  m_position = static_cast<DWORD>(at);
  return at;
}

bool TStreamMemory::SetSize(LONGLONG size) {
  if (m_attached || size < 0 || size >= 0x100000000ll) return false;
  if (!Grow(static_cast<ULONGLONG>(size))) return false;
  Extend(static_cast<DWORD>(size));
  return true;
}
