/*
 * Runs the debug log from its line layout up to the whole log system, with a sink in memory that
 * records its calls in order. Tests either build a CLog directly on that sink or use a Recorder,
 * which puts the sink behind a configuration and a COutputLogSystem with its own name. They then
 * compare the raw call sequence, where locking and flushing matter, or the line texts taken out of
 * it. Error log writes go to a real file from a child process, and the null and debugger sinks are
 * tried on their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"
#include "logging/ErrorLog.h"
#include "logging/FileFactory.h"
#include "logging/FileIO.h"
#include "logging/Log.h"
#include "logging/LogSysInfo.h"
#include "logging/NullFactory.h"
#include "logging/OdsFactory.h"
#include "logging/OutputLogSystem.h"
#include "tests/support/LogTestSupport.h"

namespace {

namespace fs = std::filesystem;
using logtest::HostFolder;
using vnLogSys::CLog;
using vnLogSys::CLogSysInfo;
using vnLogSys::COutputLogSystem;
using vnLogSys::ILog;
using vnLogSys::ILogIO;

// A sink that records every call.
class RecordingIO : public vnLogSys::Common::CReference<ILogIO> {
 public:
  LONG Lock() override {
    calls.push_back(u"<lock>");
    return 0;
  }
  LONG Unlock() override {
    calls.push_back(u"<unlock>");
    return 0;
  }
  // The marker keeps a WriteLine apart from a Write of the same text, which is recorded as it is.
  LONG WriteLine(const char16_t* t) override {
    calls.push_back(u"<line>" + std::u16string(t));
    return 0;
  }
  LONG Write(const char16_t* t) override {
    calls.push_back(t);
    return 0;
  }
  LONG Flush() override {
    calls.push_back(u"<flush>");
    return 0;
  }
  // The texts of the lines a CLog wrote: the prefix is checked and dropped.
  std::vector<std::u16string> Lines() const {
    // There is no end anchor, so indent bars may follow the prefix.
    static const std::regex prefix(R"(^\[[0-9A-F]{8}\]\[\d{4}/\d{2}/\d{2}\(\d{2}:\d{2}:\d{2}\.\d{3}\)\])");
    std::vector<std::u16string> out;
    // A line is three calls in a row: prefix, text, CR LF. On a match the index jumps past all
    // three; otherwise it moves by one, which steps over lock and flush markers. A line with a
    // malformed prefix is left out without an error, so callers must also check how many lines
    // they get.
    for (size_t i = 0; i + 2 < calls.size(); ++i) {
      std::string p = compat::Utf16ToUtf8Lossy(calls[i]);
      if (calls[i + 2] != u"\r\n" || !std::regex_search(p, prefix)) continue;
      out.push_back(calls[i + 1]);
      i += 2;
    }
    return out;
  }
  std::vector<std::u16string> calls;
};

// A configuration whose factory hands out one recording sink.
class RecordingInfo : public vnLogSys::Common::CReference<vnLogSys::ILogSysInfo> {
 public:
  class Factory : public vnLogSys::Null::COutputLogSystemFactory {
   public:
    explicit Factory(RecordingIO* io) : io_(io) {}
    ILogIO* CreateIO(const char16_t*) override {
      // The caller receives a reference of its own to release, although each call hands out the
      // same sink.
      io_->AddRef();
      return io_;
    }

   private:
    // Not owned: Recorder's reference keeps the sink alive for as long as the factory can be asked
    // for it.
    RecordingIO* io_;
  };
  explicit RecordingInfo(RecordingIO* io) : factory_(new Factory(io)) {}
  ~RecordingInfo() override {
    factory_->Release();
    filter_->Release();
  }
  // Both getters add a reference for the caller; the destructor gives back just the two that this
  // object holds.
  vnLogSys::IOutputLogSystemFactory* GetFactory() override {
    factory_->AddRef();
    return factory_;
  }
  vnLogSys::ILogFilter* GetFilter() override {
    filter_->AddRef();
    return filter_;
  }
  CLogSysInfo::COutputLogState* filter_ = new CLogSysInfo::COutputLogState;

 private:
  Factory* factory_;
};

// A log system over a recording sink, under a name no other test uses (the registry of
// names is process-wide).
struct Recorder {
  Recorder() {
    static std::atomic<int> n{0};
    name = u"test.debug." + compat::Utf8ToUtf16Lossy(std::to_string(n++));
    io = new RecordingIO;
    auto* info = new RecordingInfo(io);
    // Tests over a Recorder rely on this range: subject S passes at levels 1 and 2 and is refused
    // at 0, 3 and 4.
    info->filter_->AddFilter(u"S", 1, 2);
    system = new COutputLogSystem(name.c_str(), info, u"", 0xA00000, false);
    info->Release();
  }
  ~Recorder() {
    // The system goes first, while the sink it writes to is still held here.
    delete system;
    io->Release();
  }
  std::u16string name;
  RecordingIO* io;
  COutputLogSystem* system;
};

// The first indent draws nothing and each further one adds a bar, up to 63: depth 3 gives 2 bars,
// and depths 64 and 100 both give 63.
TEST(DebugLog, LineLayoutAndIndentBars) {
  struct Case {
    int indents;
    size_t bars;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {64, 63}, {100, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indents);
    auto* io = new RecordingIO;
    auto* log = new CLog(0xABCDu, io);
    for (int i = 0; i < c.indents; ++i) log->Indent();
    // The third field is the day of the week, so 31 is the day of the month. The last field, 7
    // milliseconds, must print as 007.
    SYSTEMTIME t{2023, 12, 0, 31, 23, 59, 58, 7};
    log->WriteAt(t, u"text");
    ASSERT_EQ(io->calls.size(), 5u);
    EXPECT_EQ(io->calls[0], u"<lock>");
    EXPECT_EQ(io->calls[1], u"[0000ABCD][2023/12/31(23:59:58.007)]" + std::u16string(c.bars, u'\u2502'));
    EXPECT_EQ(io->calls[2], u"text");
    EXPECT_EQ(io->calls[3], u"\r\n");
    EXPECT_EQ(io->calls[4], u"<unlock>");
    EXPECT_EQ(log->GetId(), 0xABCD);
    log->Release();
    io->Release();
  }
  auto* io = new RecordingIO;
  auto* log = new CLog(1, io);
  log->Unindent();  // never below 0
  log->Indent();
  log->Indent();
  log->WriteAt(SYSTEMTIME{}, u"x");
  // Shows that the early Unindent was ignored: had the depth gone to -1, two indents would leave
  // it at 1, and the prefix would end in a parenthesis without a bar.
  EXPECT_EQ(io->calls[1].back(), u'\u2502');
  log->Release();
  io->Release();
}

TEST(DebugLog, BlocksHoldTheSinkAndFlushAtTheOutermostEnd) {
  auto* io = new RecordingIO;
  auto* log = new CLog(1, io);
  log->BeginBlock();
  log->BeginBlock();
  log->EndBlock();
  log->EndBlock();
  log->EndBlock();  // unbalanced: flushes, never unlocks what it does not hold
  // Two begins lock twice. The inner end just unlocks, the outer one flushes while the lock is
  // still held and then unlocks, and the surplus end flushes without an unlock.
  EXPECT_EQ(io->calls, (std::vector<std::u16string>{u"<lock>", u"<lock>", u"<unlock>", u"<flush>",
                                                    u"<unlock>", u"<flush>"}));
  log->Release();
  io->Release();
}

TEST(DebugLog, WritesGoToThisThreadsLogOfTheName) {
  Recorder r;
  r.system->Write(u"one");
  r.system->Printf(u"two %d %s", 2, u"x");
  r.system->WriteIf(u"S", 1, u"admitted");
  r.system->WriteIf(u"S", 3, u"refused");
  r.system->WriteIf(u"s", 1, u"refused");
  r.system->PrintfIf(u"S", 2, u"p%d", 1);
  r.system->PrintfIf(u"S", 0, u"p%d", 2);
  r.system->Printf(u"%s", std::u16string(2000, u'x').c_str());
  auto lines = r.io->Lines();
  // Eight writes, of which three are refused: level 3, the lower-case subject and level 0.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], u"one");
  EXPECT_EQ(lines[1], u"two 2 x");
  EXPECT_EQ(lines[2], u"admitted");
  EXPECT_EQ(lines[3], u"p1");
  // The 2,000 characters are cut to 1,023.
  EXPECT_EQ(lines[4], std::u16string(1023, u'x'));

  // One log per thread; its prefix carries that thread's id, and a second system of the
  // same name shares the registry entry.
  ILog* mine = r.system->GetThreadLog(r.name);
  EXPECT_EQ(mine, r.system->GetThreadLog(r.name));
  EXPECT_EQ(static_cast<DWORD>(mine->GetId()), GetCurrentThreadId());
  ILog* other = nullptr;
  // The join makes the other thread's result visible here before it is compared.
  std::thread([&] { other = r.system->GetThreadLog(r.name); }).join();
  EXPECT_NE(other, mine);
}

TEST(DebugLog, DumpOfTwentyBytesAtSixteenPerLine) {
  Recorder r;
  unsigned char data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(0x41 + i);
  // A line feed and a zero byte replace D and F; both keep their hex value but show as a space in
  // the text column.
  data[3] = 0x0A;
  data[5] = 0x00;
  EXPECT_EQ(r.system->Dump(u"title", data, 20, 16), S_OK);
  std::u16string offsets = u"\u2503 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F ";
  // Eight columns of three characters make 24 dashes, with one space between the two halves.
  std::u16string rule = u"\u2503 " + std::u16string(24, u'-') + u" " + std::u16string(24, u'-');
  std::u16string line1 = u"\u2503 41 42 43 0A 45 00 47 48  49 4A 4B 4C 4D 4E 4F 50     ABC E GHIJKLMNOP";
  // The short last line is padded so that its text column lines up: four missing bytes of three
  // characters give 12 spaces, then the gap, then 24 for the empty second half. The text itself is
  // filled up from 4 to 16 characters.
  std::u16string line2 = u"\u2503 51 52 53 54 " + std::u16string(12, u' ') + u" " + std::u16string(24, u' ') +
                         u"    QRST" + std::u16string(12, u' ');
  EXPECT_EQ(r.io->Lines(), (std::vector<std::u16string>{u"\u2530", u"\u2503[title]", u"\u2503", offsets, rule,
                                                        line1, line2, u"\u2538"}));
  // The whole dump is one block: the sink's lock is held from the first line to the last.
  EXPECT_EQ(r.io->calls.front(), u"<lock>");
  EXPECT_EQ(r.io->calls.back(), u"<unlock>");
}

// A refused dump still writes its frame and title, with the reason in place of the bytes, and
// returns the matching error code.
TEST(DebugLog, DumpRefusals) {
  const unsigned char byte = 1;
  struct Case {
    const char* name;
    const void* data;
    DWORD size, perLine;
    HRESULT result;
    const char16_t* message;
  } cases[] = {
      {"no bytes per line", &byte, 1, 0, E_INVALIDARG,
       u"\u2503Invalided Parameter : nLineSize == 0 || nLineSize > 64"},
      {"too many per line", &byte, 1, 65, E_INVALIDARG,
       u"\u2503Invalided Parameter : nLineSize == 0 || nLineSize > 64"},
      {"null data", nullptr, 4, 16, E_POINTER, u"\u2503Bad read Pointer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    EXPECT_EQ(r.system->Dump(u"T", c.data, c.size, c.perLine), c.result);
    EXPECT_EQ(r.io->Lines(), (std::vector<std::u16string>{u"\u2530", u"\u2503[T]", c.message, u"\u2538"}));
  }
  Recorder empty;
  EXPECT_EQ(empty.system->Dump(u"T", nullptr, 0, 64), S_OK);  // nothing to read
  // The frame, title, empty bar, offsets and rule are written even without data: the eight lines
  // of the twenty-byte dump less its two data lines.
  EXPECT_EQ(empty.io->Lines().size(), 6u);
  Recorder filtered;
  filtered.system->DumpIf(u"S", 4, u"T", &byte, 1, 8);
  // A filtered dump must not touch the sink at all, not even to lock it.
  EXPECT_TRUE(filtered.io->calls.empty());
  filtered.system->DumpIf(u"S", 2, u"T", &byte, 1, 8);
  EXPECT_EQ(filtered.io->Lines().size(), 7u);
}

// The system lives on this function's stack, so it is destroyed before the child ends and the
// parent reads the file.
void ErrorLogExChild(void* p) {
  auto* host = static_cast<HostFolder*>(p);
  auto* info = new CLogSysInfo;
  COutputLogSystem system(u"zorv.debug", info, host->Log().u16string().c_str(), 0xA00000, false);
  info->Release();
  system.WriteErrorLogEx(7, nullptr, u"src", u"t");
  system.ErrorPrintfEx(-12, nullptr, u"s", u"%d-%s", 3, u"x");
  system.ErrorPrintf(u"%s", std::u16string(1500, u'e').c_str());
}

TEST(DebugLog, FormattedErrorLogWrites) {
  HostFolder host;
  ASSERT_EQ(logtest::RunInChild(ErrorLogExChild, &host), 0);
  auto lines = logtest::WithoutHeaders(logtest::ReadLog(host.Log()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "00007:[src] t");
  // The minus sign counts towards the width of five, so -12 has one zero fewer than a positive
  // code would.
  EXPECT_EQ(lines[1].text, "-0012:[s] 3-x");
  EXPECT_EQ(lines[2].text, std::string(1023, 'e'));
}

TEST(DebugSinks, NullAndDebuggerOutput) {
  vnLogSys::Null::COutputLogSystemFactory nullFactory;
  ILogIO* n = nullFactory.CreateIO(u"x");
  // Adding the results checks five return values at once, each expected to be 0.
  EXPECT_EQ(n->Lock() + n->Unlock() + n->Write(u"a") + n->WriteLine(u"b") + n->Flush(), 0);
  n->Release();

  // Made with new because Release ends its life; the null factory above is on the stack and is
  // never released.
  auto* ods = new vnLogSys::Ods::COutputLogSystemFactory;
  ILogIO* o = ods->CreateIO(u"x");
  testing::internal::CaptureStderr();
  o->Write(u"caf\u00e9");
  o->WriteLine(u" line");
  std::string err = testing::internal::GetCapturedStderr();
  // Write adds no line end and WriteLine adds one, so the two calls form a single line, converted
  // from UTF-16 to UTF-8.
  EXPECT_EQ(err, "caf\xc3\xa9 line\n");
  ILog* log = ods->CreateLog(5, o);
  EXPECT_TRUE(dynamic_cast<CLog*>(log));
  ILog* errorLog = ods->CreateErrorLog(o);
  EXPECT_TRUE(dynamic_cast<vnLogSys::CErrorLog*>(errorLog));
  errorLog->Release();
  log->Release();
  o->Release();
  ods->Release();
}

}  // namespace
