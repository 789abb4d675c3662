/*
 * Runs the file stream against real files in a temporary directory that is made for each fixture
 * test and removed after it. The tests write through one stream, then check the result through a
 * second stream or through the file system. Most refused operations answer with false or 0, but a
 * failed read on an open file throws a heap-allocated exception that the catcher must delete,
 * while the IStream call turns the same failure into a result code. The last test builds
 * exceptions directly and needs no file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "compat/com/com.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TStreamFile.h"

namespace {

namespace fs = std::filesystem;

// The streams are locals of the test bodies, so they are destroyed and their files closed before
// TearDown removes the directory. A stream kept as a fixture member would still be open at that
// point.
class StreamFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers keep test processes that run at the same time out of each other's
    // directory.
    m_dir =
        fs::temp_directory_path() / ("haulserv-streamfile-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::u16string Path(const char* name) const { return (m_dir / name).u16string(); }

  fs::path m_dir;
};

TEST_F(StreamFile, ClosedStreamDoesNothingAndThrowsNothing) {
  TStreamFile s;
  char b[4];
  EXPECT_EQ(s.Read(b, 4), 0u);
  EXPECT_EQ(s.Write(b, 4), 0u);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_FALSE(s.SetSize(10));
  EXPECT_EQ(s.GetType(), TStream::kTypeFile);
  EXPECT_FALSE(s.OpenRead(Path("missing").c_str()));
  EXPECT_FALSE(s.Open(nullptr, 1));
}

TEST_F(StreamFile, WriteThenReadBack) {
  std::u16string path = Path("data.bin");
  {
    // The inner scope destroys the writer, so the file is closed before it is opened again for
    // reading.
    TStreamFile s;
    ASSERT_TRUE(s.OpenWrite(path.c_str()));
    EXPECT_EQ(s.Write("0123456789", 10), 10u);
    s.WriteWStringPrefixed(u"\u00e9");
    s.Flush();
    // Ten digits, a four-byte count and one two-byte character make 16.
    EXPECT_EQ(s.GetSize(), 16);
  }
  TStreamFile s;
  ASSERT_TRUE(s.OpenRead(path.c_str()));
  EXPECT_EQ(s.GetSize(), 16);
  // The file stream adds the offset to the size, 16 - 6 = 10, which is where the prefixed string
  // starts. The memory stream subtracts it, so the sign to pass depends on the kind of stream.
  EXPECT_EQ(s.SeekEnd(-6), 10);
  EXPECT_EQ(s.ReadWStringPrefixed(), u"\u00e9");
  EXPECT_EQ(s.SeekSet(3), 3);
  EXPECT_EQ(s.SeekCur(2), 5);
  EXPECT_EQ(s.ReadUInt8(), '5');
  EXPECT_EQ(s.Seek(1234, 7), 1234);  // unknown origin: no move, the offset comes back
  // Still 6, because reading the byte at 5 moved the position by one and the refused seek did not.
  EXPECT_EQ(s.GetPosition(), 6);
  // A failed seek gives 0, the same value as a successful seek to the start.
  EXPECT_EQ(s.SeekSet(-1), 0);  // refused by the system
  s.Close();
  EXPECT_EQ(s.GetSize(), 0);

  // Neither reading nor writing opens nothing and leaves the file alone.
  EXPECT_FALSE(s.Open(path.c_str(), 0));
  EXPECT_EQ(fs::file_size(m_dir / "data.bin"), 16u);

  // Writing only truncates.
  ASSERT_TRUE(s.OpenWrite(path.c_str()));
  EXPECT_EQ(s.GetSize(), 0);
}

TEST_F(StreamFile, SetSizeCutsAndExtends) {
  std::u16string path = Path("sized.bin");
  TStreamFile s;
  ASSERT_TRUE(s.Open(path.c_str(), 2));
  s.Write("abcdef", 6);
  EXPECT_TRUE(s.SetSize(2));
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_TRUE(s.SetSize(100));
  EXPECT_EQ(s.GetSize(), 100);
  s.Close();
  EXPECT_EQ(fs::file_size(m_dir / "sized.bin"), 100u);
}

TEST_F(StreamFile, FailedReadIsThrownAsFileExceptionAndIStreamAnswersFalse) {
  std::u16string path = Path("wo.bin");
  TStreamFile s;
  // Opened for writing only, so the system refuses the read below.
  ASSERT_TRUE(s.OpenWrite(path.c_str()));
  s.Write("xyz", 3);
  s.SeekSet(0);
  char b[3];
  try {
    s.Read(b, 3);
    ADD_FAILURE() << "no exception";
  } catch (TException* e) {
    EXPECT_NE(dynamic_cast<TExceptionFile*>(e), nullptr);
    EXPECT_GT(e->GetCode(), 0);
    ASSERT_NE(e->GetMessage(), nullptr);
    EXPECT_NE(std::u16string(e->GetMessage()), u"");
    delete e;
  }
  // Starts at 99 to show that the failed read sets the count to 0.
  ULONG done = 99;
  EXPECT_EQ(static_cast<IStream&>(s).Read(b, 3, &done), S_FALSE);
  EXPECT_EQ(done, 0u);
}

TEST(Exception, FileExceptionTakesTheSystemTextForItsCode) {
  // The rows with codes 2, 5 and 31 replace the given text with the system's own. Code 0 and the
  // negative code have no system text to take, so the given one stays.
  struct Case {
    LONG code;
    const char16_t* given;
    const char16_t* expected;
  } cases[] = {
      {2, u"TStreamFile::Read() error!", u"The system cannot find the file specified."},
      {5, u"TStreamFile::Write() error!", u"Access is denied."},
      {31, u"TStreamFile::Read() error!", u"A device attached to the system is not functioning."},
      {0, u"TStreamFile::Write() error!", u"TStreamFile::Write() error!"},
      {-7, u"own", u"own"},
  };
  for (const Case& c : cases) {
    TExceptionFile e(c.given, c.code);
    EXPECT_EQ(std::u16string(e.GetMessage()), c.expected) << c.code;
    EXPECT_EQ(e.GetCode(), c.code);
  }
  TException plain(nullptr, 3);
  EXPECT_EQ(plain.GetMessage(), nullptr);
  TException copy(u"TStream::ReadCompress() CRC error!", 0);
  EXPECT_EQ(std::u16string(copy.GetMessage()), u"TStream::ReadCompress() CRC error!");
}

}  // namespace
