/*
 * Answers each GetProtocolInfos call by asking the descriptors of the stored formats, in order,
 * for their strings and copying them into a new array.
 */
#include "server/ZrvHaulservCap.h"

#include "logging/CatchChain.h"
#include "server/base/LogSites.h"
#include "server/base/OutsideObjects.h"

HRESULT CZrvHaulservCap::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CZrvHaulservCap::FinalRelease() {
  m_marshaler.Release();
  m_formats.clear();
}

void CZrvHaulservCap::SetFormats(const FormatList& formats) { m_formats = formats; }

HRESULT CZrvHaulservCap::GetProtocolInfos(SAFEARRAY** protocolInfos) {
  if (!protocolInfos) return E_POINTER;
  try {
    CComSafeArray<BSTR> texts;
    texts.Create(0, 0);
    for (const FormatEntry& entry : m_formats) {
      // One entry without a descriptor fails the whole call; the local array then frees the
      // strings gathered so far.
      if (!entry.descriptor) throw E_POINTER;
      _bstr_t text(GetText(entry.descriptor.p, &IProtocolInfo::get_ProtocolInfo).c_str());
      texts.Add(static_cast<BSTR>(text));
    }
    *protocolInfos = texts.Detach();
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kCapGetProtocolInfos)
}
