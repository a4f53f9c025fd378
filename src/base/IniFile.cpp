#include "base/IniFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/AtomicFile.h"
#include "base/Cp1252.h"
#include "base/Exception.h"
#include "base/FileRead.h"

namespace ruz {

namespace {

// Names compare without regard to ASCII case: indexes hold them folded.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// A NUL byte never stands in a text file.
bool LooksBinary(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Renames from to to unless to exists, atomically where the file system can.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return true;
    const int err = errno;
    ::unlink(to.c_str());
    errno = err;
    return false;
  }
  if (errno == EEXIST) return false;
  // Nor hard links: the last resort has a window between look and rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The reason of ReadRegularFile's message, without the part naming the file.
std::string ReasonOf(const Exception& e, const std::string& path) {
  const std::string prefix = "Cannot open file \"" + path + "\". ";
  const std::string message = e.what();
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}
}  // namespace

bool IniFile::Load(const std::string& path) {
  path_ = path;
  sections_.clear();
  sectionIndex_.clear();
  state_ = TLoadState::Read;
  reason_.clear();
  // Opening a FIFO would wait for a writer and hang the start, opening a
  // device may act on it; neither they nor a directory can hold settings,
  // and saving over one would fail at exit.
  const auto refuse = [&](mode_t mode) {
    state_ = S_ISDIR(mode)    ? TLoadState::Directory
             : S_ISFIFO(mode) ? TLoadState::Fifo
                              : TLoadState::Special;
    return false;
  };
  const auto unreadable = [&](std::string why) {
    state_ = TLoadState::Unreadable;
    reason_ = std::move(why);
    return false;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
  } else if (!S_ISREG(st.st_mode)) {
    return refuse(st.st_mode);
  }
  std::string text;
  try {
    text = ReadRegularFile(path, kMaxBytes);
  } catch (const Exception& e) {
    // Replaced by something else since the look above.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode);
    return unreadable(ReasonOf(e, path));
  }
  if (LooksBinary(text)) return unreadable("not a text file");
  // A hand edit or a copy may have left a byte of another encoding: the
  // settings are kept, and the next save writes them as UTF-8.
  SetText(Utf8OrCp1252ToUtf8(text));
  return true;
}

std::string IniFile::SetAsideUnreadable() {
  if (state_ != TLoadState::Unreadable) return {};
  const auto kept = [this](std::string why) {
    // Saving would write over the file that could not be kept.
    state_ = TLoadState::Kept;
    reason_ = std::move(why);
    return std::string();
  };
  // The file a link points to is moved, beside itself; the link stays for
  // the save that follows.
  std::string target;
  try {
    target = SaveTargetOf(path_);
  } catch (const Exception&) {
    return kept(std::strerror(ELOOP));
  }
  state_ = TLoadState::Read;
  reason_.clear();
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) return {};  // gone meanwhile
  // Numbered, so that an earlier bad file is never written over.
  for (int n = 1; n < 1000; ++n) {
    const std::string to = target + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (RenameNoReplace(target, to)) return to;
    if (errno != EEXIST) break;
  }
  return kept(std::strerror(errno));
}

void IniFile::Save() {
  if (path_.empty()) throw Exception("Settings file has no name");
  // Writing over an unreadable file would lose it after all.
  SetAsideUnreadable();
  switch (state_) {
    case TLoadState::Read:
      break;
    case TLoadState::Unreadable:
    case TLoadState::Kept:
      throw Exception(CannotWriteMessage(path_, reason_));
    case TLoadState::Directory:
      throw Exception(CannotWriteMessage(path_, std::strerror(EISDIR)));
    case TLoadState::Fifo:
    case TLoadState::Special:
      throw Exception(CannotWriteMessage(path_, "Not a regular file"));
  }
  const std::string text = ToText();
  WriteFileAtomically(path_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void IniFile::SetText(std::string_view text) {
  sections_.clear();
  sectionIndex_.clear();
  // An editor may have saved the file with a byte order mark; it would hide
  // the first section header.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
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
  const auto it = sectionIndex_.find(Fold(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section& IniFile::findOrAdd(std::string_view section) {
  const auto [it, added] = sectionIndex_.try_emplace(Fold(section), sections_.size());
  if (added) sections_.push_back({std::string(section), {}, {}});
  return sections_[it->second];
}

const std::string* IniFile::value(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (!s) return nullptr;
  const auto it = s->keys.find(Fold(key));
  return it == s->keys.end() ? nullptr : &s->entries[it->second].value;
}

void IniFile::reindexSections() {
  sectionIndex_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i)
    sectionIndex_.emplace(Fold(sections_[i].name), i);
}

void IniFile::reindexKeys(Section& s) {
  s.keys.clear();
  for (std::size_t k = 0; k < s.entries.size(); ++k) s.keys.emplace(Fold(s.entries[k].key), k);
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
  const auto [it, added] = s.keys.try_emplace(Fold(key), s.entries.size());
  if (added)
    s.entries.push_back({std::string(key), std::move(clean)});
  else
    s.entries[it->second].value = std::move(clean);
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
  // One sign only, before any "0x" or "$": from_chars would take a second.
  if (s.starts_with("-")) return def;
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
  const auto it = sectionIndex_.find(Fold(section));
  if (it == sectionIndex_.end()) return;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  reindexSections();
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  const auto it = sectionIndex_.find(Fold(section));
  if (it == sectionIndex_.end()) return;
  Section& s = sections_[it->second];
  const auto k = s.keys.find(Fold(key));
  if (k == s.keys.end()) return;
  s.entries.erase(s.entries.begin() + static_cast<std::ptrdiff_t>(k->second));
  reindexKeys(s);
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
