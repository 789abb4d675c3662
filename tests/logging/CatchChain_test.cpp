/*
 * Throws values of many types through the clauses of LOG_CATCH_RETURN and compares the HRESULT
 * that comes back, the log line and the COM error information left on the thread. Method holds the
 * try block; the clauses write through the global module logger to the log in the test's
 * HostFolder, which ReadLog then takes apart. The order counts: folder, configuration file,
 * ModuleLogger, first throw, because a load looks for its configuration only once. The later tests
 * cover that search, the level filter and direct calls to the logging entry points.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "compat/base/hresult.h"
#include "logging/CatchChain.h"
#include "tests/support/LogTestSupport.h"

namespace {

namespace fs = std::filesystem;
using logtest::HostFolder;
using logtest::ReadLog;
using logtest::WithoutHeaders;

// The body's exception must leave through the macro's clauses, so nothing here catches it first; a
// body that returns normally gives S_OK and no line.
HRESULT Method(const std::function<void()>& body) {
  try {
    body();
    return S_OK;
  }
  // The second argument is the line number the log reports, not the real one: it comes back as
  // "{CatchChain_test.cpp,561}", so this value and the expected texts must change together.
  LOG_CATCH_RETURN(LOG_SOURCE_FILE, 561)
}

// The module logger for one test, as the module's start-up and unload make it.
class ModuleLogger {
 public:
  // Construct it after the HostFolder, so that it is destroyed first and the logger is gone before
  // the folder object.
  ModuleLogger() { InitModuleLogger(); }
  ~ModuleLogger() { DestroyModuleLogger(); }
};

// Returns one reference that the caller must release. QueryInterface adds it, so releasing the
// creating interface afterwards does not destroy the object.
IErrorInfo* MakeErrorInfo(const char16_t* source, const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetSource(const_cast<LPOLESTR>(source));
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  create->Release();
  return info;
}

// The result comes from the thrown value where it carries an HRESULT and is E_FAIL otherwise; a
// std::exception therefore logs 0x0 but returns E_FAIL. For 0x80041234 the message number is the
// low word less 0x200: 0x1234 is 4660, and 4660 - 512 = 4148.
TEST(CatchChain, EachThrownKindGivesOneLineAndItsResult) {
  struct Case {
    const char* name;
    std::function<void()> body;
    HRESULT result;
    // Empty means that the text is not compared; the line itself must still be there, as for
    // S_FALSE.
    std::string text;
  } cases[] = {
      {"log4zorv::Exception", [] { throw log4zorv::Exception(E_INVALIDARG); }, E_INVALIDARG,
       "[DBG] <exception> <exception trace>(0x80070057:The parameter is incorrect.)"},
      {"_com_error without error information", [] { throw _com_error(E_FAIL); }, E_FAIL,
       "[ERR] <exception> _com_error(0x80004005:Unspecified error)"},
      {"std::exception", [] { throw std::runtime_error("boom \xc3\xa9"); }, E_FAIL,
       "[ERR] <exception> std::exception(0x0:boom \xc3\xa9)"},
      {"an allocation failure", [] { throw std::bad_alloc(); }, E_FAIL,
       "[ERR] <exception> std::exception(0x0:std::bad_alloc)"},
      {"CAtlException", [] { throw CAtlException(E_INVALIDARG); }, E_INVALIDARG,
       "[ERR] <exception> CAtlException(0x80070057:The parameter is incorrect.)"},
      {"HRESULT", [] { throw HRESULT(E_INVALIDARG); }, E_INVALIDARG,
       "[ERR] <exception> HRESULT(0x80070057:The parameter is incorrect.)"},
      {"HRESULT without a message", [] { throw MakeHResult(0xA0001234u); }, MakeHResult(0xA0001234u),
       "[ERR] <exception> HRESULT(0xa0001234:Unknown error 0xA0001234)"},
      {"HRESULT of the dispatch range", [] { throw MakeHResult(0x80041234u); }, MakeHResult(0x80041234u),
       "[ERR] <exception> HRESULT(0x80041234:IDispatch error #4148)"},
      {"a success code thrown", [] { throw HRESULT(S_FALSE); }, S_FALSE, ""},
      {"another integer type", [] { throw 5LL; }, E_FAIL, "[ERR] <exception> unknown"},
      {"a text", [] { throw "text"; }, E_FAIL, "[ERR] <exception> unknown"},
  };
  // Each case gets its own folder and logger, so exactly one line can be expected without counting
  // those of earlier cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
    ModuleLogger logger;
    EXPECT_EQ(Method(c.body), c.result);
    auto lines = WithoutHeaders(ReadLog(host.Log()));
    ASSERT_EQ(lines.size(), 1u);
    if (!c.text.empty()) {
      EXPECT_EQ(lines[0].text, c.text + " {CatchChain_test.cpp,561}");
    }
  }
}

TEST(CatchChain, ComErrorInformationIsHandedOn) {
  HostFolder host;
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  // The error information must reach the caller with a logger and without one, so handing it on
  // cannot be a side effect of writing the line.
  for (bool logging : {true, false}) {
    SCOPED_TRACE(logging);
    std::unique_ptr<ModuleLogger> logger(logging ? new ModuleLogger : nullptr);
    IErrorInfo* info = MakeErrorInfo(u"src", u"the desc");
    // Clears what the thread may still hold, so that the object fetched below can only have been
    // set by the catch chain.
    SetErrorInfo(0, nullptr);
    // The last argument makes _com_error add its own reference, so the one from MakeErrorInfo
    // stays with the test and is released at the end of the round.
    EXPECT_EQ(Method([info] { throw _com_error(E_POINTER, info, true); }), E_POINTER);
    IErrorInfo* got = nullptr;
    // GetErrorInfo passes its reference to the caller and empties the thread's slot, hence the
    // separate Release of got.
    EXPECT_EQ(GetErrorInfo(0, &got), S_OK);
    EXPECT_EQ(got, info);
    if (got) got->Release();
    info->Release();
  }
  auto lines = WithoutHeaders(ReadLog(host.Log()));
  ASSERT_EQ(lines.size(), 1u);  // only while the logger existed
  EXPECT_EQ(lines[0].text,
            "[ERR] <exception> _com_error(0x80004003:Invalid pointer<Src=\"src\", Desc=\"the desc) "
            "{CatchChain_test.cpp,561}");

  // Without error information nothing is set for the caller.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(Method([] { throw _com_error(E_FAIL); }), E_FAIL);
  IErrorInfo* none = nullptr;
  // S_FALSE is the answer for an empty slot; it would be S_OK if the chain had set an object for
  // an exception that brought none.
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
}

// In each case logging is impossible or filtered out, for a different reason, yet the results are
// those of a working logger.
TEST(CatchChain, ResultsDoNotDependOnLogging) {
  struct Case {
    const char* name;
    const char* configName;
    std::string config;
    bool logger;
  } cases[] = {
      {"no configuration file", nullptr, "", true},
      {"a configuration that does not load", "zorv.middle.Haulserv.applog.xml", "<config><FILTERLIST>", true},
      {"a configuration that admits nothing for Default", "l4z.applog.xml",
       "<r><FILTERLIST><FILTER subject=\"Other\" minLevel=\"0\" maxLevel=\"4\"/></FILTERLIST></r>", true},
      {"no module logger", "zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    if (c.configName) host.WriteFile(c.configName, c.config);
    std::unique_ptr<ModuleLogger> logger(c.logger ? new ModuleLogger : nullptr);
    EXPECT_EQ(Method([] { throw HRESULT(E_INVALIDARG); }), E_INVALIDARG);
    EXPECT_EQ(Method([] { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_EQ(Method([] { throw log4zorv::Exception(E_ACCESSDENIED); }), E_ACCESSDENIED);
    EXPECT_EQ(Method([] {}), S_OK);
    // Not even an empty log file may appear when no line is admitted.
    EXPECT_FALSE(fs::exists(host.Log()));
  }
}

// Only one file is used: if the one named after the logger exists, the common one is not
// consulted, even when the first admits nothing.
TEST(ModuleLogger, FindsItsConfigurationFile) {
  const std::string admitAll = logtest::kAdmitAll;
  const std::string admitNothing = "<r/>";
  // Levels 0 to 1 admit the thrown HRESULT, logged as [ERR] (level 1), but not the
  // log4zorv::Exception, logged as [DBG] (level 4), so one of two lines remains.
  const std::string errorsOnly =
      "<r><FILTERLIST><FILTER subject=\"Default\" minLevel=\"0\" maxLevel=\"1\"/></FILTERLIST></r>";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    size_t lines;  // of the error and the trace thrown below
  } cases[] = {
      {"named after the logger", {{"zorv.middle.Haulserv.applog.xml", admitAll}}, 2},
      {"the common name", {{"l4z.applog.xml", admitAll}}, 2},
      {"the logger's name wins",
       {{"zorv.middle.Haulserv.applog.xml", admitNothing}, {"l4z.applog.xml", admitAll}},
       0},
      {"the logger's name wins over a common one that admits nothing",
       {{"zorv.middle.Haulserv.applog.xml", admitAll}, {"l4z.applog.xml", admitNothing}},
       2},
      {"errors only", {{"l4z.applog.xml", errorsOnly}}, 1},
      {"names are exact",
       {{"ZORV.middle.Haulserv.applog.xml", admitAll}, {"l4z.applog.xml.bak", admitAll}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    for (auto& [name, text] : c.files) host.WriteFile(name, text);
    ModuleLogger logger;
    Method([] { throw HRESULT(E_FAIL); });
    Method([] { throw log4zorv::Exception(E_FAIL); });
    if (c.lines == 0) {
      EXPECT_FALSE(fs::exists(host.Log()));
    } else {
      auto lines = WithoutHeaders(ReadLog(host.Log()));
      EXPECT_EQ(lines.size(), c.lines);
    }
  }
}

TEST(ModuleLogger, ReadsTheFileOncePerLoad) {
  HostFolder host;
  ModuleLogger logger;
  Method([] { throw HRESULT(E_FAIL); });  // no file yet: the log system is made without one
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  Method([] { throw HRESULT(E_FAIL); });
  EXPECT_FALSE(fs::exists(host.Log()));
  // Ends the load by hand; the destructor of logger later pairs with the second InitModuleLogger,
  // not with the first.
  DestroyModuleLogger();
  InitModuleLogger();  // a new load
  Method([] { throw HRESULT(E_FAIL); });
  EXPECT_EQ(WithoutHeaders(ReadLog(host.Log())).size(), 1u);
}

TEST(ModuleLogger, TraceLinesAndTheEntryPoint) {
  HostFolder host;
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  ModuleLogger logger;
  // LogText puts the level tag in front itself, while the text given to LogWrite below has to
  // bring its own.
  log4zorv::LogText(log4zorv::LOG_LEVEL_DEBUG, u"[CImageConverter][SetImage]start", "ZrvResExporter.cpp",
                    817);
  log4zorv::LogStream s;
  s << u"[ERR] " << u"value ";
  log4zorv::AppendHResultText(s, E_FAIL);
  s << 255;  // AppendHResultText leaves the stream in hexadecimal
  log4zorv::LogWrite(&g_pModuleLogger, s, log4zorv::LOG_LEVEL_ERROR, "f.cpp", 12);
  // LogWrite takes the address of the logger pointer, so a null logger is a valid argument and
  // leaves the stream as it was.
  log4zorv::Logger* none = nullptr;
  log4zorv::LogStream dropped;
  dropped << u"never";
  log4zorv::LogWrite(&none, dropped, log4zorv::LOG_LEVEL_ERROR, "f.cpp", 1);
  EXPECT_EQ(dropped.str(), u"never");  // nothing appended without a logger

  auto lines = WithoutHeaders(ReadLog(host.Log()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "[DBG] [CImageConverter][SetImage]start {ZrvResExporter.cpp,817}");
  EXPECT_EQ(lines[1].text, "[ERR] value (0x80004005:Unspecified error)ff {f.cpp,12}");
}

// The position in the table is the numeric level, the same scale as minLevel and maxLevel in the
// configuration: 0 is the gravest, 4 the most detailed.
TEST(ModuleLogger, LevelTags) {
  const char16_t* tags[] = {u"[FTL]", u"[ERR]", u"[WRN]", u"[INF]", u"[DBG]"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::u16string(log4zorv::LevelTag(log4zorv::LogLevel(i))), tags[i]);
}

}  // namespace
