/*
 * Fills a built-in configuration from an XML file during construction. Load walks the root's
 * children, and ParseNode sends FACTORY elements to ParseFactory and FILTERLIST elements to
 * ParseFilterList, which adds a filter for each usable FILTER child. The getters forward to the
 * inner object, so a missing or unreadable file leaves its defaults: no filter entries and the
 * null factory.
 */
#include "logging/LogSysInfoFromXML.h"

#include <new>
#include <optional>

#include "compat/base/hresult.h"
#include "compat/kernel/kernel.h"
#include "logging/FileFactory.h"
#include "logging/NullFactory.h"
#include "logging/OdsFactory.h"

namespace vnLogSys {

namespace {

// The attribute's text, or empty when the element has no such attribute.
std::u16string Attribute(const compat::DomNamedNodeMap& attributes, std::u16string_view name) {
  std::optional<compat::DomNode> a = attributes.getNamedItem(name);
  if (!a) return std::u16string();
  return a->nodeValue().value_or(std::u16string());
}

// A level in decimal as the C runtime reads one: leading blanks, an optional sign, then
// digits up to the first other character; no digits give 0. Out-of-range values stop at
// the nearest 32-bit bound.
LONG ParseLevel(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  bool negative = false;
  // Either sign is consumed, but only a minus negates: " -12abc" gives -12.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int64_t v = 0;
  // Once the value passes 2^32 further digits are skipped without being added, which keeps it
  // within 64 bits. "99999999999" stops growing at 9999999999 and is then cut to 2147483647.
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
    if (v <= int64_t{1} << 32) v = v * 10 + (s[i] - u'0');
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<LONG>(v);
}

}  // namespace

CLogSysInfoFromXML::CLogSysInfoFromXML(const char16_t* path) : inner_(new (std::nothrow) CLogSysInfo) {
  try {
    path_ = path ? path : u"";
  } catch (...) {
    return;
  }
  // The result of Load is not kept: after a failure the object simply holds the defaults plus
  // whatever was parsed before it.
  if (!path_.empty() && GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES) Load();
}

CLogSysInfoFromXML::~CLogSysInfoFromXML() {
  if (inner_) inner_->Release();
}

IOutputLogSystemFactory* CLogSysInfoFromXML::GetFactory() { return inner_ ? inner_->GetFactory() : nullptr; }

ILogFilter* CLogSysInfoFromXML::GetFilter() { return inner_ ? inner_->GetFilter() : nullptr; }

// S_FALSE means that the document could not be loaded or has no root; it is a success code, so
// FAILED does not catch it. An exception of whatever type becomes E_OUTOFMEMORY, and elements
// already parsed stay in effect.
HRESULT CLogSysInfoFromXML::Load() {
  if (!inner_) return E_OUTOFMEMORY;
  try {
    compat::DomDocument document;
    if (!document.load(path_)) return S_FALSE;
    std::optional<compat::DomNode> root = document.documentElement();
    if (!root) return S_FALSE;
    compat::DomNodeList children = root->childNodes();
    children.reset();
    while (std::optional<compat::DomNode> child = children.nextNode()) ParseNode(*child);
    // Results of single nodes are ignored, so an unknown element does not stop the ones after it.
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CLogSysInfoFromXML::ParseNode(const compat::DomNode& node) {
  // Names are compared exactly, including case.
  std::u16string name = node.nodeName();
  if (name == u"FACTORY") return ParseFactory(node);
  if (name == u"FILTERLIST") return ParseFilterList(node);
  return S_FALSE;
}

HRESULT CLogSysInfoFromXML::ParseFilterList(const compat::DomNode& node) {
  compat::DomNodeList children = node.childNodes();
  children.reset();
  while (std::optional<compat::DomNode> child = children.nextNode()) ParseFilter(*child);
  return S_OK;
}

HRESULT CLogSysInfoFromXML::ParseFilter(const compat::DomNode& node) {
  // Other nodes, such as comments between the filters, are turned away here, and ParseFilterList
  // goes on with the next child.
  if (node.nodeName() != u"FILTER") return E_FAIL;
  std::optional<compat::DomNamedNodeMap> attributes = node.attributes();
  if (!attributes || !inner_->Filter()) return E_FAIL;
  std::u16string subject = Attribute(*attributes, u"subject");
  // A missing level attribute reads as empty text and so as 0. With minLevel "2" and no maxLevel
  // the range is 2 to 0, which holds no level.
  LONG minimum = ParseLevel(Attribute(*attributes, u"minLevel"));
  LONG maximum = ParseLevel(Attribute(*attributes, u"maxLevel"));
  inner_->Filter()->AddFilter(subject.c_str(), minimum, maximum);
  return S_OK;
}

HRESULT CLogSysInfoFromXML::ParseFactory(const compat::DomNode& node) {
  std::optional<compat::DomNamedNodeMap> attributes = node.attributes();
  if (!attributes) return E_FAIL;
  std::u16string name = Attribute(*attributes, u"name");
  std::u16string cls = Attribute(*attributes, u"class");
  std::u16string autoflush = Attribute(*attributes, u"autoflush");
  std::u16string location = Attribute(*attributes, u"location");
  IOutputLogSystemFactory* factory;
  // Name and class must both match exactly; otherwise the null factory is installed and output is
  // off. Autoflush is on only for the exact text "true".
  if (name == u"IOutputLogSystemFactory" && cls == u"vnLogSys::File::COutputLogSystemFactory")
    factory = new File::COutputLogSystemFactory(autoflush == u"true", std::move(location));
  else if (name == u"IOutputLogSystemFactory" && cls == u"vnLogSys::Ods::COutputLogSystemFactory")
    factory = new Ods::COutputLogSystemFactory;
  else
    factory = new Null::COutputLogSystemFactory;
  // The new object's first reference passes to the inner configuration, so it is not released
  // here. A later FACTORY element replaces an earlier one.
  inner_->SetFactory(factory);
  return S_OK;
}

}  // namespace vnLogSys
