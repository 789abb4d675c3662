/*
 * Writes small XML files into a temporary folder, loads them through DomDocument and reads the
 * resulting nodes back. A node list is a cursor: nextNode moves it forward and gives an empty
 * result at the end, so the order of calls on one list matters. Failed loads are checked twice, by
 * the result of load and by the missing root element. Each test gets a fresh folder, which is
 * removed with its contents afterwards.
 */
#include "compat/xml/xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array, and it holds the real
    // path only after the call.
    char tmpl[] = "/tmp/haulserv-xml-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::u16string Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned. Writing to a name again replaces the earlier file.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.u16string();
  }

  fs::path dir_;
};

// Names of the children of a node, in document order, read through reset/nextNode.
std::vector<std::u16string> ChildNames(const compat::DomNode& n) {
  std::vector<std::u16string> out;
  compat::DomNodeList list = n.childNodes();
  list.reset();
  while (auto c = list.nextNode()) out.push_back(c->nodeName());
  return out;
}

TEST_F(XmlTest, WalksElementsAttributesAndOtherNodesInDocumentOrder) {
  auto path = Write("a.xml",
                    "<?xml version=\"1.0\"?>\n<config>\n"
                    "  <!-- note -->\n"
                    "  <FACTORY name=\"IOutputLogSystemFactory\" class=\"x&amp;y\"/>\n"
                    "  text\n"
                    "  <FILTERLIST><FILTER subject=\"Default\" minLevel=\"0\" maxLevel=\"4\"/></FILTERLIST>\n"
                    "</config>\n");
  compat::DomDocument doc;
  ASSERT_TRUE(doc.load(path));
  auto root = doc.documentElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->nodeName(), u"config");
  // An element has no value of its own; its text is in a child node.
  EXPECT_FALSE(root->nodeValue());
  // White space alone between two elements makes no node, so four children are listed. White space
  // next to real text is kept, as the value of the #text node shows further down.
  EXPECT_EQ(ChildNames(*root),
            (std::vector<std::u16string>{u"#comment", u"FACTORY", u"#text", u"FILTERLIST"}));

  compat::DomNodeList list = root->childNodes();
  list.reset();
  // Steps over the comment, so that the next call gives FACTORY.
  list.nextNode();
  auto factory = list.nextNode();
  ASSERT_TRUE(factory);
  auto attrs = factory->attributes();
  ASSERT_TRUE(attrs);
  auto cls = attrs->getNamedItem(u"class");
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->nodeName(), u"class");
  // The entity in the file is decoded: x&amp;y is read as x&y.
  EXPECT_EQ(cls->nodeValue(), std::u16string(u"x&y"));
  EXPECT_FALSE(attrs->getNamedItem(u"location"));
  EXPECT_FALSE(attrs->getNamedItem(u"CLASS"));  // attribute names are case-sensitive
  // The same cursor goes on from FACTORY to the text node; reading the attributes didn't move it.
  auto text = list.nextNode();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->attributes());
  EXPECT_EQ(text->nodeValue(), std::u16string(u"\n  text\n  "));

  // reset starts the walk again
  list.reset();
  EXPECT_EQ(list.nextNode()->nodeName(), u"#comment");
}

TEST_F(XmlTest, NodesOutliveTheirDocument) {
  auto path = Write("a.xml", "<r><FILTER subject=\"S\"/></r>");
  // Declared outside the block so that it is still there when doc is destroyed. The node must keep
  // the tree alive by itself, including children and attributes that are first read afterwards.
  std::optional<compat::DomNode> root;
  {
    compat::DomDocument doc;
    ASSERT_TRUE(doc.load(path));
    root = doc.documentElement();
  }
  auto list = root->childNodes();
  auto filter = list.nextNode();
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->attributes()->getNamedItem(u"subject")->nodeValue(), std::u16string(u"S"));
  EXPECT_FALSE(list.nextNode());
}

TEST_F(XmlTest, NonAsciiTextAndUtf16Files) {
  // The two escaped bytes are the UTF-8 form of U+00E9. The file has no declaration, so UTF-8 has
  // to be the default.
  auto utf8 = Write("u8.xml", "<r a=\"caf\xc3\xa9\"/>");
  // UTF-16LE with a byte-order mark
  std::string le = "\xff\xfe";
  // ASCII characters become UTF-16LE by adding a zero high byte: '<' is written as 3C 00.
  for (char c : std::string("<r a=\"z\"/>")) le += std::string{c, '\0'};
  auto utf16 = Write("u16.xml", le);
  compat::DomDocument doc;
  ASSERT_TRUE(doc.load(utf8));
  EXPECT_EQ(doc.documentElement()->attributes()->getNamedItem(u"a")->nodeValue(),
            std::u16string(u"caf\u00e9"));
  // Loading into a document that is already full replaces its content.
  ASSERT_TRUE(doc.load(utf16));
  EXPECT_EQ(doc.documentElement()->attributes()->getNamedItem(u"a")->nodeValue(), std::u16string(u"z"));
}

TEST_F(XmlTest, RefusesWhatDoesNotLoad) {
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"empty", ""},
      {"unclosed", "<r><FILTERLIST></r>"},
      {"two roots", "<a/><b/>"},
      {"text beside the root", "<a/>junk"},
      {"bad attribute", "<a b=c/>"},
      {"only a comment", "<!-- x -->"},
  };
  // Every case overwrites bad.xml, and the trace names the case that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    compat::DomDocument doc;
    auto path = Write("bad.xml", c.bytes);
    EXPECT_FALSE(doc.load(path));
    EXPECT_FALSE(doc.documentElement());
  }
}

TEST_F(XmlTest, RefusesMissingPathsFoldersAndFifos) {
  compat::DomDocument doc;
  auto good = Write("good.xml", "<r/>");
  // A good load comes first, so that the empty root below shows the old tree was dropped and not
  // merely never set.
  ASSERT_TRUE(doc.load(good));
  EXPECT_FALSE(doc.load((dir_ / "missing.xml").u16string()));
  EXPECT_FALSE(doc.documentElement());  // a failed load leaves the document empty
  EXPECT_FALSE(doc.load(dir_.u16string()));
  EXPECT_FALSE(doc.load(u""));
  fs::path fifo = dir_ / "fifo.xml";
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(doc.load(fifo.u16string()));                    // must return, not block
  EXPECT_FALSE(doc.load(std::u16string(u"/tmp/\xD800.xml")));  // no file name for a lone surrogate
}

}  // namespace
