#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ruz {

// In-memory ini file: sections of key=value lines. Section and key names
// compare without regard to ASCII case and keep their insertion order.
// Numbers are written C-locale ('.' decimals) and read with '.' or ','.
// Nothing touches the disk except Load and Save.
class IniFile {
 public:
  IniFile() = default;

  // A larger file is no settings file: it is treated as corrupt.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  // Replaces the contents with the file's. A missing file gives an empty
  // object and true. Bytes that are not UTF-8 are read as Windows-1252. An
  // unreadable or corrupt file (binary, too large) gives an empty object and
  // false, and is moved aside before anything is saved (SetAsideUnreadable,
  // else the next Save) so that nothing is overwritten blindly. A
  // directory, FIFO or device at path gives an empty object, false and a
  // LoadError; it is never opened for reading nor saved over.
  bool Load(const std::string& path);
  // Moves a file that Load could not read to the first free "<name>.bad",
  // "<name>.bad.2", ... beside it (beside the file a link points to) and
  // returns what the user is to be told, where it went; empty when there
  // was nothing to move. When it cannot be moved, the file is refused
  // instead: the text returned is then also the LoadError.
  std::string SetAsideUnreadable();
  // Writes the text through WriteFileAtomically: the old file stays whole
  // until the new one is complete, a link stays a link, the permission bits
  // stay. Raises Exception "Cannot write <path>: <reason>" when the file
  // cannot be written or was refused (LoadError).
  void Save() const;
  void SetFileName(std::string path) {
    path_ = std::move(path);
    loadError_.clear();
  }
  const std::string& FileName() const { return path_; }
  bool LoadFailed() const { return loadFailed_ || !loadError_.empty(); }
  // Why the file at the path was refused, for the user; empty otherwise.
  const std::string& LoadError() const { return loadError_; }

  void SetText(std::string_view text);
  std::string ToText() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Decimal, or hexadecimal with "0x" or "$"; anything else gives def.
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  // "1"/"0" on write; any non-zero integer reads as true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Non-finite or unparsable values give def.
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  void WriteFloat(std::string_view section, std::string_view key, double value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;  // its keys

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  // Names folded to lower case -> position, so that loading a large file
  // stays linear.
  using Index = std::unordered_map<std::string, std::size_t>;
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    Index keys;
  };
  const Section* find(std::string_view section) const;
  Section& findOrAdd(std::string_view section);
  const std::string* value(std::string_view section, std::string_view key) const;
  // After an erase: only the positions after it moved.
  void reindexSections();
  static void reindexKeys(Section& s);
  // Renames the unreadable file aside: true and its new path (empty when it
  // is gone already), or false and the system's reason.
  bool MoveAside(std::string& where) const;

  std::vector<Section> sections_;
  Index sectionIndex_;
  std::string path_;
  mutable bool loadFailed_ = false;  // cleared by the first successful Save
  std::string loadError_;
  std::string unreadable_;  // why Load could not read the file
  std::string refusal_;     // with loadError_: why a save is refused
};

}  // namespace ruz
