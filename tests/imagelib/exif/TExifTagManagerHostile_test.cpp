// Exif payloads come from untrusted files: every row must load (or fail) cleanly, with every
// read inside the payload. Run under the sanitizers.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ExifTestSupport.h"

using namespace exif_test;

namespace {

// Loads, stores what loaded and loads that again: none of it may read outside its input.
void Exercise(const Bytes& p) {
  // The return values matter little here; the calls are made so that the sanitizers can watch the
  // loader, the writer and the loader again.
  TExifTagManager m;
  if (!m.Load(p.data(), p.size())) return;
  // Store writes nothing without a thumbnail, so one is added to let the damaged tree reach the
  // writer.
  if (!m.GetThumbnailStream()) m.SetThumbnailData(kThumb, sizeof(kThumb));
  TStreamMemory s;
  // Zero is accepted too, for instance when the damage cost the tree its IFD1.
  if (m.Store(&s) == 0) return;
  TExifTagManager back;
  EXPECT_TRUE(back.Load(s.GetData(), static_cast<size_t>(s.GetSize())));
}

TEST(ExifHostile, MutationTable) {
  CameraOffsets o;
  // Called only to fill o. Each row builds its own block with the same layout, so these offsets
  // fit every copy.
  CameraBlock(&o);
  struct Row {
    const char* name;
    std::function<void(PayloadBuilder&)> mutate;
    std::function<void(const TExifTagManager&)> check;
  };
  // In an entry, + 4 is the count and + 8 the value or its offset. An index equal to the number of
  // entries gives the link to the next directory: IFD0 has 5 entries, IFD1 has 3. The GPS count
  // 0x20000001 times 8 bytes per rational is 0x100000008, which would shrink to 8 in 32 bits.
  // Sub-directories are read before the link, so one that takes IFD1's offset leaves no thumbnail
  // directory.
  const Row rows[] = {
      {"value offset past the end",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 1) + 8, 0xFFFFFFF0); },
       [](const TExifTagManager& m) {
         // Only the tag with the bad offset is lost; its neighbours and the next directory are
         // still read.
         EXPECT_FALSE(m.GetMainIFD()->Has(kExifMake, false));
         EXPECT_EQ(m.GetMainIFD()->FindShort(kExifOrientation, false, 0), 6);
         EXPECT_TRUE(m.HasThumbnailIFD());
       }},
      {"value running past the end",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 1) + 8, uint32_t(b.Size() - 4)); },
       [](const TExifTagManager& m) { EXPECT_FALSE(m.GetMainIFD()->Has(kExifMake, false)); }},
      {"huge count",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 1) + 4, 0xFFFFFFFF); },
       [](const TExifTagManager& m) { EXPECT_FALSE(m.GetMainIFD()->Has(kExifMake, false)); }},
      {"count whose size overflows 32 bits",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.gps, 0) + 4, 0x20000001); },
       [](const TExifTagManager& m) { EXPECT_FALSE(m.FindTag(2, true)); }},
      {"entry count beyond the payload",
       [&](PayloadBuilder& b) { b.Set16(o.ifd1, 0xFFFF); },
       [](const TExifTagManager& m) {
         EXPECT_EQ(m.GetThumbnailIFD()->GetCount(), 3);  // what was read stays
         EXPECT_NE(m.GetThumbnailStream(), nullptr);
       }},
      {"chain back to IFD0",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd1, 3), 8); },
       [](const TExifTagManager& m) { EXPECT_EQ(m.GetRoot()->GetCount(), 2); }},
      {"IFD0 pointing at itself",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 5), 8); },
       [](const TExifTagManager& m) { EXPECT_EQ(m.GetRoot()->GetCount(), 1); }},
      {"sub-directory pointing at itself",
       [&](PayloadBuilder& b) {
         b.Set16(EntryAt(o.exif, 0), kExifTagInteropIFD);
         // The Exif directory's own offset has already been visited, so the inner directory is
         // created but stays empty.
         b.Set32(EntryAt(o.exif, 0) + 8, uint32_t(o.exif));
       },
       [](const TExifTagManager& m) {
         TExifTagIFD* interop = m.GetExifIFD()->FindDirectory(kExifTagInteropIFD, false);
         ASSERT_NE(interop, nullptr);
         EXPECT_EQ(interop->GetCount(), 0);
       }},
      {"sub-directory pointing at its parent",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 4) + 8, 8); },
       [](const TExifTagManager& m) { EXPECT_EQ(m.GetExifIFD()->GetCount(), 0); }},
      {"sub-directory pointing at the next top-level directory",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 3) + 8, uint32_t(o.ifd1)); },
       [](const TExifTagManager& m) { EXPECT_FALSE(m.HasThumbnailIFD()); }},
      {"sub-directory inside the header",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 4) + 8, 4); },
       [](const TExifTagManager& m) { EXPECT_EQ(m.GetExifIFD()->GetCount(), 0); }},
      {"sub-directory past the end",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 4) + 8, 0xFFFFFFFE); },
       [](const TExifTagManager& m) { EXPECT_EQ(m.GetExifIFD()->GetCount(), 0); }},
      {"next directory past the end",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 5), 0x7FFFFFFF); },
       [](const TExifTagManager& m) {
         // The link still adds a second directory, an empty one.
         EXPECT_EQ(m.GetRoot()->GetCount(), 2);
         EXPECT_EQ(m.GetThumbnailIFD()->GetCount(), 0);
       }},
      {"thumbnail offset wrapping",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd1, 1) + 8, 0xFFFFFFFF); },
       [](const TExifTagManager& m) { EXPECT_EQ(m.GetThumbnailStream(), nullptr); }},
      {"Orientation with count 0",
       [&](PayloadBuilder& b) { b.Set32(EntryAt(o.ifd0, 0) + 4, 0); },
       [](const TExifTagManager& m) {
         // The entry is kept without elements, so the lookup finds the tag and throws at element 0
         // instead of returning the default.
         EXPECT_THROW(m.GetMainIFD()->FindShort(kExifOrientation, false, 0), std::out_of_range);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PayloadBuilder b = CameraBlock();
    row.mutate(b);
    Bytes p = b.Payload();
    TExifTagManager m;
    // Damage behind the header costs single tags or directories, not the whole payload.
    ASSERT_TRUE(m.Load(p.data(), p.size()));
    ASSERT_NE(m.GetMainIFD(), nullptr);
    row.check(m);
    Exercise(p);
  }
}

TEST(ExifHostile, EveryTruncation) {
  Bytes camera = CameraBlock().Payload();
  TExifTagManager d;
  d.Create();
  d.SetThumbnailData(kThumb, sizeof(kThumb));
  TStreamMemory s;
  ASSERT_GT(d.Store(&s), 0u);
  for (const Bytes& full : {camera, StreamBytes(s)}) {
    // Both ends are included: the empty payload and the undamaged one.
    for (size_t n = 0; n <= full.size(); ++n) {
      // An exact-size heap copy, so that a read past its end is caught.
      Bytes cut(full.begin(), full.begin() + n);
      cut.shrink_to_fit();
      Exercise(cut);
    }
  }
}

TEST(ExifHostile, LongChainsAndDeepNestingAreBounded) {
  // A chain of 1000 empty directories, each pointing at the next.
  PayloadBuilder chain(false);
  for (int i = 0; i < 1000; ++i) {
    chain.Put16(0);
    // Size() stands at the link field here, so + 4 is the next directory: the first starts at 8,
    // its link at 10, and the second at 14. The last link is 0.
    chain.Put32(i + 1 < 1000 ? uint32_t(chain.Size() + 4) : 0);
  }
  Bytes p = chain.Payload();
  TExifTagManager m;
  ASSERT_TRUE(m.Load(p.data(), p.size()));
  EXPECT_LE(m.GetRoot()->GetCount(), TExifTagManager::kMaxDirectories);
  Exercise(p);

  // 500 directories each holding one Exif pointer to the next.
  PayloadBuilder deep(true);
  for (int i = 0; i < 500; ++i) {
    deep.Put16(1);
    deep.Put16(kExifTagExifIFD);
    deep.Put16(4);
    deep.Put32(1);
    // The value field and the link after it take 4 bytes each. For the directory at 8 the value
    // field is at 18 and the pointer is 26, the start of the next one.
    deep.Put32(uint32_t(deep.Size() + 4 + 4));
    deep.Put32(0);
  }
  p = deep.Payload();
  ASSERT_TRUE(m.Load(p.data(), p.size()));
  int depth = 0;
  // A pointer that was not followed leaves an empty directory, which ends the walk.
  for (TExifTagIFD* d = m.GetMainIFD(); d && d->GetCount() > 0; d = static_cast<TExifTagIFD*>(d->GetAt(0))) ++depth;
  EXPECT_LE(depth, TExifTagManager::kMaxDepth + 1);
  Exercise(p);
}

TEST(ExifHostile, RandomMutations) {
  Bytes good = CameraBlock().Payload();
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes p = good;
    int changes = 1 + int(rng() % 6);
    for (int c = 0; c < changes; ++c) {
      // The first 6 bytes stay intact, since a broken Exif signature would end the load at once.
      size_t at = 6 + rng() % (p.size() - 6);
      // About a third of the changes write 0xFF, which favours huge counts and offsets.
      p[at] = rng() % 3 == 0 ? 0xFF : uint8_t(rng());
    }
    if (rng() % 4 == 0) p.resize(6 + rng() % (p.size() - 6));
    // resize keeps the old capacity, where a read past the end could go unnoticed.
    p.shrink_to_fit();
    Exercise(p);
  }
}

}  // namespace
