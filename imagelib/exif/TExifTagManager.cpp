/*
 * Parses an Exif payload into a tree of directories and writes such a tree back with its
 * thumbnail. m_root is only a container: its children are the top-level directories, the main one
 * at index 0 and the thumbnail's at index 1. Load checks the header, follows the chain of
 * top-level directories, lets LoadIFD descend into sub-directories, and copies the thumbnail last.
 * Store works the other way round: it fixes the thumbnail tags, computes the offsets from
 * GetWriteSize, and then has WriteIFD emit bytes that must land exactly there. Store needs a
 * second directory and thumbnail data, so after Create a thumbnail must be set first.
 */
#include "imagelib/exif/TExifTagManager.h"

#include <cstring>
#include <optional>
#include <set>
#include <span>

#include "compat/base/byte_reader.h"
#include "compat/kernel/systime.h"
#include "imagelib/core/TException.h"
#include "imagelib/exif/ExifDateTime.h"

namespace {

// These six bytes precede the TIFF part and are not counted in its offsets.
constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Shifts make the output independent of the host's byte order: 42 becomes 2A 00 for Intel and 00
// 2A for Motorola.
void Put16(std::vector<uint8_t>& out, uint16_t v, bool motorola) {
  if (motorola) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
}

// The halves must swap places as well as their bytes: 8 becomes 08 00 00 00 or 00 00 00 08.
void Put32(std::vector<uint8_t>& out, uint32_t v, bool motorola) {
  if (motorola) {
    Put16(out, static_cast<uint16_t>(v >> 16), true);
    Put16(out, static_cast<uint16_t>(v), true);
  } else {
    Put16(out, static_cast<uint16_t>(v), false);
    Put16(out, static_cast<uint16_t>(v >> 16), false);
  }
}

}  // namespace

// Shared by the whole of one Load, across the top-level chain and all nesting levels, so offsets
// that point back to an earlier directory cannot make the loader loop.
struct TExifTagManager::LoadState {
  // The TIFF part of the payload; offsets count from its byte-order mark.
  compat::ByteReader& reader;
  std::set<uint32_t> visited;
  int directories = 0;

  // False when the directory at `start` was read before or the budget is spent.
  bool Enter(uint32_t start) {
    // insert reports false in second when the start is already in the set.
    if (directories >= kMaxDirectories || !visited.insert(start).second) return false;
    ++directories;
    return true;
  }
};

bool IsExifPayload(const void* payload, size_t length) {
  // The length is tested first, so memcmp does not read past a short payload.
  return payload != nullptr && length >= sizeof(kExifHeader) && std::memcmp(payload, kExifHeader, sizeof(kExifHeader)) == 0;
}

TExifTagManager::TExifTagManager() = default;

TExifTagManager::~TExifTagManager() = default;

// The byte order is kept.
void TExifTagManager::Clear() {
  m_root.reset();
  m_thumbnail.reset();
}

bool TExifTagManager::SetByteOrder(int order) {
  // Any value other than kMotorola selects Intel.
  m_byteOrder = order == kMotorola ? kMotorola : kIntel;
  return IsMotorola();
}

TExifTagIFD* TExifTagManager::GetMainIFD() const {
  // The cast relies on the root holding directories only, as Load and Create build it; an absent
  // child gives null.
  return m_root ? static_cast<TExifTagIFD*>(m_root->GetAt(0)) : nullptr;
}

TExifTagIFD* TExifTagManager::GetThumbnailIFD() const {
  return m_root ? static_cast<TExifTagIFD*>(m_root->GetAt(1)) : nullptr;
}

bool TExifTagManager::HasThumbnailIFD() const { return m_root && m_root->GetCount() >= 2; }

TExifTagIFD* TExifTagManager::GetExifIFD() const {
  TExifTagIFD* ifd0 = GetMainIFD();
  // Searches the main directory alone, without its sub-directories.
  return ifd0 ? ifd0->FindDirectory(kExifTagExifIFD, false) : nullptr;
}

TExifTagDataBase* TExifTagManager::FindTag(uint16_t tag, bool descend) const {
  // The root's children carry tag 0, so an ordinary tag is found only with descend set. The main
  // directory is then searched before the thumbnail's, and wins for a tag both hold.
  return m_root ? m_root->Find(tag, descend) : nullptr;
}

bool TExifTagManager::GetThumbnail(TStream* stream) const {
  if (!m_thumbnail || stream == nullptr) return false;
  const DWORD size = static_cast<DWORD>(m_thumbnail->GetSize());
  // A short write counts as failure, though part of the data may already be in the stream.
  return stream->Write(m_thumbnail->GetData(), size) == size;
}

void TExifTagManager::SetThumbnailData(const void* bytes, uint32_t size) {
  // The old data goes first, so a failed write leaves no thumbnail. For the same reason bytes must
  // not point into the current thumbnail.
  m_thumbnail.reset();
  if (bytes == nullptr || size == 0) return;
  auto stream = std::make_unique<TStreamMemory>();
  if (stream->Write(bytes, size) == size) m_thumbnail = std::move(stream);
}

TExifTagManager* TExifTagManager::Clone() const {
  auto copy = std::make_unique<TExifTagManager>();
  copy->m_byteOrder = m_byteOrder;
  // Cloning a directory yields a directory, so the cast holds.
  if (m_root) copy->m_root.reset(static_cast<TExifTagIFD*>(m_root->Clone()));
  if (m_thumbnail) {
    copy->SetThumbnailData(m_thumbnail->GetData(),
                           static_cast<uint32_t>(m_thumbnail->GetSize()));
  }
  return copy.release();
}

// ---- loading ----

TExifTagDataBase* TExifTagManager::CreateTag(compat::ByteReader& reader, uint16_t tag, uint16_t type,
                                             uint32_t count, uint32_t valueField) {
  // These three tags become directories whatever type and count the entry states. Only the
  // position is noted here; LoadIFD reads the contents later.
  if (tag == kExifTagExifIFD || tag == kExifTagGpsIFD || tag == kExifTagInteropIFD) {
    const std::optional<uint32_t> pointer = reader.U32(valueField);
    if (!pointer) return nullptr;
    auto dir = std::make_unique<TExifTagIFD>(tag);
    dir->SetDataPointer(*pointer);
    return dir.release();
  }
  const uint32_t elementSize = ExifTypeElementSize(type);
  if (elementSize == 0) return nullptr;
  // The 64-bit product cannot wrap even for the largest count times 8 bytes.
  const uint64_t size = static_cast<uint64_t>(count) * elementSize;
  uint64_t at = valueField;
  // The value field holds either the value or its offset: two Shorts take 4 bytes and sit in the
  // field, one Rational takes 8 and is reached through the offset.
  if (size > 4) {
    const std::optional<uint32_t> pointer = reader.U32(valueField);
    if (!pointer) return nullptr;
    at = *pointer;
  }
  // A value outside the payload is refused before anything is allocated for it.
  const std::optional<std::span<const uint8_t>> value = reader.Bytes(at, size);
  if (!value) return nullptr;
  std::unique_ptr<TExifTagDataBase> entry(CreateExifTagData(tag, type, count));
  uint8_t* data = static_cast<uint8_t*>(entry->GetData());
  std::memcpy(data, value->data(), value->size());
  // Swapping comes after the copy, so the payload stays untouched and the entry holds values in
  // Intel order.
  SwapUnits(data, data + size, entry->GetSwapUnit(), reader.order() == compat::ByteOrder::kBigEndian);
  return entry.release();
}

bool TExifTagManager::LoadIFD(LoadState& state, uint32_t start, TExifTagIFD* directory, uint32_t* next,
                              int depth) {
  // Reads the entry list at start, then the sub-directories it names. A false result means the
  // list ended early; the entries read so far stay in the directory, but next remains 0 and no
  // sub-directory is followed.
  compat::ByteReader& reader = state.reader;
  *next = 0;
  const std::optional<uint16_t> entries = reader.U16(start);
  if (!entries) return false;
  const uint32_t n = *entries;
  // Kept in 64 bits so that stepping past a start near the 32-bit limit cannot wrap.
  uint64_t at = static_cast<uint64_t>(start) + 2;
  uint32_t read = 0;
  // An entry counts only when all of its twelve bytes are there.
  for (; read < n && reader.Holds(at, 12); ++read, at += 12) {
    const std::optional<uint16_t> tag = reader.U16(at);
    const std::optional<uint16_t> type = reader.U16(at + 2);
    const std::optional<uint32_t> count = reader.U32(at + 4);
    if (!tag || !type || !count) break;
    const uint32_t valueField = static_cast<uint32_t>(at + 8);
    TExifTagDataBase* entry = CreateTag(reader, *tag, *type, *count, valueField);
    if (entry == nullptr) {
      if (ExifTypeElementSize(*type) == 0) break;  // a type outside the eight ends the directory
      continue;  // a value outside the payload: only this entry is dropped
    }
    // A repeated tag replaces the earlier entry in its place, so the last one read wins.
    directory->Add(entry);
  }
  // Both a cut-off list and an unknown type arrive here with read below n.
  if (read < n) return false;
  *next = reader.U32(at).value_or(0);

  // Beyond the depth limit sub-directories stay in the tree but empty.
  if (depth < kMaxDepth) {
    for (int32_t i = 0; i < directory->GetCount(); ++i) {
      TExifTagDataBase* e = directory->GetAt(i);
      if (!e->IsDirectory()) continue;
      auto* sub = static_cast<TExifTagIFD*>(e);
      const uint32_t position = sub->GetDataPointer();
      // The TIFF header fills bytes 0 to 7 and a sub-directory is expected past position 8. A
      // skipped one also stays in the tree, empty.
      if (position <= 8 || !state.Enter(position)) continue;
      // The next offset of a sub-directory and its result are both dropped, so damage inside it
      // does not fail the parent.
      uint32_t ignored;
      LoadIFD(state, position, sub, &ignored, depth + 1);
    }
  }
  return true;
}

void TExifTagManager::LoadThumbnail(compat::ByteReader& reader) {
  TExifTagIFD* ifd1 = GetThumbnailIFD();
  if (ifd1 == nullptr) return;
  // Only Long entries are accepted for the position and the length.
  const auto* offset = ExifTagAs<TExifTagLong>(ifd1->Find(kExifJpegInterchangeFormat, true));
  const auto* length = ExifTagAs<TExifTagLong>(ifd1->Find(kExifJpegInterchangeFormatLength, true));
  // A count of 0 would make At(0) throw.
  if (!offset || !length || offset->GetCount() == 0 || length->GetCount() == 0) return;
  const uint32_t at = offset->At(0), size = length->At(0);
  // Refuses a range that does not lie wholly inside the payload; the directories then stay loaded
  // without a thumbnail.
  const std::optional<std::span<const uint8_t>> bytes = reader.Bytes(at, size);
  if (!bytes) return;
  SetThumbnailData(bytes->data(), size);
}

bool TExifTagManager::Load(const void* payload, size_t length) {
  // Whatever was loaded before is gone even when this load fails, but the byte order changes only
  // once the header has passed.
  Clear();
  const auto* bytes = static_cast<const uint8_t*>(payload);
  if (!IsExifPayload(payload, length)) return false;
  // The reader begins after the six header bytes, so the offsets in the payload can be used
  // unchanged.
  compat::ByteReader reader({bytes + 6, length - 6}, compat::ByteOrder::kLittleEndian);
  const size_t size = reader.size();
  // The TIFF header takes 8 bytes: 2 for the mark, 2 for the number 42 and 4 for the first offset.
  if (size < 8) return false;
  // "II" and "MM" read the same in either order.
  const std::optional<uint16_t> mark = reader.U16(0);
  bool motorola;
  if (mark == uint16_t{0x4949}) {
    motorola = false;
  } else if (mark == uint16_t{0x4D4D}) {
    motorola = true;
    reader.set_order(compat::ByteOrder::kBigEndian);
  } else {
    return false;
  }
  // An empty optional compares unequal to any value, so a failed read is refused here too.
  if (reader.U16(2) != uint16_t{42}) return false;
  const std::optional<uint32_t> first = reader.U32(4);
  // An offset of 0 passes and gives an empty root, for which Load still returns true.
  if (!first || *first >= size) return false;
  uint32_t position = *first;

  m_byteOrder = motorola ? kMotorola : kIntel;
  m_root = std::make_unique<TExifTagIFD>(0);
  LoadState state{reader, {}, 0};
  // The chain ends at a zero offset, at a directory already read, or when the budget is spent.
  while (position != 0 && state.Enter(position)) {
    auto* dir = new TExifTagIFD(0);
    // The root owns the directory before it is filled, so nothing leaks if reading throws.
    m_root->Add(dir);
    uint32_t next;
    // A damaged directory ends the chain but keeps its entries, and the load still succeeds.
    if (!LoadIFD(state, position, dir, &next, 0)) break;
    position = next;
  }
  LoadThumbnail(reader);
  return true;
}

// ---- storing ----

void TExifTagManager::SetThumbnailTags(TExifTagIFD* directory) {
  // Without thumbnail data the directory is left as it is.
  if (directory == nullptr || !m_thumbnail) return;
  directory->AddShort(kExifCompression, 6);
  directory->AddRational(kExifXResolution, 72, 1);
  directory->AddRational(kExifYResolution, 72, 1);
  directory->AddShort(kExifResolutionUnit, 2);
  // The 0 holds the place until Store knows the offset. AddLong also replaces an entry of another
  // type, which lets Store fetch this one as a Long.
  directory->AddLong(kExifJpegInterchangeFormat, 0);
  directory->AddLong(kExifJpegInterchangeFormatLength, static_cast<uint32_t>(m_thumbnail->GetSize()));
}

bool TExifTagManager::WriteIFD(std::vector<uint8_t>& out, TExifTagIFD* directory, uint32_t offset,
                               uint32_t next) const {
  const bool motorola = IsMotorola();
  const uint32_t n = static_cast<uint32_t>(directory->GetCount());
  // The entry count is a 16-bit field. The second test proves that the bytes written so far end
  // exactly where the caller's offset says this directory begins.
  if (n > 0xFFFF || out.size() - sizeof(kExifHeader) != offset) return false;
  // Outside values follow the entry list, and sub-directories follow the values. At offset 8 with
  // 2 entries the values begin at 8 + 24 + 6 = 38.
  uint64_t valueOffset = static_cast<uint64_t>(offset) + 12 * static_cast<uint64_t>(n) + 6;
  uint64_t subOffset = offset + directory->GetWriteSize(false);
  std::vector<uint8_t> values;
  std::vector<std::pair<TExifTagIFD*, uint32_t>> subs;

  Put16(out, static_cast<uint16_t>(n), motorola);
  for (uint32_t i = 0; i < n; ++i) {
    TExifTagDataBase* e = directory->GetAt(static_cast<int32_t>(i));
    Put16(out, e->GetTag(), motorola);
    // Clears the high bit, turning the in-memory directory code 0x8004 into 4.
    Put16(out, e->GetType() & 0x7FFF, motorola);
    // GetCount is not virtual; through the base pointer a sub-directory answers 1, the count its
    // pointer entry needs, not its number of entries.
    Put32(out, e->GetCount(), motorola);
    if (e->IsDirectory()) {
      auto* sub = static_cast<TExifTagIFD*>(e);
      if (subOffset > UINT32_MAX) return false;
      Put32(out, static_cast<uint32_t>(subOffset), motorola);
      // Sorting changes the order but not the write size, so the offset just written stays right.
      sub->Sort();
      subs.emplace_back(sub, static_cast<uint32_t>(subOffset));
      // Reserves room for the sub-directory with all it contains, so the next one starts behind
      // it.
      subOffset += sub->GetWriteSize(true);
      continue;
    }
    // An odd size takes its terminating zero element along.
    const uint32_t size = e->GetDataSize();
    const uint32_t rounded = (size + 1) & ~1u;
    // Works on a copy because the swap must not alter the entry in memory.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(e->GetData()),
                               static_cast<const uint8_t*>(e->GetData()) + rounded);
    SwapUnits(bytes.data(), bytes.data() + bytes.size(), e->GetSwapUnit(), motorola);
    // Short values are padded at the end after swapping: a Short of 2 becomes 00 02 00 00 in
    // Motorola order.
    if (rounded <= 4) {
      bytes.resize(4, 0);
      out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
      if (valueOffset > UINT32_MAX) return false;
      Put32(out, static_cast<uint32_t>(valueOffset), motorola);
      values.insert(values.end(), bytes.begin(), bytes.end());
      // Advances by the rounded size, as GetWriteSize does; a 5-byte value moves the next one by
      // 6.
      valueOffset += rounded;
    }
  }
  Put32(out, next, motorola);
  out.insert(out.end(), values.begin(), values.end());
  // The order must be that in which the offsets were handed out, or the position test in the
  // nested call fails.
  for (auto& [sub, at] : subs) {
    if (!WriteIFD(out, sub, at, 0)) return false;
  }
  return true;
}

uint32_t TExifTagManager::Store(TStream* stream) {
  // Returns the number of bytes written, or 0 on failure. The tree is changed on the way:
  // thumbnail tags are set and directories are sorted.
  if (stream == nullptr || !m_root || !HasThumbnailIFD() || !m_thumbnail) return 0;
  for (int32_t i = 0; i < m_root->GetCount(); ++i) {
    // Checked up front because the casts below assume directories.
    if (!m_root->GetAt(i)->IsDirectory()) return 0;
  }
  TExifTagIFD* ifd1 = GetThumbnailIFD();
  // Must come before any size is computed, since added entries enlarge the directory.
  SetThumbnailTags(ifd1);

  const bool motorola = IsMotorola();
  std::vector<uint8_t> out(kExifHeader, kExifHeader + 6);
  out.push_back(motorola ? 'M' : 'I');
  out.push_back(motorola ? 'M' : 'I');
  Put16(out, 42, motorola);
  Put32(out, 8, motorola);

  // The thumbnail goes behind all directories, so its offset is the 8-byte header plus their full
  // write sizes.
  uint64_t thumbnailOffset = 8;
  for (int32_t i = 0; i < m_root->GetCount(); ++i) {
    thumbnailOffset += static_cast<TExifTagIFD*>(m_root->GetAt(i))->GetWriteSize(true);
  }
  if (thumbnailOffset + static_cast<uint64_t>(m_thumbnail->GetSize()) > UINT32_MAX) return 0;
  // Overwriting the placeholder keeps the entry's size, so the offset just computed remains valid.
  ExifTagAs<TExifTagLong>(ifd1->Find(kExifJpegInterchangeFormat, false))
      ->SetAt(static_cast<uint32_t>(thumbnailOffset), 0);

  uint64_t running = 8;
  for (int32_t i = 0; i < m_root->GetCount(); ++i) {
    auto* dir = static_cast<TExifTagIFD*>(m_root->GetAt(i));
    dir->Sort();
    const uint64_t size = dir->GetWriteSize(true);
    const bool last = i + 1 == m_root->GetCount();
    // Each directory links to the place where the following one will start; the last links to 0.
    if (!WriteIFD(out, dir, static_cast<uint32_t>(running), last ? 0 : static_cast<uint32_t>(running + size))) {
      return 0;
    }
    running += size;
  }

  const uint64_t total = out.size() + static_cast<uint64_t>(m_thumbnail->GetSize());
  try {
    const LONGLONG before = stream->GetPosition();
    if (stream->Write(out.data(), static_cast<DWORD>(out.size())) != out.size()) return 0;
    if (stream->CopyFrom(m_thumbnail.get()) != m_thumbnail->GetSize()) return 0;
    // Measured as a difference because the stream need not stand at its beginning.
    const LONGLONG written = stream->GetPosition() - before;
    return written == static_cast<LONGLONG>(total) ? static_cast<uint32_t>(written) : 0;
  } catch (TException* e) {
    // The exception is thrown as a pointer, so the handler has to free it.
    delete e;
    return 0;
  }
}

// ---- the default block ----

bool TExifTagManager::Create() {
  // Builds a fresh tree with default values; the byte order is left as set, and any earlier
  // thumbnail is dropped.
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[20] = {};
  FormatExifDateTime(now, date);

  m_thumbnail.reset();
  m_root = std::make_unique<TExifTagIFD>(0);
  auto* ifd0 = new TExifTagIFD(0);
  m_root->Add(ifd0);
  ifd0->AddRational(kExifXResolution, 72, 1);
  ifd0->AddRational(kExifYResolution, 72, 1);
  ifd0->AddShort(kExifResolutionUnit, 2);
  ifd0->AddShort(kExifYCbCrPositioning, 2);
  auto* exif = new TExifTagIFD(kExifTagExifIFD);
  // ifd0 owns the new directory from here on; the raw pointer stays usable because later additions
  // use other tags and do not replace it.
  ifd0->Add(exif);
  ifd0->AddAscii(kExifImageDescription, "");
  ifd0->AddShort(kExifOrientation, 1);
  // The explicit 20 fixes the count at the size of the buffer, however long the text is.
  ifd0->AddAscii(kExifDateTime, date, 20);

  exif->AddUndefined(kExifVersion, "0220", 4);
  exif->AddAscii(kExifDateTimeOriginal, date, 20);
  exif->AddAscii(kExifDateTimeDigitized, date, 20);
  static constexpr uint8_t kComponents[4] = {1, 2, 3, 0};
  exif->AddUndefined(kExifComponentsConfiguration, kComponents, 4);
  exif->AddUndefined(kExifFlashpixVersion, "0100", 4);
  exif->AddShort(kExifColorSpace, 1);
  exif->AddLong(kExifPixelXDimension, 0);
  exif->AddLong(kExifPixelYDimension, 0);
  auto* interop = new TExifTagIFD(kExifTagInteropIFD);
  // Nested below the Exif directory, so finding it from the main one needs descend.
  exif->Add(interop);
  interop->AddAscii(kExifInteroperabilityIndex, "R98", 4);
  interop->AddUndefined(kExifInteroperabilityVersion, "0100", 4);

  // The empty second directory is what HasThumbnailIFD looks for; Store fills it through
  // SetThumbnailTags.
  m_root->Add(new TExifTagIFD(0));
  return true;
}
