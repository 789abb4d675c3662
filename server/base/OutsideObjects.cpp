/*
 * Creates a COM object through IUnknown first, so that OleRun has put it into the running state
 * before the wanted interface is asked for.
 */
#include "server/base/OutsideObjects.h"

HRESULT CreateOutsideObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return hr;
  if (!unknown) return E_POINTER;
  hr = OleRun(unknown);
  if (FAILED(hr)) return hr;
  hr = unknown->QueryInterface(iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}
