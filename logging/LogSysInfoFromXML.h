// A configuration read from an XML file: under a root element of any name, FACTORY
// chooses the factory and FILTERLIST holds FILTER entries. What the file does not set
// stays at the default of CLogSysInfo; a file that does not load leaves it all default.
#pragma once

#include <string>

#include "compat/xml/xml.h"
#include "logging/Interfaces.h"
#include "logging/LogSysInfo.h"
#include "logging/Reference.h"

namespace vnLogSys {

class CLogSysInfoFromXML : public Common::CReference<ILogSysInfo> {
 public:
  // Reads the file when something of that path exists.
  explicit CLogSysInfoFromXML(const char16_t* path);
  ~CLogSysInfoFromXML() override;

  IOutputLogSystemFactory* GetFactory() override;
  ILogFilter* GetFilter() override;

  virtual HRESULT ParseFactory(const compat::DomNode& node);
  virtual HRESULT ParseFilter(const compat::DomNode& node);
  virtual HRESULT ParseFilterList(const compat::DomNode& node);
  virtual HRESULT ParseNode(const compat::DomNode& node);
  virtual HRESULT Load();

 private:
  std::u16string path_;
  CLogSysInfo* inner_ = nullptr;
};

}  // namespace vnLogSys
