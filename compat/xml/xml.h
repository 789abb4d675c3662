// The few DOM calls the log configuration reader makes, over pugixml. Node handles keep
// their document alive, so a node may outlive the DomDocument it came from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "compat/base/types.h"

namespace compat {

struct DomDocumentData;
class DomNode;

// A live list of child nodes walked with reset/nextNode, as the DOM's node list.
class DomNodeList {
 public:
  void reset() { cursor_ = first_; }
  // The next node in document order, or nothing at the end of the list.
  std::optional<DomNode> nextNode();

 private:
  friend class DomNode;
  std::shared_ptr<const DomDocumentData> doc_;
  void* first_ = nullptr;
  void* cursor_ = nullptr;
};

// The attributes of an element.
class DomNamedNodeMap {
 public:
  std::optional<DomNode> getNamedItem(std::u16string_view name) const;

 private:
  friend class DomNode;
  std::shared_ptr<const DomDocumentData> doc_;
  void* element_ = nullptr;
};

// An element, attribute, text, CDATA, comment or processing-instruction node.
class DomNode {
 public:
  // "#text", "#cdata-section", "#comment", or the element, attribute or target name.
  std::u16string nodeName() const;
  // The text of an attribute, text, CDATA, comment or processing-instruction node;
  // nothing (the DOM's null) for an element.
  std::optional<std::u16string> nodeValue() const;
  DomNodeList childNodes() const;
  // Nothing for a node that is not an element.
  std::optional<DomNamedNodeMap> attributes() const;

 private:
  friend class DomDocument;
  friend class DomNodeList;
  friend class DomNamedNodeMap;
  std::shared_ptr<const DomDocumentData> doc_;
  void* node_ = nullptr;
  void* attribute_ = nullptr;
};

class DomDocument {
 public:
  // Reads and parses the file; false when it cannot be read (a missing path, a folder or
  // another non-regular file) or is not a well-formed document with one root element.
  // A failed load leaves the document empty.
  bool load(std::u16string_view path);
  // Nothing while no document is loaded.
  std::optional<DomNode> documentElement() const;

 private:
  std::shared_ptr<const DomDocumentData> doc_;
};

}  // namespace compat
