/*
 * Drives the library's media object through the numbered slots of its function table, with one
 * template body for all versions and the layout L supplying sizes and slot numbers. Open gets the
 * object from the manager and Close gives it back; in between, the other methods look up a slot
 * and call it. With no object they return a default or kKorrimaNoObject. The bodies are compiled
 * here alone, through the instantiations at the end.
 */
#include "imagelib/movie/TImageKorrimaImp.h"

#include <vector>

#include "imagelib/movie/TKorrimaMediaObjectManager.h"

using namespace korrima;

_TImageKorrimaIF::~_TImageKorrimaIF() = default;

template <KorrimaLayout L>
_TImageKorrimaImp<L>::~_TImageKorrimaImp() {
  Close();
}

template <KorrimaLayout L>
uint32_t _TImageKorrimaImp<L>::Open(const char16_t* path) {
  // Comes before the path check, so even a null path drops the object that was open.
  Close();
  if (!path) return kKorrimaNoObject;
  // Preset to failure, so success has to be reported by CreateMediaObject itself.
  uint32_t result = kKorrimaNoObject;
  m_object = TKorrimaMediaObjectManager::Instance().CreateMediaObject(path, &result);
  return Result(result);
}

template <KorrimaLayout L>
void _TImageKorrimaImp<L>::CallOp0() {
  if (m_object) Slot<CallFn>(m_object, 0)(m_object);
}

template <KorrimaLayout L>
void _TImageKorrimaImp<L>::Close() {
  if (!m_object) return;
  KorrimaMediaObject* object = m_object;
  // Cleared before the release, so a further Close finds nothing and the object is not released
  // twice.
  m_object = nullptr;
  TKorrimaMediaObjectManager::ReleaseMediaObject(object);
}

template <KorrimaLayout L>
int32_t _TImageKorrimaImp<L>::GetState() {
  return m_object ? Slot<StateFn>(m_object, 4)(m_object) : -1;
}

template <KorrimaLayout L>
uint32_t _TImageKorrimaImp<L>::Value(int slot, uint32_t absent) {
  return m_object ? Slot<ValueFn>(m_object, slot)(m_object) : absent;
}

template <KorrimaLayout L>
uint64_t _TImageKorrimaImp<L>::GetTotalFrames() {
  return m_object ? Slot<Value64Fn>(m_object, 15)(m_object) : 0;
}

template <KorrimaLayout L>
bool _TImageKorrimaImp<L>::GetFlag20() {
  return m_object && Slot<FlagFn>(m_object, 20)(m_object) != 0;
}

template <KorrimaLayout L>
uint32_t _TImageKorrimaImp<L>::ReadFrame(uint32_t frameLow, uint32_t frameHigh, KorrimaFrameInfo* info,
                                         void* pixels, uint32_t* size) {
  if (!m_object) return kKorrimaNoObject;
  // Exactly the version's size, so that a library writing past it is caught rather than
  // trampling its neighbours.
  std::vector<uint8_t> work(L.workRecordSize, 0);
  return Result(Slot<ReadFrameFn>(m_object, 21)(m_object, frameLow, frameHigh, info, pixels, size, work.data()));
}

template <KorrimaLayout L>
uint32_t _TImageKorrimaImp<L>::SetOutputFormat(uint32_t width, uint32_t height, uint32_t mode, uint32_t flag,
                                               uint32_t) {
  if (!m_object) return kKorrimaNoObject;
  if (L.clampFlag && flag >= 2) flag = 1;
  std::vector<uint8_t> format(L.formatRecordSize, 0);
  // Writes both values low byte first: mode 2 fills bytes 0 to 3 with 2, 0, 0, 0, and the flag
  // takes bytes 4 to 7. The rest of the record stays zero.
  for (int i = 0; i < 4; ++i) {
    format[i] = static_cast<uint8_t>(mode >> (8 * i));
    format[4 + i] = static_cast<uint8_t>(flag >> (8 * i));
  }
  return Result(Slot<OutputFormatFn>(m_object, L.outputFormatSlot)(m_object, width, height, format.data()));
}

template <KorrimaLayout L>
uint32_t _TImageKorrimaImp<L>::SetSubParam(int mediaSlot, int valueSlot, uint32_t index, uint32_t value) {
  if (valueSlot < 0 || !m_object) return kKorrimaNoObject;
  // The sub-object is asked for only while the library reports state 1.
  if (Slot<StateFn>(m_object, 4)(m_object) != 1) return kKorrimaNoObject;
  KorrimaSubObject* sub = Slot<SubObjectFn>(m_object, mediaSlot)(m_object, index);
  if (!sub) return kKorrimaNoObject;
  // Returned without Result, as the one strict layout, kKorrimaLayout30, has no sub-objects and
  // has already left above.
  return Slot<SubValueFn>(sub, valueSlot)(sub, value);
}

// This list has to match the extern declarations in the header; a layout missing here would leave
// its users without code at link time.
template class _TImageKorrimaImp<kKorrimaLayout105>;
template class _TImageKorrimaImp<kKorrimaLayout100>;
template class _TImageKorrimaImp<kKorrimaLayout95>;
template class _TImageKorrimaImp<kKorrimaLayout90>;
template class _TImageKorrimaImp<kKorrimaLayout80>;
template class _TImageKorrimaImp<kKorrimaLayout70>;
template class _TImageKorrimaImp<kKorrimaLayout60>;
template class _TImageKorrimaImp<kKorrimaLayout55>;
template class _TImageKorrimaImp<kKorrimaLayout50>;
template class _TImageKorrimaImp<kKorrimaLayout40>;
template class _TImageKorrimaImp<kKorrimaLayout30>;
