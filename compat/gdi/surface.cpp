/*
 * Converts runs of picture rows between packed bitmap layouts and plain 8-bit blue, green, red
 * pixels. MakeSurface gathers pointers and geometry; DecodeRow then expands a run through a colour
 * table, through channel tables or by copying, and EncodeRow goes the other way. A bit-field
 * surface needs its channel tables built by Init beforehand, and writing to an indexed one goes
 * through Quantizer. The row functions check no bounds, so x0, n and y must already be clipped to
 * the surface.
 */
#include "compat/gdi/surface.h"

#include <bit>
#include <cstring>

namespace compat::gdi {

// The shift is the position of the lowest set bit and the width is the number of set bits, so the
// mask has to be one contiguous run. For 0x07E0 that gives shift 5, width 6 and a maximum of 63. A
// zero mask gets width 0: the channel decodes to 0 and encodes to no bits.
void ChannelCodec::Init(uint32_t m) {
  mask = m;
  shift = m == 0 ? 0 : static_cast<uint8_t>(std::countr_zero(m));
  width = m == 0 ? 0 : static_cast<uint8_t>(std::popcount(m));
  const uint64_t max = width == 0 ? 0 : (width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1);
  // Wider fields get no table because Decode shifts them down to their top 8 bits. Adding max / 2
  // rounds to nearest: 32 in a 6-bit field becomes (8160 + 31) / 63 = 130.
  if (width > 0 && width <= 8) {
    // Replicating the field's bits stretches its full range onto 0..255.
    for (uint64_t v = 0; v <= max; ++v) expand[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
  // Going back, 130 gives (8190 + 127) / 255 = 32, the value it came from. The product needs 64
  // bits, since 255 * max overflows 32 bits for the widest fields.
  for (uint64_t v = 0; v < 256; ++v) {
    reduce[v] = width == 0 ? 0 : static_cast<uint32_t>(((v * max + 127) / 255) << shift);
  }
}

// The surface borrows the pixels, colour table and codec, so all three must outlive it. The
// const_cast lets one type serve as source and target; a surface over read-only memory must not
// reach EncodeRow.
Surface MakeSurface(const DibLayout& layout, const uint8_t* bits, const PixelCodec* codec) {
  Surface s;
  s.bits = const_cast<uint8_t*>(bits);
  s.width = layout.width;
  s.height = layout.AbsHeight();
  s.topDown = layout.TopDown();
  s.stride = layout.stride;
  s.kind = layout.kind;
  s.bitCount = layout.bitCount;
  s.colors = layout.colors.data();
  s.colorCount = layout.colorCount;
  s.codec = codec;
  return s;
}

Quantizer::Quantizer(const RGBQUAD* colors, uint32_t count) : colors_(colors), count_(count) {}

uint8_t Quantizer::Nearest(uint8_t b, uint8_t g, uint8_t r) {
  const uint32_t key = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
  // The top 12 bits of the 32-bit product pick one of 4096 slots. Key 1 (blue 1, the rest 0) lands
  // in slot 2531, whose flag is bit 35 of filled_[39].
  const size_t slot = ((key * 2654435761u) >> 20) & (kCacheSize - 1);
  const uint64_t bit = uint64_t{1} << (slot & 63);
  // keys_ and values_ start uninitialised, so the flag has to be tested before the key means
  // anything.
  if ((filled_[slot >> 6] & bit) != 0 && keys_[slot] == key) return values_[slot];
  uint32_t best = 0;
  // The largest real distance is 3 * 255 * 255 = 195075, so the first entry replaces this start
  // value. An empty table leaves index 0.
  int32_t bestDistance = INT32_MAX;
  for (uint32_t i = 0; i < count_; ++i) {
    const int32_t db = colors_[i].rgbBlue - b;
    const int32_t dg = colors_[i].rgbGreen - g;
    const int32_t dr = colors_[i].rgbRed - r;
    const int32_t d = db * db + dg * dg + dr * dr;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  // A colour that collides takes over the slot, and the one it displaced is searched for again
  // when it next appears.
  filled_[slot >> 6] |= bit;
  keys_[slot] = key;
  values_[slot] = static_cast<uint8_t>(best);
  return values_[slot];
}

namespace {

inline void PutColor(uint8_t* out, const RGBQUAD& c) {
  out[0] = c.rgbBlue;
  out[1] = c.rgbGreen;
  out[2] = c.rgbRed;
  out[3] = 0;
}

inline void PutMasked(uint8_t* out, const PixelCodec& codec, uint32_t v) {
  out[0] = codec.blue.Decode(v);
  out[1] = codec.green.Decode(v);
  out[2] = codec.red.Decode(v);
  out[3] = 0;
}

// The table entries are already in position, so OR joins them. Bits outside the three masks come
// out as 0.
inline uint32_t Masked(const PixelCodec& codec, const uint8_t* px) {
  return codec.blue.reduce[px[0]] | codec.green.reduce[px[1]] | codec.red.reduce[px[2]];
}

}  // namespace

void DecodeRow(const Surface& s, int32_t y, int32_t x0, int32_t n, uint8_t* out) {
  const uint8_t* row = s.Row(y);
  switch (s.kind) {
    case PixelKind::kIndexed1:
      for (int32_t i = 0; i < n; ++i) {
        const int32_t x = x0 + i;
        // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
        PutColor(out + 4 * i, s.colors[(row[x >> 3] >> (7 - (x & 7))) & 1]);
      }
      break;
    case PixelKind::kIndexed4:
      for (int32_t i = 0; i < n; ++i) {
        const int32_t x = x0 + i;
        const uint8_t byte = row[x >> 1];
        PutColor(out + 4 * i, s.colors[(x & 1) ? (byte & 0x0F) : (byte >> 4)]);
      }
      break;
    case PixelKind::kIndexed8:
      for (int32_t i = 0; i < n; ++i) PutColor(out + 4 * i, s.colors[row[x0 + i]]);
      break;
    case PixelKind::kMasked16:
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* p = row + 2 * static_cast<int64_t>(x0 + i);
        // Joining the bytes low one first makes the result independent of alignment and host byte
        // order.
        PutMasked(out + 4 * i, *s.codec, static_cast<uint32_t>(p[0] | (p[1] << 8)));
      }
      break;
    case PixelKind::kBgr24: {
      const uint8_t* p = row + 3 * static_cast<int64_t>(x0);
      for (int32_t i = 0; i < n; ++i, p += 3) {
        out[4 * i] = p[0];
        out[4 * i + 1] = p[1];
        out[4 * i + 2] = p[2];
        out[4 * i + 3] = 0;
      }
      break;
    }
    case PixelKind::kBgra32:
      std::memcpy(out, row + 4 * static_cast<int64_t>(x0), 4 * static_cast<size_t>(n));
      break;
    case PixelKind::kMasked32:
      for (int32_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, row + 4 * static_cast<int64_t>(x0 + i), 4);
        PutMasked(out + 4 * i, *s.codec, v);
      }
      break;
  }
}

// The quantizer is used only for the three indexed layouts and may be null for the others. A step
// of 0 repeats one colour over the whole run.
void EncodeRow(const Surface& s, int32_t y, int32_t x0, int32_t n, const uint8_t* px, int step,
               Quantizer* quantizer) {
  uint8_t* row = s.Row(y);
  switch (s.kind) {
    case PixelKind::kIndexed1:
      for (int32_t i = 0; i < n; ++i, px += step) {
        const int32_t x = x0 + i;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        // Only this pixel's bit changes, so pixels outside the run that share its byte survive.
        if (quantizer->Nearest(px[0], px[1], px[2]) & 1) {
          row[x >> 3] |= bit;
        } else {
          row[x >> 3] &= static_cast<uint8_t>(~bit);
        }
      }
      break;
    case PixelKind::kIndexed4:
      for (int32_t i = 0; i < n; ++i, px += step) {
        const int32_t x = x0 + i;
        const uint8_t v = quantizer->Nearest(px[0], px[1], px[2]) & 0x0F;
        uint8_t& byte = row[x >> 1];
        // Odd x replaces the low nibble and even x the high one; the neighbour's half is kept.
        byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | v) : static_cast<uint8_t>((byte & 0x0F) | (v << 4));
      }
      break;
    case PixelKind::kIndexed8:
      for (int32_t i = 0; i < n; ++i, px += step) row[x0 + i] = quantizer->Nearest(px[0], px[1], px[2]);
      break;
    case PixelKind::kMasked16:
      for (int32_t i = 0; i < n; ++i, px += step) {
        const uint32_t v = Masked(*s.codec, px);
        uint8_t* p = row + 2 * static_cast<int64_t>(x0 + i);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case PixelKind::kBgr24: {
      uint8_t* p = row + 3 * static_cast<int64_t>(x0);
      if (step == 3) {
        std::memcpy(p, px, 3 * static_cast<size_t>(n));
        break;
      }
      for (int32_t i = 0; i < n; ++i, p += 3, px += step) {
        p[0] = px[0];
        p[1] = px[1];
        p[2] = px[2];
      }
      break;
    }
    case PixelKind::kBgra32: {
      uint8_t* p = row + 4 * static_cast<int64_t>(x0);
      // This copy carries the fourth byte over. The loop below writes 0 instead, as px need not
      // hold a fourth byte at other steps.
      if (step == 4) {
        std::memcpy(p, px, 4 * static_cast<size_t>(n));
        break;
      }
      for (int32_t i = 0; i < n; ++i, p += 4, px += step) {
        p[0] = px[0];
        p[1] = px[1];
        p[2] = px[2];
        p[3] = 0;
      }
      break;
    }
    case PixelKind::kMasked32:
      for (int32_t i = 0; i < n; ++i, px += step) {
        const uint32_t v = Masked(*s.codec, px);
        std::memcpy(row + 4 * static_cast<int64_t>(x0 + i), &v, 4);
      }
      break;
  }
}

}  // namespace compat::gdi
