/*
 * Loads XML files with pugixml and presents them as small DOM-style handles. DomDocument::load
 * reads the file, parses it and accepts it only with a single root; from documentElement on,
 * nodes, child lists and attribute maps each carry a raw pugixml pointer plus a shared reference
 * to the document that owns it. A DomNode has either node_ or attribute_ set, and its methods test
 * attribute_ first. Text is UTF-8 inside pugixml and UTF-16 at the interface.
 */
#include "compat/xml/xml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <pugixml.hpp>
#include <vector>

#include "compat/base/utf.h"

namespace compat {

// Defined here so that the header needs no pugixml. It owns the tree that the raw pointers in the
// handles refer to.
struct DomDocumentData {
  pugi::xml_document document;
};

namespace {

// pugixml handles are thin wrappers that own nothing, so they can be rebuilt from the stored
// pointer at each call.
pugi::xml_node AsNode(void* p) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(p)); }
pugi::xml_attribute AsAttribute(void* p) {
  return pugi::xml_attribute(static_cast<pugi::xml_attribute_struct*>(p));
}

// Reads a regular file whole. O_NONBLOCK keeps a FIFO of that name from blocking the open.
bool ReadRegularFile(const std::string& path, std::vector<char>* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the test and the reads concern the same file.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    char chunk[65536];
    // Reads to the end of the file instead of relying on st_size, which may change meanwhile.
    // After a failure, out may hold part of the file.
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      out->insert(out->end(), chunk, chunk + n);
    }
  }
  ::close(fd);
  return ok;
}

// pugixml is more lenient than a DOM parser at the top level: parsed as a fragment it keeps
// the text there, so exactly one root element and no character data beside it can be insisted on.
bool HasOneRoot(const pugi::xml_document& doc) {
  int elements = 0;
  // Comments and processing instructions are passed over: "<!-- a --><log/>" counts 1 and is
  // accepted, "<a/><b/>" counts 2 and is not. Line breaks between them do not matter, as pugixml
  // drops whitespace-only text by default.
  for (pugi::xml_node n : doc.children()) {
    switch (n.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        return false;
      default:
        break;
    }
  }
  return elements == 1;
}

}  // namespace

bool DomDocument::load(std::u16string_view path) {
  // Nodes from an earlier load stay valid, since they hold their own reference to the old
  // document.
  doc_.reset();
  auto narrow = Utf16ToUtf8Strict(path);
  if (!narrow || narrow->empty()) return false;
  std::vector<char> bytes;
  if (!ReadRegularFile(*narrow, &bytes)) return false;
  auto data = std::make_shared<DomDocumentData>();
  // pugixml skips comments and processing instructions unless asked; with these flags they appear
  // among the child nodes.
  unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;
  // load_buffer parses a copy of its own, so bytes may go away when this returns.
  pugi::xml_parse_result r = data->document.load_buffer(bytes.data(), bytes.size(), flags);
  if (!r || !HasOneRoot(data->document)) return false;
  doc_ = std::move(data);
  return true;
}

std::optional<DomNode> DomDocument::documentElement() const {
  if (!doc_) return std::nullopt;
  DomNode n;
  n.doc_ = doc_;
  // Finds the element even behind leading comments; HasOneRoot has made sure that there is one.
  n.node_ = doc_->document.document_element().internal_object();
  return n;
}

std::u16string DomNode::nodeName() const {
  if (attribute_) return Utf8ToUtf16Lossy(AsAttribute(attribute_).name());
  pugi::xml_node n = AsNode(node_);
  switch (n.type()) {
    case pugi::node_pcdata:
      return u"#text";
    case pugi::node_cdata:
      return u"#cdata-section";
    case pugi::node_comment:
      return u"#comment";
    case pugi::node_document:
      return u"#document";
    // Covers elements and processing instructions, where pugixml's name is the tag or the target.
    default:
      return Utf8ToUtf16Lossy(n.name());
  }
}

std::optional<std::u16string> DomNode::nodeValue() const {
  // An attribute with an empty value gives an empty string, not nothing.
  if (attribute_) return Utf8ToUtf16Lossy(AsAttribute(attribute_).value());
  pugi::xml_node n = AsNode(node_);
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
      return Utf8ToUtf16Lossy(n.value());
    default:
      return std::nullopt;
  }
}

DomNodeList DomNode::childNodes() const {
  DomNodeList list;
  list.doc_ = doc_;
  // An attribute has no child nodes here, so its list stays empty.
  if (!attribute_) list.first_ = AsNode(node_).first_child().internal_object();
  list.cursor_ = list.first_;
  return list;
}

std::optional<DomNamedNodeMap> DomNode::attributes() const {
  if (attribute_ || AsNode(node_).type() != pugi::node_element) return std::nullopt;
  DomNamedNodeMap map;
  map.doc_ = doc_;
  map.element_ = node_;
  return map;
}

std::optional<DomNode> DomNodeList::nextNode() {
  if (!cursor_) return std::nullopt;
  DomNode n;
  n.doc_ = doc_;
  n.node_ = cursor_;
  // The cursor moves on before the node is returned. After the last sibling it is null, and
  // further calls return nothing until reset.
  cursor_ = AsNode(cursor_).next_sibling().internal_object();
  return n;
}

std::optional<DomNode> DomNamedNodeMap::getNamedItem(std::u16string_view name) const {
  auto narrow = Utf16ToUtf8Strict(name);
  if (!narrow) return std::nullopt;
  // pugixml compares names exactly, so case matters here.
  pugi::xml_attribute a = AsNode(element_).attribute(narrow->c_str());
  if (!a) return std::nullopt;
  DomNode n;
  n.doc_ = doc_;
  // node_ stays null; a set attribute_ is what marks this node as an attribute.
  n.attribute_ = a.internal_object();
  return n;
}

}  // namespace compat
