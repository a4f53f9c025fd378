// hex_load FILE: reads a firmware HEX file into code rows as the firmware
// update window does (a piece at a time) and prints the row count; hex_bench times it as a
// whole process beside objcopy.
#include <cstdio>
#include <exception>

#include "firmware/HexParser.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hex_load FILE\n");
    return 2;
  }
  try {
    ruz::Tp33CodeRows image;
    image.ReadHexFile(argv[1]);
    std::printf("%d rows\n", image.RowCount());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
