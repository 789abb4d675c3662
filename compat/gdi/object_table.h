// The process-wide table behind every graphics handle. A handle is a slot number with a
// generation and a kind, so a deleted, stale or made-up handle is recognised and refused.
// Objects are shared: a drawing call keeps what it draws with alive even if another thread
// deletes the handle meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/gdi/dib_layout.h"
#include "compat/gdi/surface.h"

namespace compat::gdi {

enum class ObjectKind : uint32_t { kDc = 1, kBitmap = 2, kPalette = 3 };

struct GdiObject {
  explicit GdiObject(ObjectKind k) : kind(k) {}
  virtual ~GdiObject() = default;
  const ObjectKind kind;
  bool stock = false;  // lives as long as the process; deleting it does nothing
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(ObjectKind::kBitmap) {}
  ~BitmapObject() override;
  BitmapObject(const BitmapObject&) = delete;
  BitmapObject& operator=(const BitmapObject&) = delete;

  // Allocates pixel memory for the layout, zeroed unless the thread holds a
  // ScopedUnclearedBitmaps; false when there is not enough memory.
  bool Allocate();
  Surface View() const;

  DibLayout layout;  // the colour table lives here and may be changed through a DC
  PixelCodec codec;
  void* storage = nullptr;
  size_t mappedBytes = 0;  // storage is a mapping of this length, else from calloc
  uint8_t* bits = nullptr;
  bool dibSection = true;  // false: a device bitmap, whose bits are never handed out
  void* selectedIn = nullptr;  // the DC holding it, if any
};

struct PaletteObject : GdiObject {
  PaletteObject() : GdiObject(ObjectKind::kPalette) {}
  std::vector<PALETTEENTRY> entries;
  uint32_t selections = 0;  // DCs holding it
};

struct DcObject : GdiObject {
  DcObject() : GdiObject(ObjectKind::kDc) {}
  void* bitmapHandle = nullptr;
  std::shared_ptr<BitmapObject> bitmap;
  void* paletteHandle = nullptr;
  std::shared_ptr<PaletteObject> palette;
  int stretchMode = BLACKONWHITE;
  POINT brushOrigin{0, 0};
};

class ObjectTable {
 public:
  static ObjectTable& Instance();

  // Every member below expects this mutex to be held.
  std::mutex& Mutex() { return mutex_; }

  void* Insert(std::shared_ptr<GdiObject> object);  // null when the table is full
  std::shared_ptr<GdiObject> Find(const void* handle) const;
  template <class T>
  std::shared_ptr<T> FindAs(const void* handle, ObjectKind kind) const {
    std::shared_ptr<GdiObject> o = Find(handle);
    if (!o || o->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(o);
  }
  void Erase(const void* handle);

  void* StockBitmap() const { return stockBitmap_; }
  void* DefaultPalette() const { return defaultPalette_; }

 private:
  ObjectTable();
  struct Slot {
    uint32_t generation = 1;
    std::shared_ptr<GdiObject> object;
  };
  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  void* stockBitmap_ = nullptr;
  void* defaultPalette_ = nullptr;
};

}  // namespace compat::gdi
