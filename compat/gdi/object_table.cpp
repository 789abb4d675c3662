#include "compat/gdi/object_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/gdi/gdi.h"
#include "compat/kernel/kept_memory.h"

namespace compat::gdi {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargePixelBytes = size_t{8} << 20;

constexpr uint32_t kMaxSlots = 1u << 27;

// handle = generation << 32 | (slot + 1) << 4 | kind; never null, never a real address.
uintptr_t Encode(uint32_t slot, uint32_t generation, ObjectKind kind) {
  return (static_cast<uintptr_t>(generation) << 32) | (static_cast<uintptr_t>(slot + 1) << 4) |
         static_cast<uintptr_t>(kind);
}

// The twenty colours every device context starts with.
constexpr PALETTEENTRY kDefaultPalette[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// Large pixel blocks freed lately, kept for makers that overwrite every byte. Bounded, and
// let go of once unused for a few seconds, so that an idle process holds none of them.
constexpr size_t kMaxKeptBlocks = 2;
constexpr size_t kMaxKeptBytes = size_t{160} << 20;

thread_local int t_unclearedScopes = 0;

compat::KeptBlocks& BlockPool() {
  // Never destroyed, as bitmaps may outlive statics; and made in place, as the first use may
  // be a bitmap's destructor where memory has run out.
  alignas(compat::KeptBlocks) static unsigned char place[sizeof(compat::KeptBlocks)];
  static auto* pool = new (place) compat::KeptBlocks(kMaxKeptBlocks, kMaxKeptBytes);
  return *pool;
}

}  // namespace

BitmapObject::~BitmapObject() {
  if (mappedBytes != 0) {
    BlockPool().Give(storage, mappedBytes);
    // A large bitmap goes when a picture's work ends: the heap blocks freed with it go back to
    // the system once all is quiet.
    compat::TrimHeapWhenIdle();
  } else {
    std::free(storage);
  }
}

bool BitmapObject::Allocate() {
  const size_t bytes = static_cast<size_t>(layout.imageBytes);
  if (bytes >= kLargePixelBytes) {
    // A photo's bitmap, made for every picture converted: fresh anonymous pages come zeroed,
    // and huge pages spare most of the page faults that touching them would cost.
    const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    size_t taken = 0;
    if (t_unclearedScopes > 0) {
      if (void* kept = BlockPool().Take(length, length + length / 4, &taken)) {
        storage = kept;
        mappedBytes = taken;
        bits = static_cast<uint8_t*>(kept);
        codec.Init(layout.masks);
        return true;
      }
    }
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      madvise(p, length, MADV_HUGEPAGE);  // only advice: without huge pages, small ones serve
      storage = p;
      mappedBytes = length;
      bits = static_cast<uint8_t*>(p);
      codec.Init(layout.masks);
      return true;
    }
  }
  storage = std::calloc(bytes + 63, 1);
  if (storage == nullptr) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(storage);
  bits = reinterpret_cast<uint8_t*>((p + 63) & ~uintptr_t{63});
  codec.Init(layout.masks);
  return true;
}

Surface BitmapObject::View() const { return MakeSurface(layout, bits, &codec); }

ObjectTable& ObjectTable::Instance() {
  static ObjectTable* table = new ObjectTable();  // never destroyed: handles may outlive statics
  return *table;
}

ObjectTable::ObjectTable() {
  // What a fresh memory DC holds: one black pixel of one bit.
  auto bitmap = std::make_shared<BitmapObject>();
  bitmap->stock = true;
  bitmap->dibSection = false;
  bitmap->layout.width = 1;
  bitmap->layout.height = 1;
  bitmap->layout.bitCount = 1;
  bitmap->layout.kind = PixelKind::kIndexed1;
  bitmap->layout.colorCount = 2;
  bitmap->layout.colors[1] = RGBQUAD{255, 255, 255, 0};
  bitmap->layout.stride = DibStride(1, 1);
  bitmap->layout.imageBytes = bitmap->layout.stride;
  bitmap->Allocate();
  stockBitmap_ = Insert(bitmap);

  auto palette = std::make_shared<PaletteObject>();
  palette->stock = true;
  palette->entries.assign(std::begin(kDefaultPalette), std::end(kDefaultPalette));
  defaultPalette_ = Insert(palette);
}

void* ObjectTable::Insert(std::shared_ptr<GdiObject> object) {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= kMaxSlots) return nullptr;
    slot = static_cast<uint32_t>(slots_.size());
    // Room for every slot in the free list now, so that Erase, which runs in destructors,
    // never allocates.
    if (free_.capacity() <= slots_.size()) free_.reserve(std::max<size_t>(2 * free_.capacity(), 64));
    slots_.emplace_back();
  }
  const ObjectKind kind = object->kind;
  slots_[slot].object = std::move(object);
  return reinterpret_cast<void*>(Encode(slot, slots_[slot].generation, kind));
}

std::shared_ptr<GdiObject> ObjectTable::Find(const void* handle) const {
  const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  const uint64_t index = (v >> 4) & 0x0FFFFFFFu;
  if (index == 0 || index > slots_.size()) return nullptr;
  const Slot& s = slots_[index - 1];
  if (!s.object || static_cast<uint32_t>(v >> 32) != s.generation ||
      static_cast<uintptr_t>(s.object->kind) != (v & 0xF)) {
    return nullptr;
  }
  return s.object;
}

void ObjectTable::Erase(const void* handle) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  const uint64_t index = (v >> 4) & 0x0FFFFFFFu;
  if (index == 0 || index > slots_.size()) return;
  Slot& s = slots_[index - 1];
  if (!s.object || static_cast<uint32_t>(v >> 32) != s.generation) return;
  s.object.reset();
  s.generation = s.generation == UINT32_MAX ? 1 : s.generation + 1;
  free_.push_back(static_cast<uint32_t>(index - 1));
}

}  // namespace compat::gdi

namespace compat {

ScopedUnclearedBitmaps::ScopedUnclearedBitmaps() { ++gdi::t_unclearedScopes; }
ScopedUnclearedBitmaps::~ScopedUnclearedBitmaps() { --gdi::t_unclearedScopes; }

}  // namespace compat
