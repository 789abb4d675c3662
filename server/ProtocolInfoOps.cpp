/*
 * Folds entries whose descriptors agree in protocol, network, content format and a non-empty
 * profile into one. MergeFormatList drives this: it clones the first descriptor of a group, tests
 * each later entry against the clone with IsSameProtocolInfo and hands matches to
 * MergeProtocolInfo, so the caller's descriptors are only read. Play speeds travel as arrays of
 * VARIANT, which GetSpeeds checks and ForEachText walks as text for copying, searching and merging
 * alike. Failures leave as exceptions, some a plain HRESULT, others a COM error.
 */
#include "server/ProtocolInfoOps.h"

#include <optional>
#include <string>

#include "server/DlnaHeaderValues.h"
#include "server/base/OutsideObjects.h"

namespace {

// A descriptor's play speeds, which must be an array of VARIANT.
void GetSpeeds(IProtocolInfo* descriptor, OwnedSafeArray& speeds) {
  Check(Need(descriptor)->get_PlaySpeeds(&speeds.p), descriptor);
  VARTYPE type = VT_EMPTY;
  // The null test must come first, as the later calls need an array; a missing array is refused
  // like one of the wrong shape.
  if (!speeds.p || SafeArrayGetDim(speeds.p) != 1 || FAILED(SafeArrayGetVartype(speeds.p, &type)) ||
      type != VT_VARIANT)
    throw E_INVALIDARG;
}

// Each element of an array of VARIANT as text, in index order; an element that cannot be
// converted raises a COM error.
template <class Visit>
void ForEachText(SAFEARRAY* list, Visit visit) {
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(list, 1, &lower)) || FAILED(SafeArrayGetUBound(list, 1, &upper)))
    throw E_INVALIDARG;
  // The counter is wider than LONG so that an upper bound at LONG's maximum still ends the loop.
  // An empty array has upper = lower - 1 and gets no pass.
  for (int64_t i = lower; i <= upper; ++i) {
    LONG at = static_cast<LONG>(i);
    _variant_t element;
    HRESULT hr = SafeArrayGetElement(list, &at, &element);
    if (FAILED(hr)) _com_issue_error(hr);
    _variant_t text;
    hr = VariantChangeType(&text, &element, 0, VT_BSTR);
    if (FAILED(hr)) _com_issue_error(hr);
    // The text is freed when the pass ends, so a visitor that keeps it must copy it. Returning
    // true stops the walk.
    if (visit(text.bstrVal)) return;
  }
}

bool SameText(BSTR a, BSTR b) {
  // Null matches only null, not an empty string.
  if (!a || !b) return !a && !b;
  UINT n = SysStringLen(a);
  return n == SysStringLen(b) && std::char_traits<char16_t>::compare(a, b, n) == 0;
}

void AppendText(CComSafeArray<VARIANT>& list, BSTR text) {
  _variant_t element;
  element.vt = VT_BSTR;
  element.bstrVal = SysAllocStringLen(text, SysStringLen(text));
  if (text && !element.bstrVal) _com_issue_error(E_OUTOFMEMORY);
  list.Add(element);
}

// A copy of an array of VARIANT that may grow.
CComSafeArray<VARIANT> Growable(SAFEARRAY* list) {
  CComSafeArray<VARIANT> copy;
  // Creates a real array of no elements: with a null one, the search in MergeProtocolInfo would
  // throw E_INVALIDARG for a destination without speeds.
  copy.Create(0, 0);
  ForEachText(list, [&](BSTR text) {
    AppendText(copy, text);
    return false;
  });
  return copy;
}

}  // namespace

CComPtr<IProtocolInfo> CloneProtocolInfo(IProtocolInfo* source) {
  CComPtr<IProtocolInfo> clone;
  HRESULT hr = CreateOutsideObject(CLSID_ProtocolInfo, IProtocolInfo::kIid, reinterpret_cast<void**>(&clone));
  if (FAILED(hr)) throw hr;
  PutText(clone.p, &IProtocolInfo::put_Protocol, GetText(source, &IProtocolInfo::get_Protocol));
  PutText(clone.p, &IProtocolInfo::put_Network, GetText(source, &IProtocolInfo::get_Network));
  PutText(clone.p, &IProtocolInfo::put_ContentFormat, GetText(source, &IProtocolInfo::get_ContentFormat));
  PutText(clone.p, &IProtocolInfo::put_ProfileName, GetText(source, &IProtocolInfo::get_ProfileName));
  PutFlag(clone.p, &IProtocolInfo::put_TimeSeekSupported, GetFlag(source, &IProtocolInfo::get_TimeSeekSupported));
  PutFlag(clone.p, &IProtocolInfo::put_RangeSupported, GetFlag(source, &IProtocolInfo::get_RangeSupported));
  PutFlag(clone.p, &IProtocolInfo::put_ConversionIndicator,
          GetFlag(source, &IProtocolInfo::get_ConversionIndicator));
  PutText(clone.p, &IProtocolInfo::put_DlnaFlags, GetText(source, &IProtocolInfo::get_DlnaFlags));

  OwnedSafeArray speeds;
  GetSpeeds(source, speeds);
  CComSafeArray<VARIANT> texts = Growable(speeds.p);
  Check(clone->put_PlaySpeeds(texts.GetCount() ? texts.m_psa : nullptr), clone.p);

  PutText(clone.p, &IProtocolInfo::put_AdditionalInfo, GetText(source, &IProtocolInfo::get_AdditionalInfo));
  return clone;
}

bool IsSameProtocolInfo(IProtocolInfo* a, IProtocolInfo* b) {
  // Comparison is exact, so a difference in case alone keeps two descriptors apart.
  if (GetText(a, &IProtocolInfo::get_Protocol) != GetText(b, &IProtocolInfo::get_Protocol)) return false;
  if (GetText(a, &IProtocolInfo::get_Network) != GetText(b, &IProtocolInfo::get_Network)) return false;
  if (GetText(a, &IProtocolInfo::get_ContentFormat) != GetText(b, &IProtocolInfo::get_ContentFormat)) return false;
  std::u16string profile = GetText(a, &IProtocolInfo::get_ProfileName);
  return !profile.empty() && profile == GetText(b, &IProtocolInfo::get_ProfileName);
}

bool IsStringInArray(BSTR text, SAFEARRAY* list) {
  bool found = false;
  ForEachText(list, [&](BSTR element) { return found = SameText(text, element); });
  return found;
}

void MergeProtocolInfo(IProtocolInfo* source, IProtocolInfo* destination) {
  // Flags are only ever switched on: a false source leaves the destination's value alone.
  if (GetFlag(source, &IProtocolInfo::get_TimeSeekSupported) == VARIANT_TRUE)
    PutFlag(destination, &IProtocolInfo::put_TimeSeekSupported, VARIANT_TRUE);
  if (GetFlag(source, &IProtocolInfo::get_RangeSupported) == VARIANT_TRUE)
    PutFlag(destination, &IProtocolInfo::put_RangeSupported, VARIANT_TRUE);

  OwnedSafeArray sourceSpeeds, destinationSpeeds;
  GetSpeeds(source, sourceSpeeds);
  GetSpeeds(destination, destinationSpeeds);
  CComSafeArray<VARIANT> merged = Growable(destinationSpeeds.p);
  // The search covers what this loop has already added, so repeats within the source are dropped
  // too. Destination 1, 2 and source 2, 1/2, 1/2 give 1, 2, 1/2.
  ForEachText(sourceSpeeds.p, [&](BSTR speed) {
    if (!IsStringInArray(speed, merged)) AppendText(merged, speed);
    return false;
  });
  Check(destination->put_PlaySpeeds(merged), destination);

  if (GetFlag(source, &IProtocolInfo::get_ConversionIndicator) == VARIANT_TRUE)
    PutFlag(destination, &IProtocolInfo::put_ConversionIndicator, VARIANT_TRUE);

  std::u16string destinationFlags = GetText(destination, &IProtocolInfo::get_DlnaFlags);
  std::optional<std::u16string> flags =
      OrDlnaFlags(GetText(source, &IProtocolInfo::get_DlnaFlags), destinationFlags);
  // Without a combined value the destination keeps its flags. The speeds are already stored by
  // now, so a failure here leaves the destination partly merged.
  if (flags) PutText(destination, &IProtocolInfo::put_DlnaFlags, *flags);
}

FormatList MergeFormatList(FormatList formats) {
  FormatList result;
  for (size_t i = 0; i < formats.size(); ++i) {
    CComPtr<IProtocolInfo> clone = CloneProtocolInfo(Need(formats[i].descriptor.p));
    for (size_t j = i + 1; j < formats.size();) {
      if (IsSameProtocolInfo(clone, Need(formats[j].descriptor.p))) {
        MergeProtocolInfo(formats[j].descriptor, clone);
        // Erasing moves the next entry into position j, so j stays. For A, B, A2 with A2 matching
        // A, the first pass removes A2 and the outer loop goes on to B.
        formats.erase(formats.begin() + static_cast<ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
    result.push_back(FormatEntry{formats[i].format, clone});
  }
  return result;
}
