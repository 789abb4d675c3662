#include "host/resolver/FolderResolver.h"

#include <new>

#include "compat/atl/make_com_object.h"
#include "host/common/ComText.h"

namespace haulhost {

HRESULT FolderResolver::Create(const MediaFolder& folder, FolderResolver** resolver) {
  return MakeComObject<FolderResolver>(resolver,
                                       [&](FolderResolver& object) { object.folder_.emplace(folder); });
}

CComPtr<IZrvResExporter> FolderResolver::Exporter() {
  ObjectLock lock(this);
  return exporter_;
}

void FolderResolver::Publish(const std::u16string& id, const std::u16string& path) {
  ObjectLock lock(this);
  published_[id] = path;
}

HRESULT FolderResolver::Publish(const std::u16string& id) {
  std::u16string path;
  HRESULT hr = folder_->Resolve(id, &path);
  if (SUCCEEDED(hr)) Publish(id, path);
  return hr;
}

HRESULT FolderResolver::SetExporter(IZrvResExporter* exporter) {
  CComPtr<IZrvResExporter> previous;
  ObjectLock lock(this);
  previous = std::move(exporter_);
  exporter_ = exporter;
  return S_OK;
}

HRESULT FolderResolver::Resolve(BSTR id, VARIANT* source) {
  if (!source) return E_POINTER;
  VariantInit(source);
  if (!id) return E_INVALIDARG;
  try {
    std::u16string path;
    {
      ObjectLock lock(this);
      auto it = published_.find(std::u16string(BstrView(id)));
      if (it == published_.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      path = it->second;
    }
    // The reader's confined open refuses a link swapped in after this check; the server then
    // asks again, and this check says the name is not found.
    HRESULT hr = folder_->CheckListed(path);
    if (FAILED(hr)) return hr;
    BSTR text = nullptr;
    hr = ReturnBstr(path, &text);
    if (FAILED(hr)) return hr;
    source->vt = VT_BSTR;
    source->bstrVal = text;
    return S_OK;
  } catch (const std::bad_alloc&) {
    // The id or its path could not be held: a shortage, not a file that is missing.
    return E_OUTOFMEMORY;
  }
}

HRESULT FolderResolver::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT FolderResolver::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT FolderResolver::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FolderResolver::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace haulhost
