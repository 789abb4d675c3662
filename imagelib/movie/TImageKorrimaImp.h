// The adapters for the library's versions. They differ only in data: the sizes of the
// records handed to the frame and output-format slots, where the output-format slot and
// the sub-objects' value slots sit, and two habits of the 3.x and 4.x libraries.
#pragma once

#include "imagelib/movie/TImageKorrimaIF.h"

// Passed to the adapter template by value, which needs C++20 and a type whose members are all
// public and usable in constant expressions. Layouts with equal values would name the same class,
// so the adapter field matters: it is all that separates kKorrimaLayout105 from kKorrimaLayout100.
struct KorrimaLayout {
  int adapter;                // 105 for 10.5 and above, 100, 95, ... 30: names the class
  uint32_t major;             // what GetVersion gives
  uint32_t workRecordSize;    // bytes of the work record of the frame slot (21)
  uint32_t formatRecordSize;  // bytes of the output-format record
  // 26 from 7.0 upwards, 23 in the earlier layouts.
  int outputFormatSlot;
  int subObjectASlot;         // value slot of sub-object A (media slot 9); -1: no sub-objects
  int subObjectBSlot;         // value slot of sub-object B (media slot 10)
  bool clampFlag;             // the library takes only 0 or 1 as the output flag
  bool strictResults;         // the library's non-zero results all mean "no object"
};

// Values follow the order of the fields above, so a new field must be added to every row in the
// same place. Neighbouring rows may differ very little: 9.5 and 9.0 share major 9 and all slots,
// but their work records take 312 and 276 bytes.
inline constexpr KorrimaLayout kKorrimaLayout105{105, 10, 312, 152, 26, 23, 15, false, false};
inline constexpr KorrimaLayout kKorrimaLayout100{100, 10, 312, 152, 26, 23, 15, false, false};
inline constexpr KorrimaLayout kKorrimaLayout95{95, 9, 312, 152, 26, 23, 15, false, false};
inline constexpr KorrimaLayout kKorrimaLayout90{90, 9, 276, 152, 26, 23, 15, false, false};
inline constexpr KorrimaLayout kKorrimaLayout80{80, 8, 276, 152, 26, 23, 15, false, false};
inline constexpr KorrimaLayout kKorrimaLayout70{70, 7, 212, 152, 26, 23, 15, false, false};
inline constexpr KorrimaLayout kKorrimaLayout60{60, 6, 212, 148, 23, 20, 15, false, false};
inline constexpr KorrimaLayout kKorrimaLayout55{55, 5, 212, 144, 23, 22, 21, false, false};
inline constexpr KorrimaLayout kKorrimaLayout50{50, 5, 172, 140, 23, 22, 21, false, false};
inline constexpr KorrimaLayout kKorrimaLayout40{40, 4, 172, 136, 23, 22, 17, true, false};
// With -1 for both value slots, SetSubParam returns kKorrimaNoObject before it touches the object.
inline constexpr KorrimaLayout kKorrimaLayout30{30, 3, 172, 136, 23, -1, -1, true, true};

template <KorrimaLayout L>
class _TImageKorrimaImp final : public _TImageKorrimaIF {
 public:
  // Refers to the template parameter object, which has static storage, so the reference holds for
  // the whole run.
  static constexpr const KorrimaLayout& kLayout = L;

  _TImageKorrimaImp() = default;
  ~_TImageKorrimaImp() override;

  // Does not identify the class: the 10.5 and 10.0 adapters both give 10, the 5.5 and 5.0 ones
  // both give 5.
  uint32_t GetVersion() override { return L.major; }
  uint32_t Open(const char16_t* path) override;
  // Still owned by the adapter, and null while nothing is open.
  KorrimaMediaObject* GetMediaObject() override { return m_object; }
  void CallOp0() override;
  void Close() override;
  int32_t GetState() override;
  // In this and the similar getters the first number is the slot and the second the answer when
  // nothing is open.
  uint32_t GetValue5() override { return Value(5, 0); }
  uint32_t GetDuration() override { return Value(6, 0); }
  uint32_t GetValue7() override { return Value(7, 0); }
  uint32_t GetValue8() override { return Value(8, 0); }
  // With nothing open both aspect values are 1, an even ratio that asks for no change of width.
  uint32_t GetAspectX() override { return Value(11, 1); }
  uint32_t GetAspectY() override { return Value(12, 1); }
  uint32_t GetFrameRateNumerator() override { return Value(13, 0); }
  uint32_t GetFrameRateDenominator() override { return Value(14, 0); }
  uint64_t GetTotalFrames() override;
  uint32_t GetVideoKind() override { return Value(16, 255); }
  uint32_t GetWidth() override { return Value(17, 0); }
  uint32_t GetHeight() override { return Value(18, 0); }
  uint32_t GetValue19() override { return Value(19, 0); }
  bool GetFlag20() override;
  uint32_t ReadFrame(uint32_t frameLow, uint32_t frameHigh, KorrimaFrameInfo* info, void* pixels,
                     uint32_t* size) override;
  // The high half of the frame number is 0, so this reaches frames below 2^32.
  uint32_t ReadFrame32(uint32_t frame, KorrimaFrameInfo* info, void* pixels, uint32_t* size) override {
    return ReadFrame(frame, 0, info, pixels, size);
  }
  uint32_t SetOutputFormat(uint32_t width, uint32_t height, uint32_t mode, uint32_t flag, uint32_t reserved) override;
  // 9 is the media object's slot that hands out the sub-object; the layout's number is a slot in
  // that sub-object's own table. SetSubParamB works alike with 10: on 9.0, index 0 and value 1
  // fetch sub-object 0 through slot 10, then call its slot 15 with 1.
  uint32_t SetSubParamA(uint32_t index, uint32_t value) override {
    return SetSubParam(9, L.subObjectASlot, index, value);
  }
  uint32_t SetSubParamB(uint32_t index, uint32_t value) override {
    return SetSubParam(10, L.subObjectBSlot, index, value);
  }

 private:
  // The slot must hold a function of type ValueFn, as the cast is not checked.
  uint32_t Value(int slot, uint32_t absent);
  uint32_t SetSubParam(int mediaSlot, int valueSlot, uint32_t index, uint32_t value);
  // Zero passes unchanged. A failure code of 5 becomes kKorrimaNoObject under the 3.0 layout and
  // stays 5 under the others.
  uint32_t Result(uint32_t code) const { return L.strictResults && code != 0 ? kKorrimaNoObject : code; }

  // Owned from Open to Close, null in between. The base class forbids copying, so two adapters
  // cannot end up releasing the same object.
  KorrimaMediaObject* m_object = nullptr;
};

// Tells including files not to instantiate these classes themselves; the member bodies that are
// not in this header come from the matching list in the .cpp file.
extern template class _TImageKorrimaImp<kKorrimaLayout105>;
extern template class _TImageKorrimaImp<kKorrimaLayout100>;
extern template class _TImageKorrimaImp<kKorrimaLayout95>;
extern template class _TImageKorrimaImp<kKorrimaLayout90>;
extern template class _TImageKorrimaImp<kKorrimaLayout80>;
extern template class _TImageKorrimaImp<kKorrimaLayout70>;
extern template class _TImageKorrimaImp<kKorrimaLayout60>;
extern template class _TImageKorrimaImp<kKorrimaLayout55>;
extern template class _TImageKorrimaImp<kKorrimaLayout50>;
extern template class _TImageKorrimaImp<kKorrimaLayout40>;
extern template class _TImageKorrimaImp<kKorrimaLayout30>;

using _TImageKorrimaImp105 = _TImageKorrimaImp<kKorrimaLayout105>;
using _TImageKorrimaImp100 = _TImageKorrimaImp<kKorrimaLayout100>;
using _TImageKorrimaImp95 = _TImageKorrimaImp<kKorrimaLayout95>;
using _TImageKorrimaImp90 = _TImageKorrimaImp<kKorrimaLayout90>;
using _TImageKorrimaImp80 = _TImageKorrimaImp<kKorrimaLayout80>;
using _TImageKorrimaImp70 = _TImageKorrimaImp<kKorrimaLayout70>;
using _TImageKorrimaImp60 = _TImageKorrimaImp<kKorrimaLayout60>;
using _TImageKorrimaImp55 = _TImageKorrimaImp<kKorrimaLayout55>;
using _TImageKorrimaImp50 = _TImageKorrimaImp<kKorrimaLayout50>;
using _TImageKorrimaImp40 = _TImageKorrimaImp<kKorrimaLayout40>;
using _TImageKorrimaImp30 = _TImageKorrimaImp<kKorrimaLayout30>;
