/*
 * Builds logging configurations from small XML texts and checks what comes out of them: which
 * subject and level pairs the filter admits, and which concrete output factory is chosen. Each
 * table row is written to a file in a fresh host folder, and Load reads it into an Admitted, which
 * then owns the two parts while the test probes them. Unusable input is not reported as an error:
 * a missing file, a directory or malformed XML gives a null-output factory and a filter without
 * entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compat/base/hresult.h"
#include "logging/FileFactory.h"
#include "logging/LogSysInfo.h"
#include "logging/LogSysInfoFromXML.h"
#include "logging/NullFactory.h"
#include "logging/OdsFactory.h"
#include "tests/support/LogTestSupport.h"

namespace {

using logtest::HostFolder;
using vnLogSys::CLogSysInfoFromXML;
using vnLogSys::ILogFilter;
using vnLogSys::IOutputLogSystemFactory;

using Pair = std::pair<std::u16string, int>;

// Owns one reference to each part and releases it on scope exit, so an ASSERT that leaves the test
// early still gives both back. Copying one would release the same references twice.
struct Admitted {
  IOutputLogSystemFactory* factory = nullptr;
  ILogFilter* filter = nullptr;
  ~Admitted() {
    if (factory) factory->Release();
    if (filter) filter->Release();
  }
};

// Pass a fresh Admitted: its pointers are overwritten without releasing what they held. The path
// text is a temporary that ends with the constructor statement.
void Load(const HostFolder& host, const std::string& xml, Admitted* out) {
  host.WriteFile("c.xml", xml);
  auto* info = new CLogSysInfoFromXML((host.Dir() / "c.xml").u16string().c_str());
  out->factory = info->GetFactory();
  out->filter = info->GetFilter();
  info->Release();  // the configuration's parts outlive it
}

// Wraps the filters in one list directly under the root. Rows about the list element itself, its
// case, depth or number, spell out the whole document instead.
std::string FilterList(const std::string& filters) {
  return "<config><FILTERLIST>" + filters + "</FILTERLIST></config>";
}

// Ranges include both ends, and subjects match exactly, case and trailing space included. Two
// ranges for one subject combine by where the later maximum falls: 0-1 then 1-4 gives 0-4, because
// 4 lies outside the first, while 0-4 then 2-3 leaves just 2-3, because 3 lies inside. Level texts
// are read up to the first character that does not fit, so "+3x9" is 3.
TEST(Configuration, FiltersAdmitBySubjectAndLevel) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<Pair> admitted;
    std::vector<Pair> refused;
  } cases[] = {
      {"one range",
       FilterList(R"(<FILTER subject="Default" minLevel="1" maxLevel="1"/>)"),
       {{u"Default", 1}},
       {{u"Default", 4}, {u"Default", 0}, {u"default", 1}, {u"Default ", 1}}},
      {"everything for Default",
       logtest::kAdmitAll,
       {{u"Default", 0}, {u"Default", 1}, {u"Default", 4}},
       {{u"Default", 5}, {u"Default", -1}, {u"Other", 1}}},
      {"a later range outside the first is added",
       FilterList(
           R"(<FILTER subject="S" minLevel="0" maxLevel="1"/><FILTER subject="S" minLevel="1" maxLevel="4"/>)"),
       {{u"S", 0}, {u"S", 1}, {u"S", 2}, {u"S", 4}},
       {{u"S", 5}}},
      {"a later range whose maximum falls inside replaces it",
       FilterList(
           R"(<FILTER subject="S" minLevel="0" maxLevel="4"/><FILTER subject="S" minLevel="2" maxLevel="3"/>)"),
       {{u"S", 2}, {u"S", 3}},
       {{u"S", 0}, {u"S", 1}, {u"S", 4}}},
      {"levels without digits are 0",
       FilterList(R"(<FILTER subject="S" minLevel="abc"/>)"),
       {{u"S", 0}},
       {{u"S", 1}, {u"S", -1}}},
      {"levels read as the C runtime reads them",
       FilterList(R"(<FILTER subject="S" minLevel="  -2" maxLevel="+3x9"/>)"),
       {{u"S", -2}, {u"S", 3}},
       {{u"S", -3}, {u"S", 4}}},
      {"out-of-range levels stop at the bounds",
       FilterList(R"(<FILTER subject="S" minLevel="-99999999999" maxLevel="99999999999"/>)"),
       {{u"S", INT32_MIN}, {u"S", INT32_MAX}},
       {}},
      {"no subject", FilterList(R"(<FILTER minLevel="0" maxLevel="4"/>)"), {{u"", 1}}, {{u"Default", 1}}},
      {"several lists all add",
       "<r><FILTERLIST><FILTER subject=\"A\" minLevel=\"1\" maxLevel=\"1\"/></FILTERLIST>"
       "<FILTERLIST><FILTER subject=\"B\" minLevel=\"4\" maxLevel=\"4\"/></FILTERLIST></r>",
       {{u"A", 1}, {u"B", 4}},
       {{u"A", 4}, {u"B", 1}}},
      {"other children of a list are skipped",
       FilterList(
           R"(<filter subject="S" minLevel="0" maxLevel="4"/>text<!-- c --><FILTER subject="T" minLevel="1" maxLevel="1"/>)"),
       {{u"T", 1}},
       {{u"S", 1}}},
      {"element names are case-sensitive",
       "<r><filterlist><FILTER subject=\"S\" minLevel=\"0\" maxLevel=\"4\"/></filterlist>"
       "<Filterlist><FILTER subject=\"S\" minLevel=\"0\" maxLevel=\"4\"/></Filterlist></r>",
       {},
       {{u"S", 1}}},
      {"a list that is not under the root is not read",
       "<r><x><FILTERLIST><FILTER subject=\"S\" minLevel=\"0\" maxLevel=\"4\"/></FILTERLIST></x></r>",
       {},
       {{u"S", 1}}},
      {"a syntax error leaves the default",
       "<r><FILTERLIST><FILTER subject=\"S\" minLevel=\"0\" maxLevel=\"4\"/></FILTERLIST>",
       {},
       {{u"S", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    Admitted a;
    Load(host, c.xml, &a);
    // An ASSERT returns from the whole test, so the remaining rows are skipped; the EXPECTs below
    // let the loop go on.
    ASSERT_TRUE(a.filter);
    for (const Pair& p : c.admitted) EXPECT_EQ(a.filter->Check(p.first.c_str(), p.second), S_OK) << p.second;
    for (const Pair& p : c.refused) EXPECT_EQ(a.filter->Check(p.first.c_str(), p.second), E_FAIL) << p.second;
    // The expected result is derived from the row: no admitted pair means the filter must have no
    // entries at all. A new row whose filter has entries must therefore list at least one admitted
    // pair, or this check fails.
    EXPECT_EQ(a.filter->HasEntries(), c.admitted.empty() ? E_FAIL : S_OK);
  }
}

// A factory element counts when its name and class both match exactly; one wrong letter case in
// the class gives the null factory. With two valid elements the later one replaces the earlier, so
// File followed by Ods ends as Ods.
TEST(Configuration, FactoryChoice) {
  enum Kind { kNull, kOds, kFile };
  struct Case {
    const char* name;
    std::string xml;
    Kind kind;
    // This and the location are compared for kFile rows alone; in the other rows they just fill
    // the columns.
    bool autoflush;
    std::u16string location;
  } cases[] = {
      {"no factory", "<r/>", kNull, false, u""},
      {"file",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::File::COutputLogSystemFactory" autoflush="true" location="./logs"/></r>)",
       kFile, true, u"./logs"},
      {"autoflush only for the exact text",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::File::COutputLogSystemFactory" autoflush="TRUE"/></r>)",
       kFile, false, u""},
      {"autoflush 1",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::File::COutputLogSystemFactory" autoflush="1"/></r>)",
       kFile, false, u""},
      {"debugger output",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::Ods::COutputLogSystemFactory"/></r>)",
       kOds, false, u""},
      {"null by name",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::Null::COutputLogSystemFactory"/></r>)",
       kNull, false, u""},
      {"another interface name",
       R"(<r><FACTORY name="Other" class="vnLogSys::File::COutputLogSystemFactory"/></r>)", kNull, false,
       u""},
      {"unknown class",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::File::COutputLogSystemfactory"/></r>)",
       kNull, false, u""},
      {"no attributes", "<r><FACTORY/></r>", kNull, false, u""},
      {"the last factory wins",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::File::COutputLogSystemFactory"/><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::Ods::COutputLogSystemFactory"/></r>)",
       kOds, false, u""},
      {"lower-case element ignored",
       R"(<r><factory name="IOutputLogSystemFactory" class="vnLogSys::Ods::COutputLogSystemFactory"/></r>)",
       kNull, false, u""},
      {"not well-formed",
       R"(<r><FACTORY name="IOutputLogSystemFactory" class="vnLogSys::Ods::COutputLogSystemFactory"></r>)",
       kNull, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    Admitted a;
    Load(host, c.xml, &a);
    // Even the rows without a usable factory must yield an object: "null" here is a class that
    // discards output, not a null pointer.
    ASSERT_TRUE(a.factory);
    switch (c.kind) {
      case kNull:
        EXPECT_TRUE(dynamic_cast<vnLogSys::Null::COutputLogSystemFactory*>(a.factory));
        break;
      case kOds:
        EXPECT_TRUE(dynamic_cast<vnLogSys::Ods::COutputLogSystemFactory*>(a.factory));
        break;
      case kFile: {
        auto* f = dynamic_cast<vnLogSys::File::COutputLogSystemFactory*>(a.factory);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Autoflush(), c.autoflush);
        EXPECT_EQ(f->Location(), c.location);
        break;
      }
    }
  }
}

// The three paths are a file that was never written, a directory and an empty text. The parts are
// fetched by hand because Load would first create the file. Both must be real objects, so that
// callers can use them without a null check.
TEST(Configuration, MissingOrUnreadablePathsGiveTheDefault) {
  HostFolder host;
  for (std::u16string path :
       {(host.Dir() / "none.xml").u16string(), host.Dir().u16string(), std::u16string()}) {
    auto* info = new CLogSysInfoFromXML(path.c_str());
    Admitted a;
    a.factory = info->GetFactory();
    a.filter = info->GetFilter();
    info->Release();
    ASSERT_TRUE(a.factory && a.filter);
    EXPECT_TRUE(dynamic_cast<vnLogSys::Null::COutputLogSystemFactory*>(a.factory));
    EXPECT_EQ(a.filter->HasEntries(), E_FAIL);
    EXPECT_EQ(a.filter->Check(u"Default", 1), E_FAIL);
  }
}

}  // namespace
