// The file name and line that each logged failure and trace of this module names, pinned
// per source file. Log readers and tests match these texts, so they stay as they are when
// code moves between files or lines.
#pragma once

#include <cstdint>

struct LogSite {
  const char* file;
  int32_t line;
};

namespace log_site {

// ZrvStreamhaulServer.cpp
inline constexpr LogSite kServerStart{"ZrvStreamhaulServer.cpp", 212};
inline constexpr LogSite kServerActivate{"ZrvStreamhaulServer.cpp", 470};
inline constexpr LogSite kServerDeactivate{"ZrvStreamhaulServer.cpp", 505};
inline constexpr LogSite kServerAddResolver{"ZrvStreamhaulServer.cpp", 535};
inline constexpr LogSite kServerRemoveResolver{"ZrvStreamhaulServer.cpp", 566};
inline constexpr LogSite kServerGetServerCap{"ZrvStreamhaulServer.cpp", 601};
inline constexpr LogSite kServerSetResponseHook{"ZrvStreamhaulServer.cpp", 617};

// RequestHandling.cpp: the request handler is logged as the server object's own method.
inline constexpr LogSite kServerRespond{"ZrvStreamhaulServer.cpp", 993};

// ZrvHaulservCap.cpp
inline constexpr LogSite kCapGetProtocolInfos{"ZrvHaulservCap.cpp", 32};

// ZrvResExporter.cpp
inline constexpr LogSite kExporterInitialize{"ZrvResExporter.cpp", 396};
inline constexpr LogSite kExporterExportDirect{"ZrvResExporter.cpp", 561};
inline constexpr LogSite kExporterSetImageStart{"ZrvResExporter.cpp", 817};
inline constexpr LogSite kExporterSetImageEnd{"ZrvResExporter.cpp", 821};
inline constexpr LogSite kExporterExportFormats{"ZrvResExporter.cpp", 931};

// ZrvExportedResInfo.cpp
inline constexpr LogSite kInfoGetUrl{"ZrvExportedResInfo.cpp", 45};

// ZrvExportedResInfos.cpp
inline constexpr LogSite kInfosAdd{"ZrvExportedResInfos.cpp", 15};
inline constexpr LogSite kInfosGetItem{"ZrvExportedResInfos.cpp", 118};
inline constexpr LogSite kInfosNewEnum{"ZrvExportedResInfos.cpp", 66};

// ZrvResAttributes.cpp
inline constexpr LogSite kAttributesGetItem{"ZrvResAttributes.cpp", 133};
inline constexpr LogSite kAttributesNewEnum{"ZrvResAttributes.cpp", 74};

// conversion/ConversionOutputs.cpp
inline constexpr LogSite kConverterGetResAttributes{"ImageConverter", 785};

}  // namespace log_site
