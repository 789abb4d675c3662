// The resolver of one media folder: resource ids are paths relative to the folder, and a
// resolved source is the file's full path as text. Only the ids the host published resolve;
// anything else in the folder is not found, as peer servers answer for what they did not
// index. It answers IDispatch because that is how resolvers are handed to the streaming
// server; it offers no members through it.
#pragma once

#include <map>
#include <string>

#include "compat/atl/atl.h"
#include "host/resolver/MediaFolder.h"
#include "idl/Haulserv.h"

namespace haulhost {

class FolderResolver : public CComObjectRootEx<CComMultiThreadModel>,
                       public IZrvResResolver,
                       public IDispatch {
 public:
  BEGIN_COM_MAP(FolderResolver)
  COM_INTERFACE_ENTRY(IZrvResResolver)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(const MediaFolder& folder, FolderResolver** resolver);

  const MediaFolder& folder() const { return *folder_; }
  // From now on the id resolves to the path the listing found for it, as long as a regular
  // file is there with no link on its way: a name swapped later for a link is not found.
  void Publish(const std::u16string& id, const std::u16string& path);
  // The same with the path the id names now, every link resolved; the folder's error when it
  // names none.
  HRESULT Publish(const std::u16string& id);
  // The exporter the server handed over, or null when it is not active.
  CComPtr<IZrvResExporter> Exporter();

  // IZrvResResolver
  HRESULT SetExporter(IZrvResExporter* exporter) override;
  HRESULT Resolve(BSTR id, VARIANT* source) override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;

 private:
  std::optional<MediaFolder> folder_;
  CComPtr<IZrvResExporter> exporter_;
  std::map<std::u16string, std::u16string> published_;  // id -> path
};

}  // namespace haulhost
