// Stands in for the desktop's opener: writes what it was given to the file named by
// HAULSERV_FAKE_OPENER_OUT (one argument a line, the program itself first), whole or not at all.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("HAULSERV_FAKE_OPENER_OUT");
  if (!out) return 2;
  std::string temp = std::string(out) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return std::rename(temp.c_str(), out) == 0 ? 0 : 4;
}
