// Every entry keeps what needs a destructor (row pointers, copies, texts) in a state
// record of its own frame and runs the libpng calls in a separate function that sets
// the jump, so that a long jump out of libpng skips no destructor.
#include "imagelib/formats/TImagePNG.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/PixelFormat.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/effects/TEffectImage.h"

namespace {

// A 16-bit colour key, its samples in the order of the rows as they reach the cut to 8 bits.
struct SixteenBitKey {
  // In a colour picture these run blue, green, red, the order that TakeSixteenBitKey stores and
  // the cut compares. A count of 0 matches no row, so a key never filled in changes nothing.
  png_uint_16 samples[3] = {};
  png_byte count = 0;
};

}  // namespace

// Decode and ReadInfo own one of these in their frames and pass it to RunDecode or RunReadInfo,
// which set the jump. A long jump ends in the Run function, which returns normally, and the
// destructor then frees the libpng structures.
struct TImagePNG::ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Set by RunDecode once the bitmap exists, and read by Decode to tell whether a failure has to
  // reset the image.
  volatile bool created = false;
  std::vector<png_bytep> rows;
  SixteenBitKey key;

  // False when either structure could not be made; the destructor copes with each partial result,
  // a null png included.
  bool Start() {
    png = CreatePngReader();
    info = png ? png_create_info_struct(png) : nullptr;
    return info != nullptr;
  }
  ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Filled by EncodeStream before any libpng call that can jump, then only read by RunEncode. The
// row pointers lead into the source image or the copy, so both must stay alive until RunEncode
// returns.
struct TImagePNG::WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  TImage* source = nullptr;  // the image, or the 24-bit copy of a 16-bit one
  std::unique_ptr<TImage> copy;
  int colourType = 0;
  // Rows hold four bytes per pixel while the file gets three.
  bool stripFiller = false;
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  bool hasColourKey = false;
  png_color_16 colourKey{};
  std::string comment;  // Latin-1 for tEXt, else UTF-8 for iTXt
  bool commentIsUtf8 = false;
  bool hasComment = false;
  std::vector<png_bytep> rows;

  bool Start() {
    png = CreatePngWriter();
    info = png ? png_create_info_struct(png) : nullptr;
    return info != nullptr;
  }
  ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

namespace {

// Keywords and the texts of tEXt and zTXt are Latin-1 in every PNG file; only iTXt holds
// UTF-8.
std::u16string FromLatin1(const char* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  // Going through unsigned char matters where char is signed: the byte 0xE9 must become U+00E9,
  // not U+FFE9.
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(text[i]));
  return out;
}

// The text as Latin-1, or nothing when a character lies outside it.
bool ToLatin1(const char16_t* text, std::string* out) {
  out->clear();
  for (; *text; ++text) {
    // On this exit the output holds the characters before the misfit, so a caller must replace it,
    // as EncodeStream does with the UTF-8 form.
    if (*text > 0xFF) return false;
    out->push_back(static_cast<char>(*text));
  }
  return true;
}

// The cut of 16-bit samples to their high bytes, as libpng's strip makes it, for a picture
// with a colour key: the key is cut too, and only a pixel of the exact 16-bit key may become
// it. Any other pixel that would becomes a step off it, in the sample farthest from the
// key's, towards its own value.
void CutToEightBitsOffTheKey(png_structp png, png_row_infop row, png_bytep data) {
  const auto* key = static_cast<const SixteenBitKey*>(png_get_user_transform_ptr(png));
  // Returning early leaves the row at its old depth. The channel test keeps the loop from reading
  // samples in groups other than those of the key.
  if (!key || row->bit_depth != 16 || row->channels != key->count) return;
  const size_t channels = key->count;
  for (png_uint_32 x = 0; x < row->width; ++x) {
    const png_bytep in = data + 2 * channels * x;
    const png_bytep out = data + channels * x;
    // Input and output share one buffer. Walking forward is sound because a pixel's output never
    // reaches past its own input, and its samples are all held in v before the first byte is
    // written.
    png_uint_16 v[3] = {};
    bool high = true;
    size_t farthest = 0;
    int distance = 0;
    for (size_t c = 0; c < channels; ++c) {
      v[c] = static_cast<png_uint_16>(in[2 * c] << 8 | in[2 * c + 1]);
      high = high && (v[c] >> 8) == (key->samples[c] >> 8);
      const int d = std::abs(int{v[c]} - int{key->samples[c]});
      if (d > distance) {
        distance = d;
        farthest = c;
      }
    }
    for (size_t c = 0; c < channels; ++c) out[c] = static_cast<png_byte>(v[c] >> 8);
    // True when every high byte equals the key's but some low byte differs, so the plain cut would
    // turn an opaque pixel transparent. With the grey key 0x1234, the sample 0x1256 cuts to 0x12
    // and is moved to 0x13, while 0x1234 itself stays 0x12.
    if (high && distance > 0) {
      // The step goes towards the pixel's own value unless that would leave the byte range. For
      // the key 0xFF10 the sample 0xFF80 cannot go above 255 and becomes 254; for the key 0x0080
      // the sample 0x0010 cannot go below 0 and becomes 1.
      const bool up = v[farthest] > key->samples[farthest] ? out[farthest] < 255 : out[farthest] == 0;
      out[farthest] = static_cast<png_byte>(up ? out[farthest] + 1 : out[farthest] - 1);
    }
  }
  // The row description must follow the data, since libpng goes on with the row by these sizes
  // after the callback.
  row->bit_depth = 8;
  row->pixel_depth = static_cast<png_byte>(8 * channels);
  row->rowbytes = size_t{row->width} * channels;
}

// The colour key of a 16-bit grey or colour picture, in the order of its samples once the
// rows are turned to blue, green, red; false when there is none.
bool TakeSixteenBitKey(png_structp png, png_infop info, int colourType, SixteenBitKey* key) {
  png_color_16p colour = nullptr;
  if (png_get_tRNS(png, info, nullptr, nullptr, &colour) == 0 || !colour) return false;
  if (colourType == PNG_COLOR_TYPE_GRAY) {
    key->samples[0] = colour->gray;
    key->count = 1;
    return true;
  }
  // Palette pictures and those with an alpha channel have no single key colour; false sends a
  // 16-bit one to libpng's plain strip.
  if (colourType != PNG_COLOR_TYPE_RGB) return false;
  key->samples[0] = colour->blue;
  key->samples[1] = colour->green;
  key->samples[2] = colour->red;
  key->count = 3;
  return true;
}

// A BITMAPINFO for an 8-bit bitmap with its colour table.
struct PaletteInfo {
  // The table must follow the header directly, because RunDecode passes the whole record as a
  // BITMAPINFO.
  BITMAPINFOHEADER header;
  RGBQUAD table[256];
};

}  // namespace

bool TImagePNG::IsSignature(const void* bytes, size_t size) {
  if (!bytes || size <= 3) return false;
  // With 4 to 7 bytes only those present are compared, so a short prefix of the signature is
  // enough.
  return png_sig_cmp(static_cast<png_const_bytep>(bytes), 0, std::min<size_t>(size, 8)) == 0;
}

const char16_t* TImagePNG::GetExtension(int index) { return index == 0 ? u"png" : nullptr; }

const char* TImagePNG::GetLibraryVersion() { return png_get_header_version(nullptr); }

HRESULT TImagePNG::ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void*) {
  // A null buffer gets the size 0 whatever the caller passed. The input is a member because
  // libpng's read callback is handed its address.
  m_input = PngMemoryInput{static_cast<const uint8_t*>(bytes), bytes ? size : 0, 0};
  ReadState state;
  try {
    return RunReadInfo(state, width, height);
  } catch (...) {
    TImageShortage::NoteIfOutOfMemory();
    return E_FAIL;
  }
}

HRESULT TImagePNG::RunReadInfo(ReadState& state, int32_t* width, int32_t* height) {
  if (!state.Start()) return E_FAIL;
  // An error in any later libpng call comes back here with a non-zero value. The outputs are
  // written only after the header was read, so a failure leaves them untouched.
  if (setjmp(png_jmpbuf(state.png))) return E_FAIL;
  png_set_read_fn(state.png, &m_input, PngReadCallback);
  png_read_info(state.png, state.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colourType = 0;
  png_get_IHDR(state.png, state.info, &w, &h, &depth, &colourType, nullptr, nullptr, nullptr);
  // PNG limits both sizes to 31 bits, so the cast cannot turn negative.
  if (width) *width = static_cast<int32_t>(w);
  if (height) *height = static_cast<int32_t>(h);
  return S_OK;
}

HRESULT TImagePNG::Decode(const void* bytes, size_t size, int32_t, void*) {
  m_input = PngMemoryInput{static_cast<const uint8_t*>(bytes), bytes ? size : 0, 0};
  ReadState state;
  HRESULT hr;
  try {
    hr = RunDecode(state);
  } catch (...) {
    TImageShortage::NoteIfOutOfMemory();
    hr = E_FAIL;
  }
  // Pixels may be half filled at this point, so they are dropped. A failure before the bitmap was
  // made skips the reset.
  if (FAILED(hr) && state.created) Reset();
  return hr;
}

// Turns the text chunks gathered so far into properties named by their keywords. Exceptions end
// here as false, and the one libpng call comes before any string exists, so no jump can pass over
// a string's destructor.
bool TImagePNG::ReadTextProperties(png_structp png, png_infop info) {
  png_textp text = nullptr;
  int count = 0;
  png_get_text(png, info, &text, &count);
  try {
    for (int i = 0; i < count; ++i) {
      if (!text[i].key || !text[i].key[0]) continue;
      const std::u16string key = FromLatin1(text[i].key, std::strlen(text[i].key));
      // libpng numbers the tEXt and zTXt kinds below this constant and the two iTXt kinds from it
      // upwards. The kind also decides which length field is filled.
      const bool international = text[i].compression >= PNG_ITXT_COMPRESSION_NONE;
      std::u16string value;
      if (text[i].text && international)
        value = compat::Utf8ToUtf16Lossy(std::string_view(text[i].text, text[i].itxt_length));
      else if (text[i].text)
        value = FromLatin1(text[i].text, text[i].text_length);
      // The keyword in any letter case maps to the property that EncodeStream writes back under
      // the keyword "comment".
      if (compat::WStrEqualsFold(key, u"comment"))
        SetPropertyString(u"user_comment", value.c_str());
      else
        SetPropertyString(key.c_str(), value.c_str());
    }
  } catch (...) {
    return false;
  }
  return true;
}

// Stores transparency as properties instead of an alpha channel: one alpha per entry for a
// palette, an index for grey, a packed colour for the rest. EncodeStream reads the same three
// names.
void TImagePNG::ReadTransparency(png_structp png, png_infop info, int colourType, int bitDepth) {
  png_bytep alphas = nullptr;
  int count = 0;
  png_color_16p colour = nullptr;
  png_get_tRNS(png, info, &alphas, &count, &colour);
  if (count < 1) return;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    if (!alphas) return;
    png_colorp palette = nullptr;
    int paletteSize = 0;
    png_get_PLTE(png, info, &palette, &paletteSize);
    // Entries beyond the palette describe no colour.
    count = std::min(count, paletteSize);
    if (count < 1) return;
    // The count was cut to the palette size, which PNG limits to 256, so the array cannot
    // overflow.
    int32_t values[256];
    for (int i = 0; i < count; ++i) values[i] = alphas[i];
    SetPropertyIntArray(u"color_key_table", values, count);
    return;
  }
  if (!colour) return;
  // A 16-bit key is compared with samples cut to their high byte, as the decode cuts them.
  auto sample = [bitDepth](png_uint_16 v) -> int32_t { return bitDepth == 16 ? v >> 8 : v & 0xFF; };
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    // The grey key doubles as an index into the grey table of RunDecode. A 4-bit key of 9 is entry
    // 9, shown as 9 * 255 / 15 = 153; a 16-bit key 0x1234 becomes entry 0x12.
    SetPropertyInt(u"color_key", bitDepth == 16 ? colour->gray >> 8 : colour->gray);
  } else {
    // Red takes the lowest byte: red 1, green 2, blue 3 give 1 + 512 + 196608 = 197121.
    SetPropertyInt(u"color_key_rgb", sample(colour->red) + sample(colour->green) * 256 + sample(colour->blue) * 65536);
  }
}

HRESULT TImagePNG::RunDecode(ReadState& state) {
  if (!state.Start()) return E_FAIL;
  if (setjmp(png_jmpbuf(state.png))) return E_FAIL;
  png_structp png = state.png;
  png_infop info = state.info;

  png_set_read_fn(png, &m_input, PngReadCallback);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  // Checked before anything is allocated from sizes that the input chose.
  if (!IsDecodeSizeAllowed(width, height)) return E_FAIL;

  // Spreads 1, 2 and 4-bit samples to a byte each without scaling them, so they remain indices
  // into the 8-bit bitmap's table.
  if (depth < 8) png_set_packing(png);
  if (depth == 16 && png_get_valid(png, info, PNG_INFO_tRNS) && TakeSixteenBitKey(png, info, colourType, &state.key)) {
    png_set_read_user_transform_fn(png, CutToEightBitsOffTheKey);
    // Declares 8-bit output and, with 0, an unchanged channel count, so the row size asked for
    // below is that of the cut rows. The key must outlive the reading, which is why it sits in the
    // state.
    png_set_user_transform_info(png, &state.key, 8, 0);
  } else if (depth == 16) {
    png_set_strip_16(png);
  }
  // Grey with alpha has no bitmap form of its own here; it becomes four channels. Its three
  // colours are equal, so it needs no swap to blue first.
  if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    if (colourType & PNG_COLOR_MASK_ALPHA)
      png_set_tRNS_to_alpha(png);
    else
      ReadTransparency(png, info, colourType, depth);
  }
  if (!ReadTextProperties(png, info)) return E_FAIL;
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  // From here on the channel count and row size describe the transformed rows, not the stored
  // ones, so every transform has to be requested earlier.
  png_read_update_info(png, info);

  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  const int32_t signedHeight = (GetSourceType() & kSourceTopDown) ? -h : h;
  const int channels = png_get_channels(png, info);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE) {
    PaletteInfo bmi;
    std::memset(&bmi, 0, sizeof bmi);
    bmi.header.biSize = sizeof(BITMAPINFOHEADER);
    bmi.header.biWidth = w;
    bmi.header.biHeight = signedHeight;
    bmi.header.biPlanes = 1;
    bmi.header.biBitCount = 8;
    int entries;
    if (colourType == PNG_COLOR_TYPE_GRAY) {
      // One entry per sample value, spread evenly over 0 to 255: depth 2 gives 0, 85, 170 and 255.
      // Sixteen-bit samples are already cut to a byte, hence 256.
      entries = depth == 16 ? 256 : 1 << depth;
      for (int i = 0; i < entries; ++i) {
        const BYTE v = static_cast<BYTE>(i * 255 / (entries - 1));
        bmi.table[i] = RGBQUAD{v, v, v, 0};
      }
    } else {
      png_colorp palette = nullptr;
      entries = 0;
      png_get_PLTE(png, info, &palette, &entries);
      if (!palette || entries < 1) return E_FAIL;
      entries = std::min(entries, 256);
      for (int i = 0; i < entries; ++i)
        bmi.table[i] = RGBQUAD{palette[i].blue, palette[i].green, palette[i].red, 0};
    }
    bmi.header.biClrUsed = static_cast<DWORD>(entries);
    if (!CreateFromBitmapInfo(reinterpret_cast<const BITMAPINFO*>(&bmi))) return E_FAIL;
  } else {
    if (!Create(w, signedHeight, 8 * channels)) return E_FAIL;
  }
  state.created = true;
  // What libpng will write per row must fit the bitmap's rows.
  if (png_get_rowbytes(png, info) > static_cast<size_t>(GetStride())) return E_FAIL;

  // Kept in the state, not as a local, because png_read_image can jump out of this frame.
  state.rows.resize(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) state.rows[static_cast<size_t>(y)] = GetScanline(y);
  png_read_image(png, state.rows.data());
  // An error behind the pixels still fails the whole decode, and Decode then drops the finished
  // bitmap.
  png_read_end(png, info);
  return S_OK;
}

HRESULT TImagePNG::EncodeStream(TImage* image, TStream* stream) {
  if (!image || !stream || !image->IsValid()) return E_FAIL;
  WriteState state;
  try {
    state.source = image;
    switch (image->GetBitCount()) {
      case 1:
      case 4:
      case 8:
        // Grey pictures take this way too, since Decode gives them an 8-bit bitmap with a grey
        // table.
        state.colourType = PNG_COLOR_TYPE_PALETTE;
        break;
      case 16:
        state.copy = std::make_unique<TImage>();
        if (TEffectImage::CopyConvert(state.copy.get(), image, kPixelRgb24) != S_OK) return E_FAIL;
        state.source = state.copy.get();
        state.colourType = PNG_COLOR_TYPE_RGB;
        break;
      case 24:
        state.colourType = PNG_COLOR_TYPE_RGB;
        break;
      case 32:
        // The fourth byte is alpha, except in the layout that declares it unused.
        if (image->GetPixelFormat() == kPixelRgbx32) {
          state.colourType = PNG_COLOR_TYPE_RGB;
          state.stripFiller = true;
        } else {
          state.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
        }
        break;
      default:
        return E_FAIL;
    }
    TImage* src = state.source;
    const int bits = image->GetBitCount();

    if (state.colourType == PNG_COLOR_TYPE_PALETTE) {
      const RGBQUAD* table = src->GetPalette();
      // A bitmap without a table gives no entries, and a table longer than the depth can index is
      // cut, to 16 for 4 bits.
      const uint32_t entries = std::min<uint32_t>(table ? src->GetPaletteSize() : 0, 1u << bits);
      for (uint32_t i = 0; i < entries; ++i)
        state.palette.push_back(png_color{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue});
      const size_t paletteSize = state.palette.size();
      // Alphas past the palette are dropped by libpng with only a warning; cut them here.
      if (src->HasProperty(u"color_key")) {
        // A key outside the palette means no transparency at all; the alpha table is not consulted
        // once this property exists.
        const int32_t key = src->GetPropertyInt(u"color_key");
        if (key >= 0 && static_cast<size_t>(key) < paletteSize && key < (1 << bits)) {
          // Every entry is opaque but the key: key 3 in a palette of 16 gives sixteen alphas of
          // 255 with the fourth set to 0.
          state.alphas.assign(std::min<size_t>(size_t{1} << bits, paletteSize), 255);
          state.alphas[static_cast<size_t>(key)] = 0;
        }
      } else if (src->HasProperty(u"color_key_table")) {
        const int32_t count = std::min<int32_t>(src->GetPropertyCount(u"color_key_table"), 256);
        for (int32_t i = 0; i < count && static_cast<size_t>(i) < paletteSize; ++i)
          state.alphas.push_back(static_cast<png_byte>(src->GetPropertyInt(u"color_key_table", i)));
      }
    } else if (src->HasProperty(u"color_key_rgb")) {
      // Undoes the packing of ReadTransparency: 197121 splits into red 1, green 2 and blue 3.
      const uint32_t key = static_cast<uint32_t>(src->GetPropertyInt(u"color_key_rgb"));
      state.hasColourKey = true;
      state.colourKey.red = key & 0xFF;
      state.colourKey.green = (key >> 8) & 0xFF;
      state.colourKey.blue = (key >> 16) & 0xFF;
    }

    if (src->HasProperty(u"user_comment")) {
      if (const char16_t* comment = src->GetPropertyString(u"user_comment")) {
        // Latin-1 tEXt when every character fits, so that older readers show it too.
        if (!ToLatin1(comment, &state.comment)) {
          state.comment = compat::Utf16ToUtf8Lossy(comment);
          state.commentIsUtf8 = true;
        }
        state.hasComment = true;
      }
    }

    const int32_t height = src->GetHeight();
    state.rows.resize(static_cast<size_t>(height));
    // libpng asks for writable rows but transforms its own copy of each, so the source pixels stay
    // as they are.
    for (int32_t y = 0; y < height; ++y)
      state.rows[static_cast<size_t>(y)] = const_cast<png_bytep>(src->GetScanlineConst(y));
  } catch (...) {
    return E_FAIL;
  }

  m_output = stream;
  HRESULT hr;
  try {
    hr = RunEncode(state);
  } catch (...) {
    hr = E_FAIL;
  }
  // Cleared after success and failure alike, so the object keeps no pointer to a stream that the
  // caller may destroy.
  m_output = nullptr;
  return hr;
}

HRESULT TImagePNG::RunEncode(WriteState& state) {
  if (!state.Start()) return E_FAIL;
  if (setjmp(png_jmpbuf(state.png))) return E_FAIL;
  png_structp png = state.png;
  png_infop info = state.info;
  TImage* src = state.source;

  png_set_write_fn(png, m_output, PngWriteCallback, PngFlushCallback);
  // A palette picture keeps its 1, 4 or 8 bits per index; the colour types have 8 bits per sample.
  const int depth = state.colourType == PNG_COLOR_TYPE_PALETTE ? src->GetBitCount() : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(src->GetWidth()), static_cast<png_uint_32>(src->GetHeight()),
               depth, state.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (state.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, state.palette.data(), static_cast<int>(state.palette.size()));
    if (!state.alphas.empty())
      png_set_tRNS(png, info, state.alphas.data(), static_cast<int>(state.alphas.size()), nullptr);
  } else {
    // Bitmap rows are blue first. The colour key is given by named fields, so it needs no swap.
    png_set_bgr(png);
    if (state.hasColourKey) png_set_tRNS(png, info, nullptr, 0, &state.colourKey);
  }
  png_text text{};
  if (state.hasComment) {
    text.compression = state.commentIsUtf8 ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>("comment");
    text.text = state.comment.data();
    if (state.commentIsUtf8)
      text.itxt_length = state.comment.size();
    else
      text.text_length = state.comment.size();
    // Has to precede png_write_info, which writes the text ahead of the pixels.
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  // Must follow png_write_info: libpng learns the colour type there, and the filler request
  // depends on it to expect four-byte pixels in the rows.
  if (state.stripFiller) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, state.rows.data());
  png_write_end(png, info);
  return S_OK;
}
