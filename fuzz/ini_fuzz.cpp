// The settings file's reader and writer. Any text reads without failing. A key written into any
// text reads back as written (after the read rules: blanks around it removed, one pair of
// enclosing quotes removed, cut to 2047 characters); a plain value reads back unchanged. The
// write changes one line, or adds the key's line (and its section's header), and no other line:
// every other key reads as before.
//
// Input: the file's text, then NUL, the section name, NUL, the key name, NUL, the value. Names
// and values that cannot stand on one line of the file (line breaks, a key with "=", a name
// read as a section header or comment) are not written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "settings/ini_file.h"
#include "settings/settings_keys.h"

namespace {

using tolvanix::IniDocument;
using tolvanix::IniSnapshot;
using tolvanix::fuzz::SplitLines;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// What a read gives for a stored value.
std::string ReadBack(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value.substr(0, tolvanix::kIniMaxValueLength));
}

// The (section, key) names a text seems to hold, read loosely: both texts are then asked for
// them, so a loose reading only adds questions.
std::vector<std::pair<std::string, std::string>> NamesIn(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  for (std::string_view line : SplitLines(text)) {
    line = Trim(line);
    if (line.starts_with('[') && line.find(']') != std::string_view::npos) {
      section = std::string(Trim(line.substr(1, line.rfind(']') - 1)));
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      names.emplace_back(section, std::string(Trim(line.substr(0, eq))));
    }
    if (names.size() >= 64) break;
  }
  return names;
}

// Whether after is before with only the written key's line replaced, or with the key's line
// (and, for a new section, its header) added.
bool OnlyTheKeyChanged(const std::vector<std::string_view>& before,
                       const std::vector<std::string_view>& after, std::string_view section,
                       std::string_view key) {
  auto is_key_line = [&](std::string_view line) {
    const std::size_t eq = line.find('=');
    return eq != std::string_view::npos && SameName(Trim(line.substr(0, eq)), Trim(key));
  };
  std::size_t i = 0;
  while (i < before.size() && i < after.size() && before[i] == after[i]) ++i;
  if (after.size() == before.size()) {
    if (i == after.size()) return true;  // the same value again
    return is_key_line(after[i]) &&
           std::equal(before.begin() + static_cast<std::ptrdiff_t>(i + 1), before.end(),
                      after.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
  if (after.size() == before.size() + 1) {
    return is_key_line(after[i]) &&
           std::equal(before.begin() + static_cast<std::ptrdiff_t>(i), before.end(),
                      after.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
  if (after.size() == before.size() + 2) {
    return i == before.size() && after[i] == "[" + std::string(Trim(section)) + "]" &&
           is_key_line(after[i + 1]);
  }
  return false;
}

bool Writable(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  const std::string_view k = Trim(key);
  if (k.find('=') != std::string_view::npos || k.starts_with('[') || k.starts_with(';'))
    return false;
  // A section name must read back as itself from its header line.
  return !Trim(section).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = tolvanix::fuzz::Fields(tolvanix::fuzz::AsText(data, size), '\0', 4);
  const std::string_view text = fields[0];
  const std::string_view section = fields.size() > 1 ? fields[1] : "Tolvanix";
  const std::string_view key = fields.size() > 2 ? fields[2] : "Ident Reply - Username";
  const std::string_view value = fields.size() > 3 ? fields[3] : "";

  // Every key of the program reads without failing, whatever the text (only the port may throw,
  // and only its conversion error).
  const IniSnapshot before(std::string{text});
  for (const auto* name : {"Ident from file", "Idents twice", "Ident Reply - OS", "IP", "Top"}) {
    (void)before.ReadString("Tolvanix", name, "default");
    (void)before.ReadBool("Tolvanix", name, true);
    (void)before.ReadInteger("Tolvanix", name, 7);
  }
  try {
    (void)before.ReadPort("Tolvanix", "Port", "113");
  } catch (const tolvanix::EConvertError&) {
  }

  if (!Writable(section, key, value)) return 0;
  IniDocument document(text);
  document.Write(section, key, value);
  const std::string written = document.Text();
  const IniSnapshot after(written);

  FUZZ_CHECK(after.Find(section, key) == ReadBack(value));
  if (ReadBack(value) == value) FUZZ_CHECK(after.ReadString(section, key, "") == value);
  FUZZ_CHECK(written.empty() || written.ends_with("\r\n"));

  // Writing the same key again with the same value changes nothing more.
  IniDocument again(written);
  again.Write(section, key, value);
  FUZZ_CHECK(again.Text() == written);

  const auto lines_before = SplitLines(text);
  const auto lines_after = SplitLines(written);
  FUZZ_CHECK(OnlyTheKeyChanged(lines_before, lines_after, section, key));
  for (const auto& [s, k] : NamesIn(text)) {
    if (SameName(Trim(s), Trim(section)) && SameName(Trim(k), Trim(key))) continue;
    FUZZ_CHECK(before.Find(s, k) == after.Find(s, k));
  }
  return 0;
}
