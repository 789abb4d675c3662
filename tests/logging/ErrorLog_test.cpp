/*
 * Checks the bytes that CErrorLog and its file sink COutputErrorLogIO put into an error log, and
 * what happens once the file passes its size limit. A text goes from the log object, which adds
 * stamp, ids and CR LF, to the sink, which appends it and then either moves the file to a .bak or
 * trims it from the front. Most tests go through WriteLine, which makes new objects per line, so
 * only the file carries state from one line to the next. Failed writes and mutex names are checked
 * at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "compat/kernel/kernel.h"
#include "logging/ErrorLog.h"
#include "logging/LogSysInfo.h"
#include "logging/Logger.h"
#include "logging/OutputErrorLogIO.h"
#include "logging/OutputLogSystem.h"
#include "tests/support/LogTestSupport.h"

namespace {

namespace fs = std::filesystem;
using logtest::HostFolder;
using logtest::LogLine;
using logtest::ReadLog;
using vnLogSys::CErrorLog;
using vnLogSys::CLogSysInfo;
using vnLogSys::COutputErrorLogIO;
using vnLogSys::COutputLogSystem;

// One error-log line through a sink of this path, limit and mode, as the log system's
// error-log write makes it (without the header).
void WriteLine(const fs::path& path, DWORD limit, bool trim, const std::u16string& text) {
  // The log keeps its own reference to the sink, so the creator's can be released before the
  // write.
  auto* sink = new COutputErrorLogIO(path.u16string().c_str(), limit, trim);
  auto* log = new CErrorLog(sink);
  sink->Release();
  log->Write(text.c_str());
  log->Release();
}

// Opening for append creates the file if it is missing, which truncate needs. Growing it this way
// writes no data, so even a size past 4 GiB is cheap.
void ResizeSparse(const fs::path& path, uint64_t size) {
  std::ofstream(path, std::ios::app).close();
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(ErrorLogLine, HasTheStampIdsTextAndCrLf) {
  HostFolder host;
  // The third field is the day of the week, which the stamp does not show; 7 is the day of the
  // month, and 12 milliseconds are printed as 012.
  SYSTEMTIME t{2024, 3, 0, 7, 9, 5, 4, 12};
  auto* sink = new COutputErrorLogIO(host.Log().u16string().c_str(), 0xA00000, false);
  auto* log = new CErrorLog(sink);
  sink->Release();
  log->WriteAt(t, u"caf\u00e9 \u4e2d");
  log->Write(u"second");
  log->Release();

  std::string bytes = logtest::ReadBytes(host.Log());
  char expected[128];
  // The process id is printed without padding, the thread id with eight digits.
  snprintf(expected, sizeof expected, "[2024/03/07 09:05:04.012][%X][%08X] caf\xc3\xa9 \xe4\xb8\xad\r\n",
           static_cast<unsigned>(getpid()), GetCurrentThreadId());
  // Only the first line has a fixed time, so the bytes are compared up to its end and the second
  // line just by its text.
  ASSERT_GE(bytes.size(), strlen(expected));
  EXPECT_EQ(bytes.substr(0, strlen(expected)), expected);
  auto lines = ReadLog(host.Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "second");
}

// A text is limited to 1,023 bytes, not characters: 511 two-byte characters make 1,022, and one
// more would make 1,024. CR LF comes on top, so the next line still starts on its own.
TEST(ErrorLogLine, LongPiecesAreCutButTheLineStillEnds) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string written;
  } cases[] = {
      {"ascii", std::u16string(2000, u'x'), std::string(1023, 'x')},
      // 2-byte characters: cut at a character boundary, never past 1,023 bytes
      {"two-byte", std::u16string(2000, u'\u00e9'),
       [] {
         std::string s;
         for (int i = 0; i < 511; ++i) s += "\xc3\xa9";
         return s;
       }()},
      {"fits", std::u16string(1023, u'y'), std::string(1023, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    WriteLine(host.Log(), 0xA00000, false, c.text);
    WriteLine(host.Log(), 0xA00000, false, u"next");
    auto lines = ReadLog(host.Log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, c.written);
    EXPECT_EQ(lines[1].text, "next");
  }
}

TEST(ErrorLogRotation, MovesTheFileThatPassedTheLimitToItsBackup) {
  HostFolder host;
  fs::path bak = host.Dir() / "zorv.log.bak";
  // An older, read-only backup is replaced.
  host.WriteFile("zorv.log.bak", "old backup\r\n");
  fs::permissions(bak, fs::perms::owner_read);
  const DWORD limit = 100;
  std::u16string text(40, u'a');  // 40 + 37 bytes of prefix and CR LF per line
  // One line stays below 100 bytes and two exceed it, so the second write triggers the move.
  WriteLine(host.Log(), limit, false, text + u"1");
  EXPECT_TRUE(fs::exists(host.Log()));
  EXPECT_EQ(logtest::ReadBytes(bak), "old backup\r\n");
  WriteLine(host.Log(), limit, false, text + u"2");  // the file is now over 100 bytes
  // The size is checked after the write: the line that passes the limit goes into the backup with
  // the rest, and a new log appears only with the next line.
  EXPECT_FALSE(fs::exists(host.Log()));
  auto moved = ReadLog(bak);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1].text, std::string(40, 'a') + "2");
  WriteLine(host.Log(), limit, false, text + u"3");
  auto fresh = ReadLog(host.Log());
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].text, std::string(40, 'a') + "3");
}

TEST(ErrorLogRotation, AtTheRealLimitWithSparseFiles) {
  const uint64_t limit = log4zorv::Logger::kErrorLogMaximumSize;
  ASSERT_EQ(limit, 0xA00000u);
  const std::u16string text = u"a line of some twenty";
  char ids[64];
  snprintf(ids, sizeof ids, "[%X][%08X] ", static_cast<unsigned>(getpid()), GetCurrentThreadId());
  // 25 bytes of stamp with its brackets, the ids with the space after them, the text and CR LF.
  // The text is ASCII, so its length is also its byte count.
  const uint64_t lineBytes = 25 + strlen(ids) + text.size() + 2;
  struct Case {
    const char* name;
    uint64_t start;
    bool moved;
  } cases[] = {
      {"well below", limit - 200, false},
      {"exactly at the limit after the line", limit - lineBytes, false},
      {"one byte over after the line", limit - lineBytes + 1, true},
      // The low 32 bits of this size are small: the whole size must be compared.
      {"past 4 GiB", (uint64_t{1} << 32) + 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder host;
    ResizeSparse(host.Log(), c.start);
    WriteLine(host.Log(), static_cast<DWORD>(limit), false, text);
    fs::path bak = host.Dir() / "zorv.log.bak";
    EXPECT_EQ(fs::exists(bak), c.moved);
    EXPECT_EQ(fs::exists(host.Log()), !c.moved);
    // The size also shows that the line was written once and nothing was cut.
    EXPECT_EQ(fs::file_size(c.moved ? bak : host.Log()), c.start + lineBytes);
  }
}

TEST(ErrorLogRotation, TrimModeDropsWholeLinesFromTheFront) {
  HostFolder host;
  const DWORD limit = 200;
  // A line takes over 70 bytes here, so three cannot fit into 200 and older ones have to go.
  for (int i = 0; i < 6; ++i) WriteLine(host.Log(), limit, true, std::u16string(30, u'a' + i));
  std::string bytes = logtest::ReadBytes(host.Log());
  EXPECT_LE(bytes.size(), limit);
  auto lines = ReadLog(host.Log());  // whole lines only, the newest kept
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, std::string(30, 'f'));
  EXPECT_FALSE(fs::exists(host.Dir() / "zorv.log.bak"));

  // One line longer than the limit leaves nothing.
  HostFolder other;
  // The line alone is over the limit, so it is dropped as well; the file remains, but empty.
  WriteLine(other.Log(), 50, true, std::u16string(80, u'z'));
  EXPECT_EQ(fs::file_size(other.Log()), 0u);
}

TEST(ErrorLogFailures, ALineThatCannotBeWrittenIsDroppedAndTheNextTriesAgain) {
  HostFolder host;
  // A folder with the log's name makes the open fail; removing it lets the next line through.
  fs::create_directory(host.Log());  // the file cannot be opened
  WriteLine(host.Log(), 0xA00000, false, u"lost");
  fs::remove(host.Log());
  WriteLine(host.Log(), 0xA00000, false, u"kept");
  auto lines = ReadLog(host.Log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "kept");

  // A missing folder: nothing written, nothing created.
  WriteLine(host.Dir() / "missing" / "zorv.log", 0xA00000, false, u"lost");
  EXPECT_FALSE(fs::exists(host.Dir() / "missing"));
}

// The sink's mutex name uses just the file name without extension, and the dot in "h.d" is not
// mistaken for one. The header's name has the number in eight hexadecimal digits and the whole
// path, with colon, slashes and dots turned into underscores.
TEST(ErrorLogNames, MutexNames) {
  EXPECT_EQ(COutputErrorLogIO::MutexNameFor(u"/opt/host/zorv.log"), u"COutputErrorLogIO::zorv");
  EXPECT_EQ(COutputErrorLogIO::MutexNameFor(u"/opt/h.d/zorv"), u"COutputErrorLogIO::zorv");
  EXPECT_EQ(COutputLogSystem::HeaderMutexName(0x1A2C, u"C:\\Prog\\zorv.log"),
            u"VNLOGSYS_ERRORLOG_00001A2C_C__Prog_zorv_log");
  EXPECT_EQ(COutputLogSystem::HeaderMutexName(0x1A2C, u"/tmp/a.b/zorv.log"),
            u"VNLOGSYS_ERRORLOG_00001A2C__tmp_a_b_zorv_log");
}

}  // namespace
