// What the image library calls in the outside media-object library. Its media objects are
// not COM objects: each starts with a pointer to its own table of functions, and every
// function takes the object first (the C calling convention of this system). Slot numbers
// and record sizes moved between the library's versions; the adapters know which is which.
#pragma once

#include <cstdint>

// One entry of a table; cast to the slot's real type before the call.
using KorrimaSlot = void (*)();

struct KorrimaMediaObject {
  const KorrimaSlot* table;
};

struct KorrimaSubObject {
  const KorrimaSlot* table;
};

// Filled by the library with each frame; the image library does not read it.
struct KorrimaFrameInfo {
  uint8_t bytes[64];
};

// The image library's own code for "no media object open" and "not in this version".
inline constexpr uint32_t kKorrimaNoObject = 0x80000010u;

inline constexpr char16_t kKorrimaLibraryName[] = u"KRMMediaObject.dll";
inline constexpr char kKorrimaCreateExport[] = "KrmCreateMediaObjectW";

namespace korrima {

// The export: up to major version 4 (path, object out); from 5 on with a third argument 0.
using CreateFn4 = uint32_t (*)(const char16_t* path, KorrimaMediaObject** object);
using CreateFn5 = uint32_t (*)(const char16_t* path, KorrimaMediaObject** object, uint32_t reserved);

using CallFn = uint32_t (*)(KorrimaMediaObject* self);      // slot 0
using ReleaseFn = void (*)(KorrimaMediaObject* self);       // slot 1
using StateFn = int32_t (*)(KorrimaMediaObject* self);      // slot 4
using ValueFn = uint32_t (*)(KorrimaMediaObject* self);     // slots 5 to 8, 11 to 14, 16 to 19
using SubObjectFn = KorrimaSubObject* (*)(KorrimaMediaObject* self, uint32_t index);  // slots 9, 10
using Value64Fn = uint64_t (*)(KorrimaMediaObject* self);   // slot 15
using FlagFn = uint8_t (*)(KorrimaMediaObject* self);       // slot 20
// Slot 21: frame low, frame high, info, pixels, size in bytes (in and out), work record.
using ReadFrameFn = uint32_t (*)(KorrimaMediaObject* self, uint32_t frameLow, uint32_t frameHigh,
                                 KorrimaFrameInfo* info, void* pixels, uint32_t* size, void* work);
// The output-format slot: width, height, format record.
using OutputFormatFn = uint32_t (*)(KorrimaMediaObject* self, uint32_t width, uint32_t height, void* format);
// The value slot of a sub-object.
using SubValueFn = uint32_t (*)(KorrimaSubObject* self, uint32_t value);

template <typename Fn, typename Object>
Fn Slot(const Object* object, int slot) {
  return reinterpret_cast<Fn>(object->table[slot]);
}

}  // namespace korrima
