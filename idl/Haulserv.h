// The library's own interfaces and class ids. Every interface derives directly from
// IUnknown; every method returns an HRESULT.
// A number after a method ("// 3") is its vtable slot: 0 to 2 are IUnknown's.
#pragma once

#include "compat/com/com.h"
#include "idl/HttpSvrLib.h"
#include "idl/ResponseHook.h"

inline constexpr CLSID CLSID_ZrvStreamhaulServer = compat::MakeGuid("{C3B9E10B-7035-4B6F-8F2C-99A16E902273}");
inline constexpr CLSID CLSID_ZrvResExporter = compat::MakeGuid("{3E8C321F-D247-4AEA-8523-C51B8374456C}");
inline constexpr CLSID CLSID_ZrvExportedResInfo = compat::MakeGuid("{75591207-5550-4D74-9334-AF19AC6AC25B}");
inline constexpr CLSID CLSID_ZrvExportedResInfos = compat::MakeGuid("{1249A221-4E52-4664-9D78-2EF575848E79}");
inline constexpr CLSID CLSID_ZrvHaulservCap = compat::MakeGuid("{974BDF6B-C401-4D6F-ABF7-960328F973C5}");
inline constexpr CLSID CLSID_ZrvResAttribute = compat::MakeGuid("{125B348E-16BA-48FB-A6BD-1EFA338F9D4A}");
inline constexpr CLSID CLSID_ZrvResAttributes = compat::MakeGuid("{86298A76-4BC7-414D-BFD8-FCAFEF7E9F9A}");

// Type-library ids the class registrations name (no type library is registered): the first
// for the server, the capability and the two attribute classes, the second for the exporter
// and the two description classes.
inline constexpr GUID LIBID_HaulservServer = compat::MakeGuid("{E3474FBE-AC7D-4F37-AA8B-436A6812BFE0}");
inline constexpr GUID LIBID_HaulservExport = compat::MakeGuid("{200D452F-6CDF-4B77-B024-6C0327FF942C}");
inline constexpr GUID APPID_Haulserv = compat::MakeGuid("{92804E5C-C94D-475B-A647-CC764A206E2F}");

struct IZrvResAttribute : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{02620E04-F6EC-4384-A950-A8E2AE0E7216}");
  virtual HRESULT get_Name(BSTR* name) = 0;    // 3
  virtual HRESULT get_Value(BSTR* value) = 0;  // 4
};

struct IZrvResAttributes : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{50BD9D59-6A18-482B-BAFB-463603559128}");
  // 3: a VT_BSTR key is a name (exact, first match); any other key an index from 0.
  virtual HRESULT get_Item(VARIANT key, IZrvResAttribute** item) = 0;
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;  // 4: an IEnumVARIANT of VT_UNKNOWN
  virtual HRESULT get_Count(LONG* count) = 0;               // 5
};

struct IZrvExportedResInfo : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{AA23315F-C928-4AF1-A885-6C78C6038D94}");
  virtual HRESULT get_Url(BSTR* url) = 0;                              // 3
  virtual HRESULT get_Attributes(IZrvResAttributes** attributes) = 0;  // 4
};

struct IZrvExportedResInfos : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{10B49C56-7419-4E7B-9104-0A9AF3440F23}");
  // 3: a VT_BSTR key is a URL (exact, first match); any other key an index from 0.
  virtual HRESULT get_Item(VARIANT key, IZrvExportedResInfo** item) = 0;
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;  // 4: an IEnumVARIANT of VT_UNKNOWN
  virtual HRESULT get_Count(LONG* count) = 0;               // 5
};

struct IZrvHaulservCap : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{50D27A3F-C8F0-46D0-BD78-BA468F67BD32}");
  virtual HRESULT GetProtocolInfos(SAFEARRAY** protocolInfos) = 0;  // 3: a SAFEARRAY of BSTR
};

// Declared for the host; the library neither implements nor calls it.
struct IZrvHaulservCapExporter : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{561743A2-A530-4CFD-97B7-26E24315B870}");
  virtual HRESULT SetServerCap(IZrvHaulservCap* cap) = 0;  // 3
};

struct IZrvResExporter : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{FA1CF980-A9E6-4A3D-8680-3CA8F5C0E94A}");
  // 3: the file as it is, under a "/d/" URL per chosen base URL.
  virtual HRESULT ExportDirect(BSTR id, BSTR reserved, BSTR mimeType, BSTR profile, VARIANT_BOOL converted,
                               VARIANT selector, IZrvExportedResInfos** infos) = 0;
  // 4: every converted form offered for the source, under "/t/" URLs.
  virtual HRESULT ExportFormats(BSTR id, VARIANT source, BSTR upnpClass, VARIANT_BOOL protectedAttributesOnly,
                                VARIANT selector, IZrvExportedResInfos** infos) = 0;
};

// Implemented by the host.
struct IZrvResResolver : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{375F8E6F-EECD-480C-94DD-F78863B08BFA}");
  virtual HRESULT SetExporter(IZrvResExporter* exporter) = 0;  // 3: NULL on deactivation
  virtual HRESULT Resolve(BSTR id, VARIANT* source) = 0;       // 4
};

struct IZrvStreamhaulServer : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{D19CD4A9-0878-468B-AA77-8DF5B8EC3634}");
  virtual HRESULT Start(HttpSvrLib::IHttpServer* server, BSTR configuration,
                        HttpSvrLib::IHttpSecurity* security) = 0;  // 3
  virtual HRESULT Activate() = 0;                                  // 4
  virtual HRESULT Deactivate() = 0;                                // 5
  virtual HRESULT AddResolver(IDispatch* resolver) = 0;            // 6
  virtual HRESULT RemoveResolver(IDispatch* resolver) = 0;         // 7
  virtual HRESULT GetServerCap(IZrvHaulservCap** cap) = 0;         // 8
  virtual HRESULT SetResponseHook(IResponseHook* hook) = 0;        // 9
};
