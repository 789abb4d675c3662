/*
 * Checks the reader that finds a version block in a module file and the queries that look values
 * up in that block. Ready-made modules give known values, and a small builder makes ELF files in
 * memory so that single fields can be spoiled before the file is written to disk. One helper asks
 * for the size, then fetches the bytes, and reports the error code of whichever call failed. Bad
 * ELF structure is expected to give ERROR_BAD_FORMAT, a bad block inside a sound file
 * ERROR_INVALID_DATA.
 */
#include "compat/version/file_version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/version/version_blob.h"

namespace {

std::u16string Wide(const std::string& s) { return compat::Utf8ToUtf16Lossy(s); }

// The version block of a file, or its error code.
struct Block {
  DWORD error = 0;
  std::vector<uint8_t> bytes;
};

Block ReadVersion(const std::string& path) {
  Block b;
  // The call must set the handle to 0, which a start value of 7 makes visible. The last error is
  // cleared too, so a code read below comes from this call.
  DWORD handle = 7;
  SetLastError(0);
  DWORD size = GetFileVersionInfoSizeW(Wide(path).c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (!size) {
    b.error = GetLastError();
    EXPECT_NE(b.error, 0u);
    return b;
  }
  b.bytes.resize(size);
  if (!GetFileVersionInfoW(Wide(path).c_str(), 0, size, b.bytes.data())) b.error = GetLastError();
  return b;
}

std::optional<std::u16string> QueryText(const std::vector<uint8_t>& block, const char16_t* path) {
  LPVOID p = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), path, &p, &len)) return std::nullopt;
  const auto* text = static_cast<const char16_t*>(p);
  EXPECT_GT(len, 0u);
  EXPECT_EQ(text[len - 1], 0);  // the count holds the terminator
  return std::u16string(text, len - 1);
}

TEST(FileVersion, StampedModulesCarryTheirVersions) {
  struct Case {
    const char* path;
    DWORD fileMS, fileLS, productMS, productLS, translation;
    const char16_t* table;
    std::vector<std::pair<const char16_t*, const char16_t*>> strings;
  } cases[] = {
      {VERSION_MODULE_A, 0x00050004, 0x00000001, 0x00050004, 0x00000001, 0x04B00409, u"040904b0",
       {{u"FileVersion", u"5.4.0.1"},
        {u"productversion", u"5.4.0.1"},
        {u"CompanyName", u"Test \"Quoted\" Maker"},
        {u"Comments", u"line\\break"}}},
      {VERSION_MODULE_B, 0x000A0005, 0, 0x00020000, 0x00000007, 0x04E40407, u"040704E4",
       {{u"FileVersion", u"10.5"}, {u"ProductVersion", u"2.0.0.7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Block b = ReadVersion(c.path);
    ASSERT_EQ(b.error, 0u);

    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(b.bytes.data(), u"\\", &p, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, p, sizeof info);
    EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(info.dwStrucVersion, VS_FFI_STRUCVERSION);
    EXPECT_EQ(info.dwFileVersionMS, c.fileMS);
    EXPECT_EQ(info.dwFileVersionLS, c.fileLS);
    EXPECT_EQ(info.dwProductVersionMS, c.productMS);
    EXPECT_EQ(info.dwProductVersionLS, c.productLS);
    EXPECT_EQ(info.dwFileType, VFT_DLL);

    ASSERT_TRUE(VerQueryValueW(b.bytes.data(), u"\\VarFileInfo\\Translation", &p, &len));
    ASSERT_EQ(len, 4u);
    DWORD translation;
    std::memcpy(&translation, p, 4);
    EXPECT_EQ(translation, c.translation);

    for (const auto& [key, value] : c.strings) {
      std::u16string query = u"\\StringFileInfo\\" + std::u16string(c.table) + u"\\" + key;
      EXPECT_EQ(QueryText(b.bytes, query.c_str()), value) << testing::PrintToString(query);
    }
    EXPECT_EQ(QueryText(b.bytes, u"\\StringFileInfo\\040904b0\\InternalName"), std::nullopt);
    EXPECT_EQ(QueryText(b.bytes, u"\\StringFileInfo\\00000000\\FileVersion"), std::nullopt);
  }
}

TEST(FileVersion, FilesWithoutAVersion) {
  std::string folder = (std::filesystem::temp_directory_path() / "haulserv-ver-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  std::ofstream(folder + "/text.txt") << "not a module\n";
  std::ofstream(folder + "/empty");
  // The literal is split because E is a hex digit and would be taken into the \x7f escape. The
  // file has the right first four bytes but nothing of the header after them.
  std::ofstream(folder + "/magic") << "\x7f" "ELF";
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {VERSION_MODULE_NONE, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"/proc/self/exe", ERROR_RESOURCE_TYPE_NOT_FOUND},  // the test program itself
      {folder + "/missing.so", ERROR_FILE_NOT_FOUND},
      {folder + "/text.txt", ERROR_BAD_FORMAT},
      {folder + "/empty", ERROR_BAD_FORMAT},
      {folder + "/magic", ERROR_BAD_FORMAT},
      {folder + "/fifo", ERROR_BAD_FORMAT},  // never waits for a writer
      {folder, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadVersion(c.path).error, c.error) << c.path;
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeW(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::filesystem::remove_all(folder);
}

TEST(FileVersion, ABufferTooSmallGetsNothing) {
  std::u16string path = Wide(VERSION_MODULE_A);
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  // Eight spare bytes with a known pattern sit behind the block and reveal a write past its end.
  std::vector<uint8_t> buf(size + 8, 0xAB);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, size - 1, buf.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size + 8, buf.data()));
  EXPECT_EQ(buf[size], 0xAB);  // nothing written past the block
}

// --- a synthetic ELF file, to reach every field the reader checks ---

struct Elf {
  // The class and byte order must be set before the first Put or field lookup, as they choose the
  // offsets, the widths and the order of bytes.
  bool is64 = true;
  bool big = false;
  std::vector<uint8_t> bytes;
  // These keep the true place of the section table. SetHeader changes only the bytes, so after a
  // test spoils shoff or shentsize there, SetSection still finds the real entries.
  size_t shoff = 0, shentsize = 0;
  // Offsets of fields, by class.
  size_t HeaderField(const char* name) const {
    struct F {
      const char* name;
      size_t at32, at64;
    } fields[] = {{"shoff", 32, 40}, {"shentsize", 46, 58}, {"shnum", 48, 60}, {"shstrndx", 50, 62}};
    for (const auto& f : fields)
      if (!std::strcmp(f.name, name)) return is64 ? f.at64 : f.at32;
    return 0;
  }
  // A field lies at shoff + index * shentsize + its own offset: the size of section 2 in a 64-bit
  // file is at shoff + 2 * 64 + 32 = shoff + 160.
  size_t SectionField(size_t index, const char* name) const {
    struct F {
      const char* name;
      size_t at32, at64;
    } fields[] = {{"name", 0, 0}, {"type", 4, 4}, {"offset", 16, 24}, {"size", 20, 32}, {"link", 24, 40}};
    for (const auto& f : fields)
      if (!std::strcmp(f.name, name)) return shoff + index * shentsize + (is64 ? f.at64 : f.at32);
    return 0;
  }
  // Offsets and sizes follow the class, 8 bytes or 4, while shentsize, shnum and shstrndx fall
  // through to 2. Too large a width would overwrite the neighbouring field.
  size_t Width(const char* field) const {
    std::string f = field;
    if (f == "shoff" || f == "offset" || f == "size") return is64 ? 8 : 4;
    if (f == "name" || f == "type" || f == "link") return 4;
    return 2;
  }
  // Writes the lowest width bytes of v and drops the rest. The value 0x0102 in two bytes becomes
  // 02 01, or 01 02 when big is set. The range must already lie inside bytes.
  void Put(size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[at + (big ? width - 1 - i : i)] = uint8_t(v >> (8 * i));
  }
  void SetHeader(const char* f, uint64_t v) { Put(HeaderField(f), v, Width(f)); }
  void SetSection(size_t i, const char* f, uint64_t v) { Put(SectionField(i, f), v, Width(f)); }
};

// Sections: 0 null, 1 names, 2 `name` with `data`, 3 a little code.
Elf MakeElf(bool is64, bool big, const std::string& name, const std::vector<uint8_t>& data) {
  Elf e;
  e.is64 = is64;
  e.big = big;
  size_t header = is64 ? 64 : 52;
  e.shentsize = is64 ? 64 : 40;
  // The explicit lengths 11 and 7 keep the zero bytes inside the literals. They also fix the name
  // offsets used below: .shstrtab at 1, name at 11 and .text at 11 + name.size() + 1.
  std::string names = std::string("\0.shstrtab\0", 11) + name + std::string("\0.text\0", 7);
  std::vector<uint8_t> code = {0xC3};
  size_t dataAt = header, namesAt = dataAt + data.size(), codeAt = namesAt + names.size();
  // The table starts at the next multiple of 8: if the code ends at 130, adding 7 gives 137, and
  // clearing the low three bits gives 136.
  e.shoff = (codeAt + code.size() + 7) & ~size_t(7);
  e.bytes.assign(e.shoff + 4 * e.shentsize, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', uint8_t(is64 ? 2 : 1), uint8_t(big ? 2 : 1), 1};
  std::memcpy(e.bytes.data(), ident, sizeof ident);
  e.Put(16, 3, 2);  // shared object
  e.Put(18, 62, 2);
  e.Put(20, 1, 4);
  e.SetHeader("shoff", e.shoff);
  e.Put(is64 ? 52 : 40, header, 2);
  e.SetHeader("shentsize", e.shentsize);
  e.SetHeader("shnum", 4);
  e.SetHeader("shstrndx", 1);
  std::memcpy(e.bytes.data() + dataAt, data.data(), data.size());
  std::memcpy(e.bytes.data() + namesAt, names.data(), names.size());
  std::memcpy(e.bytes.data() + codeAt, code.data(), code.size());
  struct S {
    size_t name, type, offset, size;
  } sections[] = {{0, 0, 0, 0}, {1, 3, namesAt, names.size()}, {11, 1, dataAt, data.size()},
                  {11 + name.size() + 1, 1, codeAt, code.size()}};
  for (size_t i = 0; i < 4; ++i) {
    e.SetSection(i, "name", sections[i].name);
    e.SetSection(i, "type", sections[i].type);
    e.SetSection(i, "offset", sections[i].offset);
    e.SetSection(i, "size", sections[i].size);
  }
  return e;
}

// The strings are only borrowed through the span, so the array behind it has to live until the
// blob is built.
std::vector<uint8_t> SampleBlob(std::span<const compat::VersionString> strings, uint16_t language = 0x0409,
                                uint16_t codePage = 1200) {
  compat::VersionResource r;
  r.fileVersion = compat::PackVersion(6, 1, 2, 3);
  r.productVersion = compat::PackVersion(6, 1, 0, 0);
  r.fileType = VFT_DLL;
  r.language = language;
  r.codePage = codePage;
  r.strings = strings;
  return compat::BuildVersionBlob(r);
}

const compat::VersionString kStrings[] = {{u"FileVersion", u"6.1.2.3"}, {u"CompanyName", u"Someone"}};

class ElfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (std::filesystem::temp_directory_path() / "haulserv-elf-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Every call reuses one path and truncates it, so only the last module written exists. The
  // stream is a temporary that closes at the end of its statement, before a reader gets the path.
  std::string Write(const std::vector<uint8_t>& bytes) {
    std::string path = folder_ + "/module.so";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  std::string folder_;
};

TEST_F(ElfFiles, EveryClassAndByteOrderIsRead) {
  std::vector<uint8_t> blob = SampleBlob(kStrings);
  for (bool is64 : {false, true}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "64-bit " << is64 << " big-endian " << big);
      Block b = ReadVersion(Write(MakeElf(is64, big, ".haulserv_version", blob).bytes));
      ASSERT_EQ(b.error, 0u);
      // The block comes back byte for byte, also from a big-endian file: the byte order of the ELF
      // file applies to its own fields, not to the contents of the section.
      EXPECT_EQ(b.bytes, blob);
      EXPECT_EQ(QueryText(b.bytes, u"\\StringFileInfo\\040904B0\\FileVersion"), u"6.1.2.3");
      // A name one letter short must not match, so a prefix is not enough.
      EXPECT_EQ(ReadVersion(Write(MakeElf(is64, big, ".haulserv_versio", blob).bytes)).error,
                ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
  }
}

TEST_F(ElfFiles, MalformedFilesAreRefused) {
  std::vector<uint8_t> blob = SampleBlob(kStrings);
  struct Case {
    const char* what;
    // Each function damages one finished file in place. In a 64-bit file the offset ~0 - 8 makes
    // offset plus table size wrap round, and the names index 4 is one past the last of the
    // sections 0 to 3. Cutting the section to 40 bytes leaves the ELF structure intact, so only
    // that case reaches the block check and gives ERROR_INVALID_DATA.
    void (*spoil)(Elf&);
    DWORD error;
  } cases[] = {
      {"class", [](Elf& e) { e.bytes[4] = 3; }, ERROR_BAD_FORMAT},
      {"byte order", [](Elf& e) { e.bytes[5] = 0; }, ERROR_BAD_FORMAT},
      {"table past the end", [](Elf& e) { e.SetHeader("shoff", e.bytes.size() - 10); }, ERROR_BAD_FORMAT},
      {"table far away", [](Elf& e) { e.SetHeader("shoff", ~uint64_t(0) - 8); }, ERROR_BAD_FORMAT},
      {"no table", [](Elf& e) { e.SetHeader("shoff", 0); }, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"entry too small", [](Elf& e) { e.SetHeader("shentsize", 12); }, ERROR_BAD_FORMAT},
      {"too many sections", [](Elf& e) { e.SetHeader("shnum", 0xFFFF); }, ERROR_BAD_FORMAT},
      {"names index too big", [](Elf& e) { e.SetHeader("shstrndx", 4); }, ERROR_BAD_FORMAT},
      {"huge count in entry 0", [](Elf& e) { e.SetHeader("shnum", 0), e.SetSection(0, "size", 1u << 30); },
       ERROR_BAD_FORMAT},
      {"names without bytes", [](Elf& e) { e.SetSection(1, "type", 8); }, ERROR_BAD_FORMAT},
      {"names past the end", [](Elf& e) { e.SetSection(1, "offset", e.bytes.size()); }, ERROR_BAD_FORMAT},
      {"names too long", [](Elf& e) { e.SetSection(1, "size", ~uint64_t(0) >> 1); }, ERROR_BAD_FORMAT},
      {"name outside names", [](Elf& e) { e.SetSection(1, "name", 5000); }, ERROR_BAD_FORMAT},
      {"section past the end", [](Elf& e) { e.SetSection(2, "offset", e.bytes.size() - 2); }, ERROR_BAD_FORMAT},
      {"section too long", [](Elf& e) { e.SetSection(2, "size", 1u << 20); }, ERROR_BAD_FORMAT},
      {"section without bytes", [](Elf& e) { e.SetSection(2, "type", 8); }, ERROR_BAD_FORMAT},
      {"truncated table", [](Elf& e) { e.bytes.resize(e.bytes.size() - 20); }, ERROR_BAD_FORMAT},
      {"block longer than section", [](Elf& e) { e.SetSection(2, "size", 40); }, ERROR_INVALID_DATA},
  };
  for (bool is64 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " 64-bit " << is64);
      Elf e = MakeElf(is64, false, ".haulserv_version", blob);
      c.spoil(e);
      EXPECT_EQ(ReadVersion(Write(e.bytes)).error, c.error);
    }
  }
  // The names table with count 0 in the header and the real one in entry 0 is read.
  Elf e = MakeElf(true, false, ".haulserv_version", blob);
  // A header count of 0 sends the reader to the size of entry 0, and 0xFFFF sends it to the link
  // of entry 0 for the names index.
  e.SetHeader("shnum", 0);
  e.SetSection(0, "size", 4);
  e.SetHeader("shstrndx", 0xFFFF);
  e.SetSection(0, "link", 1);
  EXPECT_EQ(ReadVersion(Write(e.bytes)).error, 0u);
}

TEST_F(ElfFiles, MalformedBlocksAreRefused) {
  std::vector<uint8_t> good = SampleBlob(kStrings);
  auto at = [&](std::u16string_view key) {
    std::u16string_view whole(reinterpret_cast<const char16_t*>(good.data()), good.size() / 2);
    return whole.find(key) * 2;
  };
  // Three 16-bit words stand before each key: length, value length and type. Going back 6 bytes
  // thus reaches the start of the node, and entry + 2 and entry + 4 below hit the value length and
  // the type.
  size_t stringInfo = at(u"StringFileInfo") - 6;
  size_t entry = at(u"FileVersion") - 6;
  struct Case {
    const char* what;
    // Offset 6 is the root key. VS_VERSION_INFO with its terminator takes 16 units, so it ends at
    // 6 + 32 = 38, and padding to a multiple of 4 puts the signature at 40.
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"root longer than the block", 0, {uint8_t(good.size() + 2), uint8_t((good.size() + 2) >> 8)}},
      {"root shorter than a header", 0, {4, 0}},
      {"wrong root key", 6, {'W', 0}},
      {"bad signature", 40, {0, 0, 0, 0}},
      {"child longer than its parent", stringInfo, {0xF0, 0x0F}},
      {"value longer than its node", entry + 2, {0xFF, 0x00}},
      {"unknown node type", entry + 4, {7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> blob = good;
    std::memcpy(blob.data() + c.offset, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ReadVersion(Write(MakeElf(true, false, ".haulserv_version", blob).bytes)).error, ERROR_INVALID_DATA);
  }
  // A key with no terminator before its node ends.
  std::vector<uint8_t> blob = good;
  size_t fileVersion = at(u"FileVersion");
  // Filling to the end of the blob leaves no zero unit that could end the key.
  for (size_t i = fileVersion; i < blob.size(); ++i) blob[i] = 'x';
  EXPECT_EQ(ReadVersion(Write(MakeElf(true, false, ".haulserv_version", blob).bytes)).error, ERROR_INVALID_DATA);
}

TEST_F(ElfFiles, NoSingleSpoiledByteBreaksTheReader) {
  // Whatever one byte becomes, a call either fails or gives a block that every query
  // walks inside its bounds (the sanitizer build checks the reads).
  std::vector<uint8_t> blob = SampleBlob(kStrings);
  const Elf e = MakeElf(true, false, ".haulserv_version", blob);
  struct Query {
    const char16_t* path;
    size_t unit;  // bytes per counted unit
  } queries[] = {{u"\\", 1},
                 {u"\\VarFileInfo\\Translation", 1},
                 {u"\\StringFileInfo\\040904b0\\FileVersion", 2},
                 {u"\\StringFileInfo\\040904b0\\CompanyName", 2},
                 {u"\\StringFileInfo", 2}};
  // Each byte of the file is tried in turn, with the header, names and section table included.
  for (size_t i = 0; i < e.bytes.size(); ++i) {
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(e.bytes[i] ^ 0x01)}) {
      std::vector<uint8_t> spoiled = e.bytes;
      spoiled[i] = v;
      Block b = ReadVersion(Write(spoiled));
      if (b.error) continue;
      for (const auto& q : queries) {
        LPVOID p = nullptr;
        UINT len = 0;
        if (!VerQueryValueW(b.bytes.data(), q.path, &p, &len)) continue;
        const auto* bytes = static_cast<const uint8_t*>(p);
        if (bytes >= b.bytes.data() && bytes < b.bytes.data() + b.bytes.size()) {
          EXPECT_LE(bytes + len * q.unit, b.bytes.data() + b.bytes.size()) << i;
        }
      }
    }
  }
}

TEST(VersionQuery, TablesAndTranslationsAreFoundAsTheReaderLooksForThem) {
  // The translation names 0409/1252, but the only table is 040904B0: the caller's fallback
  // search finds it by asking for that table.
  compat::VersionResource r;
  r.language = 0x0409;
  r.codePage = 1200;
  r.strings = kStrings;
  std::vector<uint8_t> blob = compat::BuildVersionBlob(r);
  // Rewrite the translation value only.
  const uint8_t want[] = {0x09, 0x04, 0xB0, 0x04};
  // The table key 040904B0 is stored as text, so these four raw bytes are found in the translation
  // value: 0x0409 and then 0x04B0, low byte first.
  auto it = std::search(blob.begin(), blob.end(), std::begin(want), std::end(want));
  ASSERT_NE(it, blob.end());
  // The code page 0x04B0 becomes 0x04E4 while the table key is left alone, so the two now
  // disagree.
  it[2] = 0xE4;  // 1252
  LPVOID p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(blob.data(), u"\\VarFileInfo\\Translation", &p, &len));
  DWORD translation;
  std::memcpy(&translation, p, 4);
  EXPECT_EQ(translation, 0x04E40409u);
  // A query does not fall back to another table by itself.
  EXPECT_EQ(QueryText(blob, u"\\StringFileInfo\\040904E4\\FileVersion"), std::nullopt);
  EXPECT_EQ(QueryText(blob, u"\\StringFileInfo\\040904B0\\FileVersion"), u"6.1.2.3");
  // Keys answer in any case, with or without the leading separator.
  EXPECT_EQ(QueryText(blob, u"STRINGFILEINFO\\040904b0\\companyname"), u"Someone");
  EXPECT_FALSE(VerQueryValueW(blob.data(), u"\\VarFileInfo\\Missing", &p, &len));
  // The root itself is there, so the null length pointer is what makes this call fail.
  EXPECT_FALSE(VerQueryValueW(blob.data(), u"\\", &p, nullptr));
}

}  // namespace
