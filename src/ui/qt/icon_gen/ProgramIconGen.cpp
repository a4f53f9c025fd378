// Run by the build: paints the program's icon at every size and writes the
// pixels as C++ source (usage: ruz_icon_gen OUTPUT.cpp).
#include <cstdint>
#include <cstdio>
#include <string>

#include "ui/qt/ProgramIconArt.h"

// Exits with 2 on a wrong argument count, 1 when the output cannot be opened, fully written or
// closed, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ruz_icon_gen OUTPUT.cpp\n");
    return 2;
  }
  std::string text =
      "// Made by ruz_icon_gen from PaintProgramIcon; not to be edited.\n"
      "#include \"ui/qt/ProgramIconData.h\"\n\nnamespace ruz {\nnamespace {\n";
  std::string table;
  // Writes one array per size, named kIcon plus the size, and collects a TIconBitmap entry for it
  // in table. The sizes are taken in kProgramIconSizes order, so the entry count matches the
  // declared array size.
  for (const int size : ruz::kProgramIconSizes) {
    const QImage image = ruz::PaintProgramIcon(size);
    const std::string name = "kIcon" + std::to_string(size);
    text += "const std::uint32_t " + name + "[] = {";
    for (int y = 0; y < size; ++y) {
      // Each pixel is one 32-bit premultiplied ARGB word, written as the image holds it, which is
      // how FromBitmap reads it back.
      const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
      for (int x = 0; x < size; ++x) {
        char hex[24];
        // Every eighth pixel starts a new indented line with a leading comma; the others follow ",
        // ".
        std::snprintf(hex, sizeof hex, "%s0x%08x", (x % 8 == 0) ? ",\n    " : ", ", row[x]);
        // The very first pixel skips its leading comma (hex + 1), so the array opens with a
        // newline and no stray comma.
        text += (y == 0 && x == 0) ? hex + 1 : hex;
      }
    }
    text += "};\n";
    table += "    TIconBitmap{" + std::to_string(size) + ", " + name + "},\n";
  }
  text +=
      "}  // namespace\n\nconst std::array<TIconBitmap, kProgramIconSizes.size()> "
      "kProgramIconBitmaps = {\n" +
      table + "};\n\n}  // namespace ruz\n";
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  // A short write and a failing fclose both give exit 1; fclose runs either way.
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return (std::fclose(f) == 0 && ok) ? 0 : 1;
}
