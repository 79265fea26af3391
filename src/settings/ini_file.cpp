/*
 * Reads and edits settings text in profile form. IniSnapshot parses a file's text once into
 * sections and entries, kept as offsets into its own copy, and answers every read from them.
 * Writes go through IniDocument, which holds the text as lines and edits one key at a time.
 * IniFile::Apply reads the current file, runs each write collected in an IniUpdate in order, and
 * replaces the file with the result. Parse is the one line classifier both sides use, so reads and
 * writes agree on what is a section header, an entry or other text.
 */
#include "settings/ini_file.h"

#include <cerrno>

#include "ident/str_to_int.h"
#include "platform/file_io.h"

namespace tolvanix {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Folding covers ASCII letters only; names with other letters must match byte for byte.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Calls visit with each line of text (without its ending) until visit returns false. Lines end
// at CR LF, LF or a lone CR; a last line without an ending is a line.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    if (!visit(text.substr(start, end - start))) return;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

struct ParsedLine {
  enum Kind { Other, Section, Entry } kind = Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // entry value, trimmed
};

ParsedLine Parse(std::string_view line) {
  const std::string_view text = Trim(line);
  // Blank lines, and lines that start with ';' after trimming, are neither sections nor entries.
  if (text.empty() || text.front() == ';') return {};
  if (text.front() == '[') {
    // The last ']' closes the header, so "[a]b]" names the section "a]b". A '[' line without any
    // ']' falls through to the entry parse, so "[x=1" gives the key "[x".
    const std::size_t close = text.rfind(']');
    if (close != std::string_view::npos) {
      return {ParsedLine::Section, Trim(text.substr(1, close - 1)), {}};
    }
  }
  // Only the first '=' splits, so "k=a=b" gives the key "k" and the value "a=b".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  return {ParsedLine::Entry, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1))};
}

// A stored value as a read gives it: one pair of enclosing quotes removed, then the cut.
std::string ReadValue(std::string_view value) {
  // Quotes come off only as a matching pair: "\"ab\"" gives ab, "\"ab'" stays as it is, and a lone
  // quote character stays.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kIniMaxValueLength));
}

std::string_view SkipLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string Decimal(std::int32_t value) { return std::to_string(value); }

}  // namespace

std::optional<std::int32_t> IniIntegerValue(std::string_view value) {
  // "0x1F" reaches TryStrToInt as "$1F"; "0x" alone is too short and takes the decimal path.
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    return TryStrToInt("$" + std::string(value.substr(2)));
  }
  return TryStrToInt(SkipLeadingBlanks(value));
}

std::int32_t PortValue(const std::string& value) {
  // Leading spaces and tabs are skipped only on this first try; StrToInt gets the value unchanged.
  if (const auto number = TryStrToInt(SkipLeadingBlanks(value))) return *number;
  return StrToInt(value);  // throws "'%s' is not a valid integer value" with the value read
}

IniSnapshot::IniSnapshot(std::string text) : text_(std::move(text)) {
  const std::string_view whole(text_);
  // An offset is a pointer difference, which holds because every view that ForEachLine passes
  // points into whole, the storage of text_.
  auto span_of = [&whole](std::string_view part) {
    return Span{static_cast<std::size_t>(part.data() - whole.data()), part.size()};
  };
  ForEachLine(whole, [&](std::string_view line) {
    const ParsedLine parsed = Parse(line);
    if (parsed.kind == ParsedLine::Section) {
      sections_.push_back(span_of(parsed.name));
    } else if (parsed.kind == ParsedLine::Entry && !sections_.empty()) {
      entries_.push_back({sections_.size() - 1, span_of(parsed.name), span_of(parsed.value)});
    }
    return true;
  });
}

std::optional<std::string> IniSnapshot::Find(std::string_view section,
                                             std::string_view key) const {
  section = Trim(section);
  key = Trim(key);
  // Only the first section of the name counts.
  std::size_t wanted = 0;
  while (wanted < sections_.size() && !SameName(View(sections_[wanted]), section)) ++wanted;
  // A later section of the same name is never searched, even when only that section holds the key;
  // within the first section, the first matching key wins.
  if (wanted == sections_.size()) return std::nullopt;
  for (const Entry& entry : entries_) {
    if (entry.section == wanted && SameName(View(entry.key), key)) {
      return ReadValue(View(entry.value));
    }
  }
  return std::nullopt;
}

std::string IniSnapshot::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
  if (auto value = Find(section, key)) return std::move(*value);
  return std::string(default_value);
}

std::int32_t IniSnapshot::ReadInteger(std::string_view section, std::string_view key,
                                      std::int32_t default_value) const {
  const auto value = Find(section, key);
  if (!value) return default_value;
  // A value that is present but is not a whole number also gives the default, e.g. "abc" returns
  // default_value.
  return IniIntegerValue(*value).value_or(default_value);
}

bool IniSnapshot::ReadBool(std::string_view section, std::string_view key,
                           bool default_value) const {
  // The default goes in as 1 or 0, so an absent or non-numeric value yields default_value itself;
  // "2" and "-1" read as true.
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

std::int32_t IniSnapshot::ReadPort(std::string_view section, std::string_view key,
                                   std::string_view default_text) const {
  // default_text passes through the same strict PortValue as a stored value, so a bad default
  // throws too.
  return PortValue(ReadString(section, key, default_text));
}

void IniUpdate::WriteString(std::string_view section, std::string_view key,
                            std::string_view value) {
  // Nothing is merged here; repeated keys are kept and applied in turn, so the last write of a key
  // wins.
  entries_.push_back({std::string(section), std::string(key), std::string(value)});
}

void IniUpdate::WriteInteger(std::string_view section, std::string_view key,
                             std::int32_t value) {
  WriteString(section, key, Decimal(value));
}

void IniUpdate::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

IniDocument::IniDocument(std::string_view text) {
  // Empty text gives no lines, and Text() then gives empty text.
  ForEachLine(text, [this](std::string_view line) {
    lines_.emplace_back(line);
    return true;
  });
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  std::size_t begin = lines_.size();  // the section's header line
  std::size_t end = lines_.size();    // the line after the section's last line
  // begin is the first header of the name; end stops at the next header of any name, so a later
  // section with the same name is left untouched.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (Parse(lines_[i]).kind != ParsedLine::Section) continue;
    if (begin == lines_.size()) {
      if (SameName(Parse(lines_[i]).name, section)) begin = i;
    } else {
      end = i;
      break;
    }
  }
  // A missing section goes at the very end, after any lines that stand outside sections.
  if (begin == lines_.size()) {
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::string(key) + "=" + std::string(value));
    return;
  }
  std::size_t insert_at = begin + 1;
  for (std::size_t i = begin + 1; i < end; ++i) {
    const ParsedLine parsed = Parse(lines_[i]);
    if (parsed.kind == ParsedLine::Entry && SameName(parsed.name, key)) {
      // The line is rebuilt from the trimmed key as spelled in the file and the new value, so "
      // Port = 113" written with 114 becomes "Port=114".
      lines_[i] = std::string(parsed.name) + "=" + std::string(value);
      return;
    }
    // insert_at follows the last non-blank line, comments included. Example: a header, "a=1", a
    // blank line and the next header put the new entry between "a=1" and the blank. A section
    // holding only blanks gets it right after the header.
    if (!Trim(lines_[i]).empty()) insert_at = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at),
                std::string(key) + "=" + std::string(value));
}

std::string IniDocument::Text() const {
  std::string text;
  for (const auto& line : lines_) {
    text += line;
    // Every line, the last one included, gets CR LF, whatever endings the file had.
    text += "\r\n";
  }
  return text;
}

IniSnapshot IniFile::Read() const {
  std::string text;
  // Any read error, not only a missing file, gives an empty snapshot, so every read falls back to
  // its default.
  if (platform::ReadFile(file_name_, text) != 0) return IniSnapshot();
  return IniSnapshot(std::move(text));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  return Read().ReadString(section, key, default_value);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t default_value) const {
  return Read().ReadInteger(section, key, default_value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  return Read().ReadBool(section, key, default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) {
  IniUpdate update;
  update.WriteString(section, key, value);
  Apply(update);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, Decimal(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::Apply(const IniUpdate& update) {
  std::string text;
  const int error = platform::ReadFile(file_name_, text);
  // A missing file starts from empty text; any other read error stops before anything is written.
  if (error != 0 && error != ENOENT) {
    throw EIniFileException("Unable to write to " + platform::FullPath(file_name_));
  }
  IniDocument document(text);
  for (const auto& entry : update.Entries()) document.Write(entry.section, entry.key, entry.value);
  // A set result from ReplaceFile means the replacement failed, and the exception follows.
  if (platform::ReplaceFile(file_name_, document.Text())) {
    throw EIniFileException("Unable to write to " + platform::FullPath(file_name_));
  }
}

}  // namespace tolvanix
