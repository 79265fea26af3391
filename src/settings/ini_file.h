// The settings file in the Windows profile ("INI") form, read and written key by key.
//
// Reading: section and key names match without regard to ASCII letter case (the names asked
// for are trimmed too); the first section of a name and its first entry of a key count. A
// value is given with the blanks around it removed, without one pair of enclosing single or
// double quotes, and cut to its first 2047 characters. An absent key gives the caller's
// default; a key present with an empty value gives "". Integers: decimal, a value longer than
// two characters beginning "0x"/"0X" is hexadecimal, anything that is not a whole number gives
// the default. Booleans are integers: non-zero is true.
//
// Writing: a key's line is replaced where it stands (keeping the key's spelling in the file), or
// the entry is added after the last non-blank line of its section; a missing section is added
// at the end of the file, a missing file is created. Every other line is kept. The file is
// written as 8-bit text without a byte-order mark, every line ending in CR LF, and it is
// replaced atomically (a reader sees the whole old or the whole new file). A write that cannot
// be made throws EIniFileException "Unable to write to %s" with the file's full path.
//
// No file handle is kept between calls: every read and every write opens and closes the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace tolvanix {

// "Unable to write to %s".
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

// The longest value a read gives.
inline constexpr std::size_t kIniMaxValueLength = 2047;

// The integer of a value as the INI rules read it, or nothing when it is not a whole number.
std::optional<std::int32_t> IniIntegerValue(std::string_view value);

// The strict conversion of a "port" value: leading blanks, a sign, decimal or a "$"/"0x"
// hexadecimal form. Throws EConvertError "'%s' is not a valid integer value" with the value.
std::int32_t PortValue(const std::string& value);

// One reading of a file's text. Reads never touch the file again.
class IniSnapshot {
 public:
  IniSnapshot() = default;
  explicit IniSnapshot(std::string text);

  // The value of the key, or nothing when the section or the key is absent.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t default_value) const;
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
  // ReadString, then PortValue of the result (default_text when absent).
  std::int32_t ReadPort(std::string_view section, std::string_view key,
                        std::string_view default_text) const;

 private:
  // A piece of text_ (offsets, so that moving the snapshot keeps them valid).
  struct Span {
    std::size_t offset = 0, length = 0;
  };
  struct Entry {
    std::size_t section;  // index into sections_
    Span key, value;
  };
  std::string_view View(Span span) const {
    return std::string_view(text_).substr(span.offset, span.length);
  }

  std::string text_;
  std::vector<Span> sections_;  // every section header's name, in file order
  std::vector<Entry> entries_;  // every entry under a section, in file order
};

// Key writes collected to be made as one replacement of the file, in the order given.
class IniUpdate {
 public:
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  struct Entry {
    std::string section, key, value;
  };
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The file's lines, edited as the write rules say. Pure text work, no I/O.
class IniDocument {
 public:
  // Lines end at CR LF, LF or a lone CR; a last line without an ending is a line.
  explicit IniDocument(std::string_view text);
  void Write(std::string_view section, std::string_view key, std::string_view value);
  // Every line followed by CR LF.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
};

class IniFile {
 public:
  // file_name as given; messages show its full path.
  explicit IniFile(std::string file_name) : file_name_(std::move(file_name)) {}
  const std::string& FileName() const { return file_name_; }

  // Reads the file once. A missing or unreadable file reads as empty (every key absent).
  IniSnapshot Read() const;

  // Each of these reads the file anew.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t default_value) const;
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  // Each of these is one replacement of the file.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Makes every write of update as one replacement: all of them are made, or none.
  void Apply(const IniUpdate& update);

 private:
  std::string file_name_;
};

}  // namespace tolvanix
