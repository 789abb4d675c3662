/*
 * Checks two readers that share the CFileReader interface: one serves a file from disk, the other
 * forwards to an ITranscoder. The direct tests write real files into a temporary folder, read them
 * through the reader and compare bytes, the end flag and the kind of error raised. The transcode
 * tests use a scripted fake that logs each call and hands out prepared pieces. The reader holds a
 * counted reference to that fake, and the fixture checks on teardown that it was given back. The
 * Raised helpers turn a thrown error into a value, so refusals can be compared like ordinary
 * results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "server/FileReaderDirect.h"
#include "server/FileReaderTranscode.h"
#include "tests/support/BytePattern.h"
#include "tests/support/HostDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

using haulserv::test::Pattern;
using haulserv::test::TempFolder;

namespace fs = std::filesystem;

// Opening this way truncates, so the same path can be rewritten between cases. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before a reader
// opens it.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads to the end flag in pieces of `piece` bytes.
std::string ReadAll(CFileReader& reader, LONG piece) {
  // The result starts at the reader's current position, not at the start of the file, which is why
  // the seek and shrink tests can use it to fetch the rest.
  std::string out;
  std::vector<BYTE> buffer(static_cast<size_t>(piece));
  // The bound turns a reader that never raises its end flag into a failed test instead of a hang.
  // It must exceed the number of pieces: 1000 bytes read one at a time need about a thousand
  // rounds.
  for (int guard = 0; guard < 100000; ++guard) {
    bool end = false;
    LONG n = reader.Read(piece, buffer.data(), end);
    // Bytes are added before the flag is looked at, so data delivered together with the end flag
    // is not lost.
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    if (end) return out;
  }
  ADD_FAILURE() << "no end flag";
  return out;
}

// What f raised as an E, if it raised one.
template <class E, class F>
std::optional<E> Raised(F f) {
  // Only an E is caught. Any other exception passes through and fails the test, so a match proves
  // the type of the error as well as its value.
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  // An empty result means f returned normally. It compares unequal to every expected code, so a
  // missing refusal fails the check.
  return std::nullopt;
}

// Catch clauses do no integer conversion, so an HTTP error enumerator is not taken for an HRESULT
// here, nor the reverse in the helper below.
template <class F>
std::optional<HRESULT> RaisedHresult(F f) {
  return Raised<HRESULT>(f);
}

template <class F>
std::optional<_HAULSERV_HTTP_ERROR> RaisedHttpError(F f) {
  return Raised<_HAULSERV_HTTP_ERROR>(f);
}

// A _com_error is an object that carries its code, so the code is unpacked to let callers compare
// it directly.
template <class F>
std::optional<HRESULT> RaisedComError(F f) {
  auto e = Raised<_com_error>(f);
  return e ? std::optional<HRESULT>(e->Error()) : std::nullopt;
}

// ---- direct reader ----

TEST(FileReaderDirect, ReadsWholeFileInPiecesOfEverySize) {
  TempFolder folder;
  // The pairs cover an empty file, a piece larger than the file, an exact fit, and a remainder:
  // 70000 bytes by 65536 leaves a second piece of 4464.
  struct Case {
    size_t size;
    LONG piece;
  } cases[] = {{0, 16}, {1, 1}, {1000, 1}, {1000, 333}, {65536, 65536}, {70000, 65536}, {100, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes by " << c.piece);
    fs::path path = folder.path() / ("f" + std::to_string(c.size));
    std::string bytes = Pattern(c.size);
    WriteFile(path, bytes);
    CFileReaderDirect reader(path.u16string().c_str());
    EXPECT_EQ(reader.GetSize(), static_cast<LONGLONG>(c.size));
    // A plain file has no known playing time, which the interface reports as -1.
    EXPECT_EQ(reader.GetDuration(), -1);
    reader.Begin();
    EXPECT_EQ(ReadAll(reader, c.piece), bytes);
    reader.End();
  }
}

TEST(FileReaderDirect, EmptyFileEndsAtFirstRead) {
  TempFolder folder;
  fs::path path = folder.path() / "empty";
  WriteFile(path, "");
  CFileReaderDirect reader(path.u16string().c_str());
  EXPECT_EQ(reader.GetSize(), 0);
  BYTE buffer[8];
  // The flag starts as the opposite of what is expected, so the test fails if Read leaves it
  // untouched.
  bool end = false;
  EXPECT_EQ(reader.Read(8, buffer, end), 0);
  EXPECT_TRUE(end);
}

TEST(FileReaderDirect, SeekPositionsTheNextRead) {
  TempFolder folder;
  fs::path path = folder.path() / "f";
  std::string bytes = Pattern(5000);
  WriteFile(path, bytes);
  // Seeking to the end or far past it is no error: the next read just finds nothing. Only the
  // negative offset below is refused.
  struct Case {
    LONGLONG offset;
    std::string expected;
  } cases[] = {{0, bytes}, {1, bytes.substr(1)}, {4999, bytes.substr(4999)}, {5000, ""}, {123456789, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    CFileReaderDirect reader(path.u16string().c_str());
    reader.Seek(c.offset);
    EXPECT_EQ(ReadAll(reader, 1024), c.expected);
  }
  CFileReaderDirect reader(path.u16string().c_str());
  auto seekFailure = RaisedHresult([&] { reader.Seek(-1); });
  ASSERT_TRUE(seekFailure);
  // Any failure code will do here; the test does not tie the reader to a particular one.
  EXPECT_TRUE(FAILED(*seekFailure));
}

TEST(FileReaderDirect, SparseFileBeyondFourGibibytes) {
  TempFolder folder;
  fs::path path = folder.path() / "big";
  // Both offsets need more than 32 bits. Cut to 32 bits, the marker would land at byte 5, where
  // the file holds zeros instead of the text.
  const LONGLONG size = (5LL << 30) + 17;
  const LONGLONG marker = (4LL << 30) + 5;
  {
    // The inner scope closes the stream before the file is resized. Space that was skipped over
    // reads as zeros, and on file systems with sparse files it takes almost no disk.
    std::ofstream out(path, std::ios::binary);
    out.seekp(marker);
    out.write("mark", 4);
  }
  fs::resize_file(path, static_cast<uintmax_t>(size));
  CFileReaderDirect reader(path.u16string().c_str());
  EXPECT_EQ(reader.GetSize(), size);
  // Starting one byte early shows a zero on each side of the marker, so a position off by one in
  // either direction is caught.
  reader.Seek(marker - 1);
  BYTE buffer[6] = {};
  bool end = true;
  ASSERT_EQ(reader.Read(6, buffer, end), 6);
  EXPECT_FALSE(end);
  // The expected bytes contain zeros, which would end a string comparison at once, so memory is
  // compared with an explicit length.
  EXPECT_EQ(std::memcmp(buffer, "\0mark\0", 6), 0);
  reader.Seek(size - 3);
  EXPECT_EQ(ReadAll(reader, 4096), std::string(3, '\0'));
}

TEST(FileReaderDirect, RefusesWhatIsNotAnExistingRegularFile) {
  TempFolder folder;
  fs::path fifo = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder.path() / "sub");
  // Several of these names can be opened without error, so a successful open is not enough: the
  // reader has to check what kind of file it got. /dev/zero, for example, would deliver bytes
  // without end.
  const std::u16string names[] = {(folder.path() / "missing").u16string(), fifo.u16string(),
                                  (folder.path() / "sub").u16string(), u"/dev/zero", u""};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(fs::path(name).string());
    // A FIFO without a writer would block a plain open for ever: this must return at once.
    EXPECT_EQ(RaisedHresult([&] { CFileReaderDirect reader(name.c_str()); }), E_FAIL);
  }
  EXPECT_EQ(RaisedHresult([] { CFileReaderDirect reader(nullptr); }), E_FAIL);
}

TEST(FileReaderDirect, RefusesTimeSeekAndSpeedAsNotAcceptable) {
  TempFolder folder;
  fs::path path = folder.path() / "f";
  WriteFile(path, "abc");
  CFileReaderDirect reader(path.u16string().c_str());
  LONG actual = 0;
  LONGLONG position = 0;
  // Even a start time of 0, which would change nothing, is refused. The refusal is an HTTP error
  // and not an HRESULT, so it carries its own status.
  EXPECT_EQ(RaisedHttpError([&] { reader.SetStartTime(0, actual, position); }), HTTP_ERROR_NOT_ACCEPTABLE);
  EXPECT_EQ(RaisedHttpError([&] { reader.SetEndTime(1000, actual, position); }), HTTP_ERROR_NOT_ACCEPTABLE);
  EXPECT_EQ(RaisedHttpError([&] { reader.SetSpeed(2.0); }), HTTP_ERROR_NOT_ACCEPTABLE);
}

TEST(FileReaderDirect, BadReadArgumentsAreRefused) {
  TempFolder folder;
  fs::path path = folder.path() / "f";
  WriteFile(path, "abc");
  CFileReaderDirect reader(path.u16string().c_str());
  bool end = false;
  BYTE buffer[4];
  EXPECT_EQ(RaisedHresult([&] { reader.Read(-1, buffer, end); }), E_INVALIDARG);
  EXPECT_EQ(RaisedHresult([&] { reader.Read(4, nullptr, end); }), E_INVALIDARG);
  // The refused calls must not have moved the position: the whole content is still delivered
  // afterwards.
  EXPECT_EQ(ReadAll(reader, 4), "abc");
}

TEST(FileReaderDirect, FileShrinkingMidReadEndsCleanly) {
  TempFolder folder;
  fs::path path = folder.path() / "f";
  std::string bytes = Pattern(10000);
  WriteFile(path, bytes);
  // The new sizes lie beyond, exactly at and before the position already reached. With 6000, the
  // 2000 bytes from 4000 on remain; in the other cases nothing does, and the reader must end
  // without raising an error.
  struct Case {
    uintmax_t newSize;
    std::string rest;  // what follows the first 4000 bytes
  } cases[] = {{6000, bytes.substr(4000, 2000)}, {4000, ""}, {100, ""}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newSize);
    // The previous case cut the file short, so each round restores all 10000 bytes before opening
    // it.
    WriteFile(path, bytes);
    CFileReaderDirect reader(path.u16string().c_str());
    std::vector<BYTE> buffer(4000);
    bool end = true;
    ASSERT_EQ(reader.Read(4000, buffer.data(), end), 4000);
    EXPECT_FALSE(end);
    fs::resize_file(path, c.newSize);
    // The size follows the file as it is now, not as it was when the reader opened it. A length
    // taken before the cut can therefore differ from what is delivered.
    EXPECT_EQ(reader.GetSize(), static_cast<LONGLONG>(c.newSize));
    EXPECT_EQ(ReadAll(reader, 1500), c.rest);
  }
}

TEST(FileReaderDirect, FileDeletedMidReadServesWhatWasOpened) {
  TempFolder folder;
  fs::path path = folder.path() / "f";
  std::string bytes = Pattern(9000);
  WriteFile(path, bytes);
  CFileReaderDirect reader(path.u16string().c_str());
  std::vector<BYTE> buffer(3000);
  bool end = false;
  ASSERT_EQ(reader.Read(3000, buffer.data(), end), 3000);
  // On POSIX systems removing the name leaves the data reachable through a descriptor that is
  // already open, so the remaining 6000 bytes still arrive.
  fs::remove(path);
  EXPECT_EQ(ReadAll(reader, 2048), bytes.substr(3000));
  // A new request for the removed file is refused rather than served.
  EXPECT_EQ(RaisedHresult([&] { CFileReaderDirect again(path.u16string().c_str()); }), E_FAIL);
}

TEST(FileReaderDirect, TwoReadersShareOneFile) {
  TempFolder folder;
  fs::path path = folder.path() / "f";
  std::string bytes = Pattern(3000);
  WriteFile(path, bytes);
  CFileReaderDirect first(path.u16string().c_str());
  CFileReaderDirect second(path.u16string().c_str());
  // Moving one reader must not move the other. This holds only while each keeps a position of its
  // own, so sharing one descriptor between them would break it.
  second.Seek(1000);
  BYTE a[10], b[10];
  bool end = false;
  ASSERT_EQ(first.Read(10, a, end), 10);
  ASSERT_EQ(second.Read(10, b, end), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 10), bytes.substr(0, 10));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 10), bytes.substr(1000, 10));
}

// ---- transcode reader ----

struct FakeTranscoder : doubles::CountedObject<ITranscoder> {
  // Calls are logged by name in order of arrival, failed ones included, so tests can compare the
  // complete sequence.
  std::vector<std::string> calls;
  HRESULT fail = S_OK;      // answered by the call named in failing
  std::string failing;
  LONGLONG size = 1234;
  LONG duration = 5678;
  // One scripted answer to Read. With null set, the call succeeds but hands back no array, which
  // the reader has to treat as a failure.
  struct Piece {
    std::string bytes;
    bool end;
    bool null = false;
  };
  std::vector<Piece> pieces;
  size_t next = 0;
  // Holds the byte count asked for in each Read, to show that the reader passes its caller's
  // figure on.
  std::vector<LONG> counts;

  // Logs first and then picks the answer, so the call named in failing shows up in the log too. An
  // empty failing matches no call name, and all calls succeed.
  HRESULT Answer(const std::string& name) {
    calls.push_back(name);
    return name == failing ? fail : S_OK;
  }
  HRESULT Open(VARIANT, IMediaFormat*) override { return Answer("Open"); }
  HRESULT Close() override { return Answer("Close"); }
  HRESULT Begin() override { return Answer("Begin"); }
  HRESULT End() override { return Answer("End"); }
  HRESULT Seek(LONGLONG) override { return Answer("Seek"); }
  HRESULT SetStartTime(LONG time, LONG* actual, LONGLONG* position) override {
    *actual = time - 10;
    *position = time * 4LL;
    // The results are derived from the time asked, with different factors here and in SetEndTime,
    // so a reader that mixes up or drops an output is noticed.
    return Answer("SetStartTime");
  }
  HRESULT SetEndTime(LONG time, LONG* actual, LONGLONG* position) override {
    *actual = time + 10;
    *position = time * 8LL;
    return Answer("SetEndTime");
  }
  HRESULT SetSpeed(double) override { return Answer("SetSpeed"); }
  HRESULT GetSize(LONGLONG* out) override {
    *out = size;
    return Answer("GetSize");
  }
  HRESULT GetDuration(LONG* out) override {
    *out = duration;
    return Answer("GetDuration");
  }
  HRESULT Read(LONG count, SAFEARRAY** bytes, VARIANT_BOOL* end) override {
    counts.push_back(count);
    *bytes = nullptr;
    HRESULT hr = Answer("Read");
    // A scripted failure leaves before a piece is taken, so next does not advance.
    if (FAILED(hr)) return hr;
    // Once the script has run out, the fake answers with an empty array and the end flag, so
    // reading on still terminates.
    if (next >= pieces.size()) {
      *end = VARIANT_TRUE;
      *bytes = SafeArrayCreateVector(VT_UI1, 0, 0);
      return S_OK;
    }
    const Piece& p = pieces[next++];
    *end = p.end ? VARIANT_TRUE : VARIANT_FALSE;
    if (p.null) return S_OK;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(p.bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    // An empty piece has no data to copy, and the pointer obtained for it need not be usable, so
    // the copy is skipped.
    if (!p.bytes.empty()) std::memcpy(data, p.bytes.data(), p.bytes.size());
    // The array has to be unlocked before it is handed over, since a locked SAFEARRAY cannot be
    // destroyed by its new owner.
    SafeArrayUnaccessData(array);
    *bytes = array;
    return S_OK;
  }
};

struct TranscodeFixture : ::testing::Test {
  FakeTranscoder* transcoder = new FakeTranscoder;
  ~TranscodeFixture() override {
    // The fixture owns one reference. Readers are locals of the test body and are gone by now, so
    // a higher count means that one of them failed to release its own.
    EXPECT_EQ(transcoder->Refs(), 1u);
    transcoder->Release();
  }
};

using FileReaderTranscode = TranscodeFixture;

TEST_F(FileReaderTranscode, ForwardsValuesBothWays) {
  CFileReaderTranscode reader(transcoder);
  EXPECT_EQ(transcoder->Refs(), 2u);
  EXPECT_EQ(reader.GetSize(), 1234);
  EXPECT_EQ(reader.GetDuration(), 5678);
  LONG actual = 0;
  LONGLONG position = 0;
  reader.SetStartTime(1000, actual, position);
  EXPECT_EQ(actual, 990);
  EXPECT_EQ(position, 4000);
  reader.SetEndTime(2000, actual, position);
  EXPECT_EQ(actual, 2010);
  EXPECT_EQ(position, 16000);
  reader.Seek(77);
  reader.SetSpeed(2.0);
  reader.Begin();
  reader.End();
  // The exact list also shows that constructing the reader does not call Open. It is compared
  // while the reader still lives, so the calls made by its destructor are not in it.
  EXPECT_EQ(transcoder->calls, (std::vector<std::string>{"GetSize", "GetDuration", "SetStartTime", "SetEndTime",
                                                         "Seek", "SetSpeed", "Begin", "End"}));
}

TEST_F(FileReaderTranscode, FailuresBecomeRangeRefusalsOrComErrors) {
  // This code differs from E_FAIL, so the comparison below can tell a code passed through from a
  // generic one put in its place.
  const HRESULT failure = static_cast<HRESULT>(0x80040201);
  struct Case {
    const char* call;
    bool rangeRefusal;
  } cases[] = {{"Seek", true},     {"SetStartTime", true}, {"SetEndTime", true}, {"SetSpeed", true},
               {"GetSize", false}, {"GetDuration", false}, {"Begin", false},     {"End", false},
               {"Read", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    transcoder->failing = c.call;
    transcoder->fail = failure;
    CFileReaderTranscode reader(transcoder);
    // Exactly one branch matches each row, so the error can only come from the call under test. In
    // the End row the destructor meets the same failure again once the case is over.
    auto run = [&] {
      LONG actual;
      LONGLONG position;
      BYTE buffer[4];
      bool end;
      std::string name = c.call;
      if (name == "Seek") reader.Seek(1);
      if (name == "SetStartTime") reader.SetStartTime(1, actual, position);
      if (name == "SetEndTime") reader.SetEndTime(1, actual, position);
      if (name == "SetSpeed") reader.SetSpeed(2.0);
      if (name == "GetSize") reader.GetSize();
      if (name == "GetDuration") reader.GetDuration();
      if (name == "Begin") reader.Begin();
      if (name == "End") reader.End();
      if (name == "Read") reader.Read(4, buffer, end);
    };
    // Calls that position or shape the stream lose the transcoder's code and become one HTTP
    // status. The others keep the code inside a _com_error.
    if (c.rangeRefusal)
      EXPECT_EQ(RaisedHttpError(run), HTTP_ERROR_RANGE_NOT_SATISFIABLE);
    else
      EXPECT_EQ(RaisedComError(run), failure);
  }
}

TEST_F(FileReaderTranscode, ReadCopiesPiecesAndTheEndFlag) {
  // No bytes and the end are separate things here: the empty second piece does not finish the
  // stream, while the last piece brings a byte together with the end flag.
  transcoder->pieces = {{"abc", false}, {"", false}, {"defg", false}, {"h", true}};
  CFileReaderTranscode reader(transcoder);
  BYTE buffer[8];
  struct Expect {
    std::string bytes;
    bool end;
  } expected[] = {{"abc", false}, {"", false}, {"defg", false}, {"h", true}};
  for (const Expect& e : expected) {
    std::memset(buffer, 0, sizeof buffer);
    // Starts as the opposite of the expected flag, so a Read that does not write it fails in every
    // row.
    bool end = !e.end;
    LONG n = reader.Read(8, buffer, end);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)), e.bytes);
    EXPECT_EQ(end, e.end);
  }
  EXPECT_EQ(transcoder->counts, (std::vector<LONG>{8, 8, 8, 8}));
}

TEST_F(FileReaderTranscode, NullArrayFailsTheRead) {
  // The piece claims a clean end as well, which must not hide the missing array.
  transcoder->pieces = {{"", true, true}};
  CFileReaderTranscode reader(transcoder);
  BYTE buffer[4];
  bool end = false;
  EXPECT_EQ(RaisedHresult([&] { reader.Read(4, buffer, end); }), E_FAIL);
}

TEST_F(FileReaderTranscode, MoreBytesThanAskedNeverOverrunTheBuffer) {
  transcoder->pieces = {{"0123456789", false}};
  CFileReaderTranscode reader(transcoder);
  BYTE buffer[8];
  // The filler makes a write past the requested four bytes visible. The buffer is larger than the
  // request, so such an overrun would stay inside it and show up as changed characters.
  std::memset(buffer, '#', sizeof buffer);
  bool end = true;
  EXPECT_EQ(reader.Read(4, buffer, end), 4);
  EXPECT_FALSE(end);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "0123####");
}

TEST_F(FileReaderTranscode, DestroyingEndsThenClosesEvenWithoutBegin) {
  {
    // The inner scope makes the destructor run before the log is compared. End fails on purpose:
    // Close must still follow, and no exception may leave the destructor.
    transcoder->failing = "End";
    transcoder->fail = E_FAIL;  // ignored by the destructor
    CFileReaderTranscode reader(transcoder);
    reader.GetSize();
  }
  EXPECT_EQ(transcoder->calls, (std::vector<std::string>{"GetSize", "End", "Close"}));
}

TEST(FileReaderTranscodeNull, NullTranscoderIsRefused) {
  // The refusal comes from the constructor, so no reader exists that would need cleaning up. The
  // code is E_POINTER, whereas the direct reader answers a null name with E_FAIL.
  EXPECT_EQ(RaisedHresult([] { CFileReaderTranscode reader(nullptr); }), E_POINTER);
}

}  // namespace
