#include "base/IniFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Exception.h"

namespace ruz {

namespace {
namespace fs = std::filesystem;

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Text, not binary: no NUL bytes and valid UTF-8.
bool LooksLikeText(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b == 0) return false;
    if (b < 0x80) continue;
    const std::size_t extra = (b & 0xE0) == 0xC0   ? 1
                              : (b & 0xF0) == 0xE0 ? 2
                              : (b & 0xF8) == 0xF0 ? 3
                                                   : 0;
    if (extra == 0 || extra > s.size() - i) return false;
    for (std::size_t k = 0; k < extra; ++k, ++i)
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}
}  // namespace

bool IniFile::Load(const std::string& path) {
  path_ = path;
  sections_.clear();
  loadFailed_ = false;
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return true;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad() || !LooksLikeText(text.str())) {
    sections_.clear();
    loadFailed_ = true;
    return false;
  }
  SetText(text.str());
  return true;
}

void IniFile::Save() const {
  if (path_.empty()) throw Exception("Settings file has no name");
  if (loadFailed_) {
    std::error_code ec;
    if (fs::exists(path_, ec)) fs::rename(path_, path_ + ".bad", ec);
  }
  const std::string text = ToText();
  WriteFileAtomically(path_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void IniFile::SetText(std::string_view text) {
  sections_.clear();
  Section* current = nullptr;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = &findOrAdd(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    if (!current) continue;  // keys before any section have no home
    const auto eq = line.find('=');
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view val = eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
    if (key.empty()) continue;
    WriteString(current->name, key, val);
  }
}

std::string IniFile::ToText() const {
  std::string out;
  for (const auto& s : sections_) {
    out += '[' + s.name + "]\n";
    for (const auto& e : s.entries) out += e.key + '=' + e.value + '\n';
    out += '\n';
  }
  return out;
}

const IniFile::Section* IniFile::find(std::string_view section) const {
  for (const auto& s : sections_)
    if (SameName(s.name, section)) return &s;
  return nullptr;
}

IniFile::Section& IniFile::findOrAdd(std::string_view section) {
  for (auto& s : sections_)
    if (SameName(s.name, section)) return s;
  sections_.push_back({std::string(section), {}});
  return sections_.back();
}

const std::string* IniFile::value(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (!s) return nullptr;
  for (const auto& e : s->entries)
    if (SameName(e.key, key)) return &e.value;
  return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const std::string* v = value(section, key);
  return v ? *v : std::string(def);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view v) {
  // A line break in a value would become a key of its own on reload.
  std::string clean(v);
  std::ranges::replace(clean, '\n', ' ');
  std::ranges::replace(clean, '\r', ' ');
  Section& s = findOrAdd(section);
  for (auto& e : s.entries) {
    if (SameName(e.key, key)) {
      e.value = std::move(clean);
      return;
    }
  }
  s.entries.push_back({std::string(key), std::move(clean)});
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t def) const {
  const std::string* v = value(section, key);
  if (!v) return def;
  std::string_view s = Trim(*v);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x") || s.starts_with("0X")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("$")) {
    base = 16;
    s.remove_prefix(1);
  }
  std::int64_t n = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), n, base);
  if (s.empty() || err != std::errc{} || end != s.data() + s.size()) return def;
  if (negative) n = -n;
  // Hexadecimal values denote the 32-bit pattern (as "$FFFFFFFF" is -1).
  if (base == 16 && n >= 0 && n <= 0xFFFFFFFFLL)
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
  if (n < INT32_MIN || n > INT32_MAX) return def;
  return static_cast<std::int32_t>(n);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t v) {
  WriteString(section, key, std::to_string(v));
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool v) {
  WriteString(section, key, v ? "1" : "0");
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const std::string* v = value(section, key);
  if (!v) return def;
  std::string s(Trim(*v));
  std::ranges::replace(s, ',', '.');
  const char* first = s.data();
  if (!s.empty() && s.front() == '+') ++first;
  double d = 0;
  const auto [end, err] = std::from_chars(first, s.data() + s.size(), d);
  if (s.empty() || err != std::errc{} || end != s.data() + s.size() || !std::isfinite(d))
    return def;
  return d;
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double v) {
  char buf[64];
  const auto [end, err] = std::to_chars(buf, buf + sizeof buf, v);
  WriteString(section, key, err == std::errc{} ? std::string_view(buf, end - buf) : "0");
}

bool IniFile::SectionExists(std::string_view section) const { return find(section) != nullptr; }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return value(section, key) != nullptr;
}

void IniFile::EraseSection(std::string_view section) {
  std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  for (auto& s : sections_)
    if (SameName(s.name, section))
      std::erase_if(s.entries, [&](const Entry& e) { return SameName(e.key, key); });
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const auto& e : s->entries) out.push_back(e.key);
  return out;
}

}  // namespace ruz
