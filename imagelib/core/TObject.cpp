/*
 * Keeps an object's name and a table of typed properties, each held as raw bytes with a type and a
 * size, and converts between number types on reading. The property setters all end in SetProperty,
 * which stores a private copy; the number getters go through ReadConverted, which picks one
 * element and converts it under the lock. Enumeration keeps one cursor per thread into the same
 * table, so removing an entry has to move the cursors. Names and values are returned as pointers
 * into stored data and hold only until that data is replaced or removed.
 */
#include "imagelib/core/TObject.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <variant>
#include <vector>

#include "compat/base/hresult.h"

namespace {

bool ValidName(const char16_t* name) { return name && name[0]; }

// Only the low byte of the type counts, so an array is measured by its element. 0 marks values
// without fixed-size elements, such as texts and item lists, and must be ruled out before dividing
// by it.
uint32_t ElementSize(uint32_t type) {
  switch (type & 0xFF) {
    case kPropertyBool:
      return 1;
    case kPropertyInt:
    case kPropertyUInt:
      return 4;
    case kPropertyDouble:
      return 8;
    default:
      return 0;
  }
}

// Reads element index of a scalar or array property; false when there is none.
template <typename T>
bool ReadElement(const ImageProperty& p, int32_t index, T* out) {
  const uint32_t es = ElementSize(p.type);
  // The size comparison comes first and so keeps a zero es away from the division. Only whole
  // elements count: 10 bytes of int32 hold indexes 0 and 1.
  if (es != sizeof(T) || index < 0 || static_cast<uint32_t>(index) >= p.size / es) return false;
  std::memcpy(out, p.data.get() + size_t{es} * static_cast<uint32_t>(index), sizeof(T));
  return true;
}

// Joins several lambdas into one visitor. Where a specific and an `auto` lambda match equally
// well, the specific one wins, so `auto` takes just the remaining types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Element `index` of a bool, int32, uint32 or double property, scalar or array; none for
// other types and indexes out of range.
TObject::Element ElementOf(const ImageProperty& p, int32_t index) {
  switch (p.type & 0xFF) {
    case kPropertyBool: {
      uint8_t v;
      if (ReadElement(p, index, &v)) return v != 0;
      break;
    }
    case kPropertyInt: {
      int32_t v;
      if (ReadElement(p, index, &v)) return v;
      break;
    }
    case kPropertyUInt: {
      uint32_t v;
      if (ReadElement(p, index, &v)) return v;
      break;
    }
    case kPropertyDouble: {
      double v;
      if (ReadElement(p, index, &v)) return v;
      break;
    }
  }
  return std::monostate();
}

// Casting a double outside the int32 range is undefined, hence the clamping first: 3e9 gives
// 2147483647. Within the range the fraction is dropped, so -2.9 gives -2.
int32_t DoubleToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

// The low 32 bits of the value truncated toward zero; negatives and non-numbers give 0.
uint32_t DoubleToUInt(double d) {
  if (!(d > 0) || !std::isfinite(d)) return 0;
  // 4294967298.7 is truncated to 4294967298 and leaves 2; the remainder always fits the cast.
  return static_cast<uint32_t>(std::fmod(std::trunc(d), 4294967296.0));
}

// Walks an item list to its terminating zero count; 0 when the list is malformed.
uint32_t ItemListSize(const uint8_t* items) {
  // Each item starts with a 16-bit byte count that includes the count itself: items of 6 and 4
  // bytes plus the closing zero give 12. No length is passed in, so the memory must be readable up
  // to that zero.
  uint64_t total = 0;
  for (;;) {
    uint16_t count;
    std::memcpy(&count, items + total, 2);
    if (count == 0) break;
    if (count < 2) return 0;  // an item always holds its own count
    total += count;
    // Keeps the sum, with the final 2 added, inside 32 bits.
    if (total > 0xFFFF0000u) return 0;
  }
  return static_cast<uint32_t>(total + 2);
}

// One buffer per thread: the next number formatted on the same thread overwrites the text returned
// before.
thread_local char16_t t_formatted[256];

const char16_t* Formatted(const char* text, size_t length) {
  // Leaves room for the terminator in the 256 units.
  if (length > 255) length = 255;
  for (size_t i = 0; i < length; ++i) t_formatted[i] = static_cast<unsigned char>(text[i]);
  t_formatted[length] = 0;
  return t_formatted;
}

template <typename T>
bool SetArray(TObject* self, const char16_t* name, PropertyType type, const T* values, int32_t count) {
  if (count <= 0 || !values) return false;
  // Multiplied in 64 bits: 0x20000000 doubles make 2^32 bytes, which is refused here where a
  // 32-bit product would wrap to 0.
  const uint64_t size = uint64_t{sizeof(T)} * static_cast<uint32_t>(count);
  if (size > std::numeric_limits<uint32_t>::max()) return false;
  return self->SetProperty(name, type, static_cast<uint32_t>(size), values);
}

}  // namespace

TObject::TObject() = default;

// The derived parts are already destroyed at this point, so the qualified call names the version
// that runs.
TObject::~TObject() { TObject::ClearProperties(); }

void TObject::ClearProperties() {
  TSingleLock lock(&lock_);
  // The cursors go before the entries they point to; a thread in the middle of an enumeration then
  // gets null as its next name.
  cursors_.clear();
  properties_.clear();
  name_.clear();
}

// Takes no lock itself: the caller must hold lock_ while it uses the iterator, and must have
// checked the name for null.
TObject::Table::const_iterator TObject::Lookup(const char16_t* name) const {
  return properties_.find(std::u16string(name));
}

bool TObject::SetProperty(const char16_t* name, PropertyType type, uint32_t size, const void* data) {
  if (!ValidName(name) || size == 0 || !data) return false;
  // Rounded up to whole code units plus a terminator, so a text of any byte count ends inside
  // the buffer.
  const size_t stored = ((size_t{size} + 1) & ~size_t{1}) + 2;
  // 5 bytes are stored in 8 and 4 bytes in 6, while p.size keeps the caller's count. The copy is
  // complete before the old buffer is released, so data may point into the very value being
  // replaced.
  auto copy = std::make_unique<uint8_t[]>(stored);
  std::memcpy(copy.get(), data, size);
  std::memset(copy.get() + size, 0, stored - size);
  TSingleLock lock(&lock_);
  // An existing entry keeps its node, so enumeration cursors stay valid.
  ImageProperty& p = properties_[std::u16string(name)];
  p.type = type;
  p.size = size;
  p.data = std::move(copy);
  return true;
}

bool TObject::HasProperty(const char16_t* name) const {
  if (!ValidName(name)) return false;
  TSingleLock lock(&lock_);
  return Lookup(name) != properties_.end();
}

// The outputs are optional and written only when the property exists. The data pointer leaves the
// lock with the caller and goes stale as soon as the property is set again, removed or cleared.
bool TObject::FindProperty(const char16_t* name, PropertyType* type, uint32_t* size,
                           const void** data) const {
  if (!ValidName(name)) return false;
  TSingleLock lock(&lock_);
  auto it = Lookup(name);
  if (it == properties_.end()) return false;
  if (type) *type = it->second.type;
  if (size) *size = it->second.size;
  if (data) *data = it->second.data.get();
  return true;
}

bool TObject::RemoveProperty(const char16_t* name) {
  if (!ValidName(name)) return false;
  TSingleLock lock(&lock_);
  auto it = properties_.find(std::u16string(name));
  if (it == properties_.end()) return false;
  // A thread enumerating over the removed entry goes on with the next one.
  auto next = std::next(it);
  // Must run before the erase, after which an iterator to the entry could no longer be compared.
  // If the entry was the last one, the cursor moves to the end and the enumeration finishes.
  for (auto& [thread, cursor] : cursors_) {
    if (cursor == it) cursor = next;
  }
  properties_.erase(it);
  return true;
}

PropertyType TObject::GetPropertyType(const char16_t* name) const {
  PropertyType type = PropertyType(0);
  return FindProperty(name, &type, nullptr, nullptr) ? type : PropertyType(0);
}

uint32_t TObject::GetPropertySize(const char16_t* name) const {
  uint32_t size = 0;
  return FindProperty(name, nullptr, &size, nullptr) ? size : 0;
}

int32_t TObject::GetPropertyCount(const char16_t* name) const {
  PropertyType type;
  uint32_t size;
  if (!FindProperty(name, &type, &size, nullptr)) return 0;
  const uint32_t es = ElementSize(type);
  // 40 bytes of int32 count as 10; a text or an item list counts as one value, whatever its size.
  return es ? static_cast<int32_t>(size / es) : 1;
}

bool TObject::SetPropertyBool(const char16_t* name, bool value) {
  const uint8_t b = value ? 1 : 0;
  return SetProperty(name, kPropertyBool, 1, &b);
}

bool TObject::SetPropertyBoolArray(const char16_t* name, const bool* values, int32_t count) {
  // Checked here as well as in SetArray, because a negative count cast to unsigned would ask the
  // vector for billions of bytes.
  if (count <= 0 || !values) return false;
  std::vector<uint8_t> bytes(static_cast<uint32_t>(count));
  // Stored as bytes of 0 or 1, since the element size is fixed at 1 and that of bool is up to the
  // platform.
  for (int32_t i = 0; i < count; ++i) bytes[i] = values[i] ? 1 : 0;
  return SetArray(this, name, kPropertyBoolArray, bytes.data(), count);
}

bool TObject::SetPropertyInt(const char16_t* name, int32_t value) {
  return SetProperty(name, kPropertyInt, 4, &value);
}

bool TObject::SetPropertyIntArray(const char16_t* name, const int32_t* values, int32_t count) {
  return SetArray(this, name, kPropertyIntArray, values, count);
}

bool TObject::SetPropertyUInt(const char16_t* name, uint32_t value) {
  return SetProperty(name, kPropertyUInt, 4, &value);
}

bool TObject::SetPropertyUIntArray(const char16_t* name, const uint32_t* values, int32_t count) {
  return SetArray(this, name, kPropertyUIntArray, values, count);
}

bool TObject::SetPropertyDouble(const char16_t* name, double value) {
  return SetProperty(name, kPropertyDouble, 8, &value);
}

bool TObject::SetPropertyDoubleArray(const char16_t* name, const double* values, int32_t count) {
  return SetArray(this, name, kPropertyDoubleArray, values, count);
}

bool TObject::SetPropertyString(const char16_t* name, const char16_t* text) {
  if (!text) return false;
  // The terminator is counted: "ab" takes 6 bytes and an empty text 2, so SetProperty does not
  // refuse the latter as having no size.
  const uint64_t size = (std::char_traits<char16_t>::length(text) + 1) * uint64_t{2};
  if (size > std::numeric_limits<uint32_t>::max()) return false;
  return SetProperty(name, kPropertyString, static_cast<uint32_t>(size), text);
}

bool TObject::SetPropertyItemList(const char16_t* name, const void* items) {
  if (!items) return false;
  const uint32_t size = ItemListSize(static_cast<const uint8_t*>(items));
  if (size == 0) return false;
  return SetProperty(name, kPropertyItemList, size, items);
}

// Gives the fallback for an invalid name, a missing property, an index out of range or a type
// without elements. The value is copied and converted under the lock, so no pointer into the table
// gets out.
template <typename R, typename Convert>
R TObject::ReadConverted(const char16_t* name, int32_t index, R fallback, Convert convert) const {
  if (!ValidName(name)) return fallback;
  TSingleLock lock(&lock_);
  auto it = Lookup(name);
  if (it == properties_.end()) return fallback;
  const Element e = ElementOf(it->second, index);
  if (std::holds_alternative<std::monostate>(e)) return fallback;
  // The empty alternative has been handled, yet std::visit needs a callable for every alternative,
  // which is why the converters below still accept monostate.
  return std::visit([&](auto v) -> R { return convert(v); }, e);
}

bool TObject::GetPropertyBool(const char16_t* name, int32_t index) const {
  return ReadConverted(name, index, false,
                       Overloaded{
                           [](std::monostate) { return false; },
                           [](auto v) { return v != 0; },
                       });
}

// An unsigned value loses its top bit, so 0x80000001 reads as 1, whereas a double is clamped to
// the int32 range.
int32_t TObject::GetPropertyInt(const char16_t* name, int32_t index) const {
  return ReadConverted(name, index, int32_t{0},
                       Overloaded{
                           [](std::monostate) { return int32_t{0}; },
                           [](bool v) { return int32_t{v}; },
                           [](int32_t v) { return v; },
                           [](uint32_t v) { return static_cast<int32_t>(v & 0x7FFFFFFF); },
                           [](double v) { return DoubleToInt(v); },
                       });
}

// A negative int reads as 0. A large double wraps instead of being clamped: 4294967296.0 gives 0.
uint32_t TObject::GetPropertyUInt(const char16_t* name, int32_t index) const {
  return ReadConverted(name, index, uint32_t{0},
                       Overloaded{
                           [](std::monostate) { return uint32_t{0}; },
                           [](bool v) { return uint32_t{v}; },
                           [](int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; },
                           [](uint32_t v) { return v; },
                           [](double v) { return DoubleToUInt(v); },
                       });
}

double TObject::GetPropertyDouble(const char16_t* name, int32_t index) const {
  return ReadConverted(name, index, 0.0,
                       Overloaded{
                           [](std::monostate) { return 0.0; },
                           [](bool v) { return v ? 1.0 : 0.0; },
                           [](auto v) { return static_cast<double>(v); },
                       });
}

// A stored text is returned in place; a number or bool is formatted from its first element into
// the thread's buffer. An item list has no such element and gives null.
const char16_t* TObject::GetPropertyString(const char16_t* name) const {
  if (!ValidName(name)) return nullptr;
  TSingleLock lock(&lock_);
  auto it = Lookup(name);
  if (it == properties_.end()) return nullptr;
  const ImageProperty& p = it->second;
  if ((p.type & 0xFF) == kPropertyString) return reinterpret_cast<const char16_t*>(p.data.get());
  // The largest double has 309 digits before the point and, with sign, point and six decimals,
  // needs 317 characters. Formatted then keeps the first 255.
  char text[400];
  const auto r =
      std::visit(Overloaded{
                     [&](std::monostate) {
                       return std::to_chars_result{text, std::errc::invalid_argument};
                     },
                     [&](bool v) {
                       const std::string_view t = v ? "true" : "false";
                       return std::to_chars_result{std::copy(t.begin(), t.end(), text), std::errc()};
                     },
                     [&](double v) {
                       // "%lf": six decimals, whatever the process locale.
                       return std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
                     },
                     [&](auto v) { return std::to_chars(text, text + sizeof text, v); },
                 },
                 ElementOf(p, 0));
  if (r.ec != std::errc()) return nullptr;
  return Formatted(text, static_cast<size_t>(r.ptr - text));
}

const void* TObject::GetPropertyItemList(const char16_t* name) const {
  PropertyType type;
  const void* data;
  if (!FindProperty(name, &type, nullptr, &data) || type != kPropertyItemList) return nullptr;
  return data;
}

void TObject::BeginEnumProperties() {
  TSingleLock lock(&lock_);
  // Starts over if this thread was already enumerating; other threads keep their own places.
  cursors_[std::this_thread::get_id()] = properties_.begin();
}

const char16_t* TObject::NextPropertyName() {
  TSingleLock lock(&lock_);
  auto c = cursors_.find(std::this_thread::get_id());
  if (c == cursors_.end() || c->second == properties_.end()) return nullptr;
  const char16_t* name = c->second->first.c_str();
  // The cursor has moved on before the name is used, so the caller may remove the property just
  // returned and continue. The name itself lives no longer than its entry.
  ++c->second;
  return name;
}

// The value is copied out under this object's lock and set on the target after it is
// released, so two objects copying into each other never wait on each other.
bool TObject::CopyPropertyTo(const char16_t* name, TObject* target) const {
  if (!target || !ValidName(name)) return false;
  PropertyType type;
  std::vector<uint8_t> value;
  {
    TSingleLock lock(&lock_);
    auto it = Lookup(name);
    if (it == properties_.end()) return false;
    type = it->second.type;
    value.assign(it->second.data.get(), it->second.data.get() + it->second.size);
  }
  return target->SetProperty(name, type, static_cast<uint32_t>(value.size()), value.data());
}

// Properties of the target under other names stay, those under the same name are replaced, and the
// object's own name is not copied. Because the lock is released before the second loop, the target
// may even be this object.
void TObject::CopyPropertiesTo(TObject* target) const {
  if (!target) return;
  struct Entry {
    std::u16string name;
    PropertyType type;
    std::vector<uint8_t> value;
  };
  std::vector<Entry> snapshot;
  {
    TSingleLock lock(&lock_);
    snapshot.reserve(properties_.size());
    for (const auto& [name, p] : properties_) {
      snapshot.push_back({name, p.type, std::vector<uint8_t>(p.data.get(), p.data.get() + p.size)});
    }
  }
  for (const Entry& e : snapshot) {
    target->SetProperty(e.name.c_str(), e.type, static_cast<uint32_t>(e.value.size()), e.value.data());
  }
}

const char16_t* TObject::GetName() const {
  TSingleLock lock(&lock_);
  // The lock covers only the fetching of the pointer; a later SetName or ClearProperties makes it
  // stale.
  return name_.c_str();
}

HRESULT TObject::SetName(const char16_t* name) {
  // Null is refused, while an empty text is a valid name and is how SetSource marks a source
  // without a path.
  if (!name) return E_FAIL;
  std::u16string copy(name);  // the text may be our own name
  TSingleLock lock(&lock_);
  name_ = std::move(copy);
  return S_OK;
}
