// make_gif PATH SEED [WIDTH HEIGHT]: writes a GIF of 256 colours, 4000 x 3000 unless told,
// whose pixels and palette differ by SEED: pictures of one size that are no copies of one
// another, for the memory figure of the picture benchmark.
#include <gif_lib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 2;
  const unsigned seed = static_cast<unsigned>(std::atoi(argv[2]));
  const int width = argc == 5 ? std::atoi(argv[3]) : 4000, height = argc == 5 ? std::atoi(argv[4]) : 3000;
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return 2;
  int error = 0;
  GifFileType* gif = EGifOpenFileName(argv[1], false, &error);
  if (!gif) return 1;
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) {
    colors[i].Red = static_cast<GifByteType>(i);
    colors[i].Green = static_cast<GifByteType>((i * 7 + seed) & 255);
    colors[i].Blue = static_cast<GifByteType>(255 - i);
  }
  ColorMapObject* map = GifMakeMapObject(256, colors);
  bool ok = map && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  uint32_t grain = 12345u + seed;
  for (int y = 0; ok && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      grain = grain * 1103515245u + 12345u;
      line[static_cast<size_t>(x)] = static_cast<GifPixelType>(((x / 40 + y / 30 + static_cast<int>(seed)) & 0x3F) + ((grain >> 28) & 3));
    }
    ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  return ok ? 0 : 1;
}
