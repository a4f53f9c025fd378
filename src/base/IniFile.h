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
// Only Load reads the disk; only SetAsideUnreadable and Save change it.
class IniFile {
 public:
  IniFile() = default;

  // A larger file is no settings file: it is treated as corrupt.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  // What the last Load found at the path.
  enum class TLoadState : std::uint8_t {
    Read,        // the file's settings, or none when there was no file
    Unreadable,  // a file that could not be read (binary, too large, not
                 // permitted; LoadReason: why); moved aside before anything
                 // is saved over it
    Kept,        // such a file that could not be moved aside (LoadReason:
                 // why not); never saved over
    Directory,   // no regular file: never read nor saved over
    Fifo,
    Special,
  };

  // Replaces the contents with the file's; true when it was read or there
  // was none. Bytes that are not UTF-8 are read as Windows-1252. Anything
  // else gives an empty object and the state that says why.
  bool Load(const std::string& path);
  TLoadState LoadState() const { return state_; }
  const std::string& LoadReason() const { return reason_; }
  // Moves an Unreadable file to the first free "<name>.bad", "<name>.bad.2",
  // ... beside it (beside the file a link points to) and returns where it
  // went; empty when it was gone already or nothing was to move. When it
  // cannot be moved the state becomes Kept.
  std::string SetAsideUnreadable();
  // Writes the text through WriteFileAtomically: the old file stays whole
  // until the new one is complete, a link stays a link, the permission bits
  // stay. An Unreadable file is moved aside first. Raises Exception "Cannot
  // write <path>: <reason>" when the file cannot be written or is never to
  // be saved over (Kept, Directory, Fifo, Special).
  void Save();
  void SetFileName(std::string path) {
    path_ = std::move(path);
    state_ = TLoadState::Read;
    reason_.clear();
  }
  const std::string& FileName() const { return path_; }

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

  std::vector<Section> sections_;
  Index sectionIndex_;
  std::string path_;
  TLoadState state_ = TLoadState::Read;
  std::string reason_;
};

}  // namespace ruz
