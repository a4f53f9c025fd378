// Feeds arbitrary text to the settings parser: it must never crash, every
// number it reads must be sound, its indexes must agree with its contents
// after edits, and the text it writes must read back to itself. The
// recoding of a loaded file must leave UTF-8 as it is and give UTF-8.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/Cp1252.h"
#include "base/IniFile.h"

namespace {

void Check(const ruz::IniFile& f) {
  for (const std::string& s : f.ReadSections()) {
    if (!f.SectionExists(s)) std::abort();
    for (const std::string& k : f.ReadSection(s)) {
      if (!f.ValueExists(s, k)) std::abort();
      const std::string v = f.ReadString(s, k, "");
      if (v.find('\n') != std::string::npos) std::abort();
      f.ReadInteger(s, k, 0);
      f.ReadBool(s, k, false);
      if (!std::isfinite(f.ReadFloat(s, k, 0))) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Once recoded the text is UTF-8, which a second recoding leaves alone.
  const std::string recoded = ruz::Utf8OrCp1252ToUtf8(text);
  if (ruz::Utf8OrCp1252ToUtf8(recoded) != recoded) std::abort();

  ruz::IniFile f;
  f.SetText(text);
  Check(f);

  // Written once, the text is what it reads back to.
  const std::string once = f.ToText();
  ruz::IniFile g;
  g.SetText(once);
  if (g.ToText() != once) std::abort();

  // Edits keep the lookups in step with the contents.
  const std::vector<std::string> sections = g.ReadSections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::vector<std::string> keys = g.ReadSection(sections[i]);
    if (i % 3 == 0) {
      g.EraseSection(sections[i]);
      if (g.SectionExists(sections[i])) std::abort();
    } else if (!keys.empty()) {
      g.DeleteKey(sections[i], keys.front());
      if (g.ValueExists(sections[i], keys.front())) std::abort();
      g.WriteInteger(sections[i], "Added", static_cast<std::int32_t>(i));
      if (g.ReadInteger(sections[i], "ADDED", -1) != static_cast<std::int32_t>(i)) std::abort();
    }
  }
  Check(g);
  ruz::IniFile h;
  h.SetText(g.ToText());
  if (h.ToText() != g.ToText()) std::abort();
  return 0;
}
