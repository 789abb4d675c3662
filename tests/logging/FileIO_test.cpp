/*
 * Checks the file sink CFileIO: how it names its file, which folder it picks, what it writes and
 * how it behaves when the file cannot be opened. The constructor settles a path from name, time
 * and location, but the first write opens the file and may still change the path to a numbered
 * one, so Path() has to be read again afterwards. The last test reaches the sink through the
 * factory and COutputLogSystem. Files are read back after the sink or system is released.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "logging/FileFactory.h"
#include "logging/FileIO.h"
#include "logging/LogSysInfo.h"
#include "logging/OutputLogSystem.h"
#include "tests/support/LogTestSupport.h"

namespace {

namespace fs = std::filesystem;
using logtest::HostFolder;
using vnLogSys::File::CFileIO;

std::string Narrow(const std::u16string& s) { return fs::path(s).string(); }

TEST(FileSink, NamesTheFileAfterTheLogSystemAndTheTime) {
  HostFolder host;
  auto* io = new CFileIO(u"zorv.debug", false, u"current");
  std::string path = Narrow(io->Path());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      path, m, std::regex(R"(^(.*/)zorv\.debug-\d{4}-\d{2}-\d{2} \[\d{2}-\d{2}-\d{2}\]\.log$)")))
      << path;
  // Appending an empty part gives the folder a trailing slash, as the matched group has one.
  EXPECT_EQ(fs::path(m[1].str()), host.Dir() / "");
  EXPECT_FALSE(fs::exists(path));  // opened at the first write

  // Write stores UTF-8 here and returns bytes: four characters, five bytes.
  EXPECT_EQ(io->Write(u"caf\u00e9"), 5);
  // WriteLine stores 16-bit units here and returns their number, CR and LF included: 4 units, 8
  // bytes.
  EXPECT_EQ(io->WriteLine(u"ab"), 4);
  EXPECT_EQ(io->Write(std::u16string(2000, u'x').c_str()), 1023);
  io->Release();
  std::string bytes = logtest::ReadBytes(path);
  // The explicit length 8 is needed because the text contains zero bytes, which would otherwise
  // end it at once.
  EXPECT_EQ(bytes, std::string("caf\xc3\xa9") + std::string("a\0b\0\r\0\n\0", 8) + std::string(1023, 'x'));
}

TEST(FileSink, AFileOfTheSameNameGetsANumber) {
  HostFolder host;
  // The name holds the time to the second, so two sinks collide only when made within the same
  // one; otherwise the pair is discarded and made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto* first = new CFileIO(u"n", false, u"");
    auto* second = new CFileIO(u"n", false, u"");
    if (first->Path() != second->Path()) {  // a second boundary passed between the two
      first->Release();
      second->Release();
      continue;
    }
    first->Write(u"1");
    // The first sink's file exists by now, so this write moves the second to "[01]".
    second->Write(u"2");
    std::u16string p = first->Path();
    // Cuts off the four characters of ".log" to put the number before it.
    std::u16string numbered = p.substr(0, p.size() - 4) + u"[01].log";
    EXPECT_EQ(second->Path(), numbered);
    first->Release();
    second->Release();
    EXPECT_EQ(logtest::ReadBytes(fs::path(p)), "1");
    EXPECT_EQ(logtest::ReadBytes(fs::path(numbered)), "2");

    // With every number taken, [99] is used again.
    auto* third = new CFileIO(u"m", false, u"");
    std::u16string base = third->Path().substr(0, third->Path().size() - 4);
    // The plain name must be taken too, or the sink would use it and never look at the numbers.
    std::ofstream(fs::path(third->Path())).close();
    for (int i = 1; i <= 99; ++i) {
      char n[8];
      snprintf(n, sizeof n, "[%02d]", i);
      std::ofstream(fs::path(base + std::u16string(n, n + 4) + u".log")) << "old";
    }
    third->Write(u"new");
    EXPECT_EQ(third->Path(), base + u"[99].log");
    third->Release();
    // The old content is kept: the last number is appended to, not overwritten.
    EXPECT_EQ(logtest::ReadBytes(fs::path(base + u"[99].log")), "oldnew");
    return;
  }
  FAIL() << "no two sinks made within one second";
}

// A relative location is made under the host program's folder, while an absolute one must exist
// already or the host's folder is used instead. A path to a file gives the folder it is in.
TEST(FileSink, Locations) {
  HostFolder host;
  fs::create_directories(host.Dir() / "existing");
  host.WriteFile("existing/file.txt", "x");
  std::string hostDir = host.Dir().string() + "/";
  struct Case {
    std::string location;
    std::string folder;
    bool created;
  } cases[] = {
      {"", hostDir, false},
      {"current", hostDir, false},
      {"Current", hostDir, false},  // no such folder: the host program's folder
      {"./logs/deeper", hostDir + "logs/deeper/", true},
      {"./a/../b", hostDir + "b/", true},
      {host.Dir().string() + "/existing", hostDir + "existing/", false},
      {host.Dir().string() + "/existing//", hostDir + "existing/", false},
      {host.Dir().string() + "/existing/file.txt", hostDir + "existing/", false},
      {host.Dir().string() + "/missing/folder", hostDir, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::u16string folder = CFileIO::ResolveFolder(fs::path(c.location).u16string());
    EXPECT_EQ(Narrow(folder), c.folder);
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(c.folder));
    }
  }
  EXPECT_FALSE(fs::exists(host.Dir() / "missing"));

  // The desktop of the user dirs, made when missing.
  setenv("HOME", host.Dir().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (host.Dir() / "no-config").c_str(), 1);
  EXPECT_EQ(Narrow(CFileIO::ResolveFolder(u"desktop")), hostDir + "Desktop/");
  EXPECT_TRUE(fs::is_directory(host.Dir() / "Desktop"));
  EXPECT_EQ(Narrow(CFileIO::ResolveFolder(u"Desktop")), hostDir);  // names are exact
}

TEST(FileSink, AFileThatCannotBeOpenedGivesMinusOneEachTime) {
  HostFolder host;
  compat::SetHostProgramPathForTesting((host.Dir() / "gone" / "host-program").u16string());
  auto* io = new CFileIO(u"n", false, u"current");
  EXPECT_EQ(io->Write(u"a"), -1);
  EXPECT_EQ(io->WriteLine(u"a"), -1);
  // The same sink object succeeds once the folder exists: a failed open is not remembered.
  fs::create_directory(host.Dir() / "gone");  // tried again at the next write
  EXPECT_EQ(io->Write(u"a"), 1);
  io->Release();
}

TEST(FileSink, DebugLinesThroughTheFileFactory) {
  HostFolder host;
  auto* info = new vnLogSys::CLogSysInfo;
  info->SetFactory(new vnLogSys::File::COutputLogSystemFactory(true, u"./debug"));
  // Gives the log system a new name each time the test runs in one process.
  static int n = 0;
  std::u16string name = u"file.sink." + fs::path(std::to_string(n++)).u16string();
  {
    vnLogSys::COutputLogSystem system(name.c_str(), info, u"", 0xA00000, false);
    // The system holds its own reference to info by now.
    info->Release();
    system.Write(u"hello");
    const unsigned char bytes[] = {1, 2, 3};
    system.Dump(u"d", bytes, 3, 8);
  }
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(host.Dir() / "debug")) files.push_back(e.path());
  // Write and Dump share one file.
  ASSERT_EQ(files.size(), 1u);
  std::string text = logtest::ReadBytes(files[0]);
  EXPECT_NE(text.find("]hello\r\n"), std::string::npos);
  EXPECT_NE(text.find("]\xe2\x94\x83[d]\r\n"), std::string::npos);  // ANSI (UTF-8) text
  EXPECT_NE(text.find(" 01 02 03 "), std::string::npos);
}

}  // namespace
