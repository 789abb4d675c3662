// The chunk and compressed-block readers of the image library's streams, over a memory
// block as a picture's bytes reach them. The first byte gives how many of the next bytes
// are a script of read operations; the rest is the stream.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TStreamMemory.h"

namespace {

// Bounded so that no script can ask for more than a few megabytes.
constexpr DWORD kMaxRead = 1 << 12;

void RunOperation(uint8_t op, TStreamMemory& in, TStreamMemory& out, std::vector<uint8_t>& buffer) {
  const DWORD amount = (op >> 4) * 257u + 1;
  switch (op & 0x0F) {
    case 0: {
      LONGLONG start = in.GetPosition();
      LONGLONG length = in.ReadChunk();
      if (length < 0)
        FUZZ_CHECK(in.GetPosition() == start);
      else
        FUZZ_CHECK(start + 8 + length <= in.GetSize());
      break;
    }
    case 1:
      in.SkipChunk();
      break;
    case 2:
      in.CloseChunk();
      break;
    case 3: {
      LONGLONG start = in.GetPosition();
      if (in.BeginDecompress() < 0) FUZZ_CHECK(in.GetPosition() == start);
      break;
    }
    case 4:
      FUZZ_CHECK(in.ReadCompress(buffer.data(), std::min<DWORD>(amount, kMaxRead)) <= amount);
      break;
    case 5:
      in.EndDecompress();
      break;
    case 6:
      in.AbortDecompress();
      break;
    case 7:
      in.DecompressTo(&out);
      break;
    case 8:
      in.ReadCompressTo(&out, amount);
      break;
    case 9:
      in.ReadWStringPrefixed();
      break;
    case 10:
      in.SeekSet(amount - 1);
      break;
    case 11:
      in.SeekEnd(amount - 1);
      break;
    case 12:
      in.ReadUInt32();
      break;
    default:
      in.Read(buffer.data(), std::min<DWORD>(amount, kMaxRead));
      break;
  }
  // An attached block is never grown: the position stays inside it.
  FUZZ_CHECK(in.GetPosition() >= 0 && in.GetPosition() <= in.GetSize());
  // What a script decompresses is bounded by the deflate ratio of a small input; keep the
  // target from growing across operations all the same.
  if (out.GetSize() > (16 << 20)) out.SetSize(0);
}

// What the writer compresses, the reader gives back unchanged.
void RoundTrip(const uint8_t* data, size_t size) {
  TStreamMemory packed;
  FUZZ_CHECK(packed.BeginCompress());
  FUZZ_CHECK(packed.WriteCompress(data, static_cast<DWORD>(size)) == size);
  FUZZ_CHECK(packed.EndCompress());
  packed.SeekSet(0);
  TStreamMemory unpacked;
  FUZZ_CHECK(packed.DecompressTo(&unpacked) == static_cast<LONGLONG>(size));
  FUZZ_CHECK(unpacked.GetSize() == static_cast<LONGLONG>(size));
  FUZZ_CHECK(size == 0 || std::memcmp(unpacked.GetData(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t ops = std::min<size_t>(data[0] % 33, size - 1);
  const uint8_t* script = data + 1;
  const uint8_t* block = data + 1 + ops;
  size_t blockSize = size - 1 - ops;

  TStreamMemory in(block, static_cast<DWORD>(blockSize));
  TStreamMemory out;
  std::vector<uint8_t> buffer(kMaxRead);
  for (size_t i = 0; i < ops; ++i) {
    try {
      RunOperation(script[i], in, out, buffer);
    } catch (TException* e) {
      delete e;
    }
  }
  RoundTrip(block, blockSize);
  return 0;
}
