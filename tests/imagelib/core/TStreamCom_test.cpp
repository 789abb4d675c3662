// The IStream face of the streams.
#include <gtest/gtest.h>

#include <vector>

#include "compat/com/com.h"
#include "TempDir.h"
#include "imagelib/core/TStreamFile.h"
#include "imagelib/core/TStreamMemory.h"

namespace {

// Reports its own destruction through a flag that the test owns. The flag must outlive the object,
// because the destructor writes to it.
class TrackedStream : public TStreamMemory {
 public:
  explicit TrackedStream(bool* gone) : m_gone(gone) {}
  ~TrackedStream() override { *m_gone = true; }

 private:
  bool* m_gone;
};

TEST(StreamCom, QueryInterfaceAndReleaseAtZero) {
  bool gone = false;
  // Has to come from new, because the Release that brings the count to zero destroys the object.
  // The count starts at 1, which this pointer holds.
  auto* s = new TrackedStream(&gone);
  struct Case {
    IID iid;
    HRESULT hr;
  } cases[] = {
      {IID_IUnknown, S_OK},
      {IID_IStream, S_OK},
      {IID_ISequentialStream, S_OK},
      {IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // A non-null start value shows that a refused query sets the pointer to null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(s->QueryInterface(c.iid, &p), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(p, static_cast<IStream*>(s));
      // A successful query adds a reference. Without this Release the counts checked after the
      // loop would be too high.
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(s->QueryInterface(IID_IStream, nullptr), E_POINTER);
  EXPECT_EQ(s->AddRef(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  EXPECT_FALSE(gone);
  EXPECT_EQ(s->Release(), 0u);
  EXPECT_TRUE(gone);
}

TEST(StreamCom, ReadWriteSeekThroughTheInterface) {
  TStreamMemory s;
  IStream* stream = &s;
  ULONG done = 0;
  EXPECT_EQ(stream->Write("abcdef", 6, &done), S_OK);
  EXPECT_EQ(done, 6u);
  LARGE_INTEGER move;
  move.QuadPart = -2;
  ULARGE_INTEGER at;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 4u);  // the end plus a negative move
  char out[8] = {};
  EXPECT_EQ(stream->Read(out, 8, &done), S_OK);
  // Only two bytes lie between position 4 and the end, and a short read still answers S_OK. The
  // caller has to look at the count.
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(out), "ef");
  EXPECT_EQ(stream->Read(out, 8, nullptr), S_OK);
  // An unknown origin is an error here, unlike in the stream's own Seek, which has no error code
  // to return.
  EXPECT_EQ(stream->Seek(move, 3, &at), STG_E_INVALIDFUNCTION);
}

// Through IStream, the end origin adds the move to the size for both stream kinds; the
// stream's own origin 2 still counts backwards.
TEST(StreamCom, SeekFromTheEndIsTheSizePlusTheMove) {
  TempDir dir;
  TStreamFile file;
  // Needs both modes, since the loop writes through the stream and then reads the bytes back.
  ASSERT_TRUE(file.Open(dir.Write("s.bin", {}).c_str(), TStream::kModeRead | TStream::kModeWrite));
  TStreamMemory memory;
  TStream* streams[] = {&memory, &file};
  for (TStream* s : streams) {
    SCOPED_TRACE(s == &memory ? "memory" : "file");
    ASSERT_EQ(s->Write("0123456789abcdef", 16), 16u);
    struct Case {
      LONGLONG move;
      ULONGLONG at;
    } cases[] = {{-10, 6}, {0, 16}, {-16, 0}};
    for (const Case& c : cases) {
      LARGE_INTEGER move;
      move.QuadPart = c.move;
      ULARGE_INTEGER at;
      ASSERT_EQ(static_cast<IStream*>(s)->Seek(move, STREAM_SEEK_END, &at), S_OK);
      EXPECT_EQ(at.QuadPart, c.at) << c.move;
      // A memory stream grows when its own Seek goes past the end. If the move of -10 were passed
      // on with its sign unchanged, origin 2 would subtract it and land at 26.
      EXPECT_EQ(s->GetSize(), 16) << c.move;  // nothing grew
    }
    char out[4] = {};
    LARGE_INTEGER move;
    move.QuadPart = -4;
    static_cast<IStream*>(s)->Seek(move, STREAM_SEEK_END, nullptr);
    ASSERT_EQ(s->Read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "cdef");
  }
  // The stream's own call subtracts the offset: 16 - 10 = 6.
  EXPECT_EQ(memory.SeekEnd(10), 6);
}

TEST(StreamCom, FixedAnswers) {
  TStreamMemory s;
  IStream* stream = &s;
  ULARGE_INTEGER size{}, offset{};
  EXPECT_EQ(stream->SetSize(size), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->LockRegion(offset, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->UnlockRegion(offset, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), STG_E_REVERTED);
  // Starts non-null to show that Clone clears the pointer even though it makes no copy.
  IStream* clone = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(stream->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
}

TEST(StreamCom, Stat) {
  TStreamMemory s;
  s.Write("12345", 5);
  STATSTG st;
  EXPECT_EQ(s.Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s.Stat(&st, 2), STG_E_INVALIDFLAG);
  ASSERT_EQ(s.Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize.QuadPart, 5u);
  EXPECT_EQ(st.pwcsName, nullptr);
  ASSERT_EQ(s.Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(st.pwcsName[0], 0);
  // The name is allocated even when it is empty, and it belongs to the caller, who frees it with
  // the COM allocator.
  CoTaskMemFree(st.pwcsName);
}

TEST(StreamCom, CopyTo) {
  TStreamMemory source, target;
  std::vector<BYTE> data(100000);
  // A period of 251 does not line up with power-of-two buffer sizes, so a lost, repeated or
  // swapped buffer would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i % 251);
  source.Write(data.data(), DWORD(data.size()));
  // Copying starts at the current position, so the result is compared with the data from offset 10
  // on.
  source.SeekSet(10);
  ULARGE_INTEGER count, read, written;
  count.QuadPart = 80000;
  ASSERT_EQ(source.CopyTo(&target, count, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 80000u);
  EXPECT_EQ(written.QuadPart, 80000u);
  ASSERT_EQ(target.GetSize(), 80000);
  EXPECT_TRUE(std::equal(target.GetData(), target.GetData() + 80000, data.begin() + 10));

  // The count does not fit in 32 bits. The refusal must leave the source at 80,010, since the next
  // copy relies on 100,000 - 80,010 = 19,990 bytes being left.
  count.QuadPart = 0x100000000ull;
  EXPECT_EQ(source.CopyTo(&target, count, &read, &written), STG_E_INVALIDPOINTER);
  count.QuadPart = 50000;  // only 19,990 left
  EXPECT_EQ(source.CopyTo(&target, count, nullptr, &written), S_OK);
  EXPECT_EQ(written.QuadPart, 19990u);
  EXPECT_EQ(source.CopyTo(&target, count, &read, &written), STG_E_INVALIDPOINTER);  // nothing left
  source.SeekSet(0);
  EXPECT_EQ(source.CopyTo(nullptr, count, &read, &written), STG_E_INVALIDPOINTER);

  BYTE block[4] = {1, 2, 3, 4};
  TStreamMemory readOnly(block, 4);
  count.QuadPart = 4;
  // A target that accepts nothing still gives S_OK; only the written count of 0 tells the caller
  // that no data arrived.
  EXPECT_EQ(source.CopyTo(&readOnly, count, &read, &written), S_OK);
  EXPECT_EQ(written.QuadPart, 0u);
}

}  // namespace
