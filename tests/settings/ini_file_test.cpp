/*
 * Tests the ini layer. IniSnapshot parses text and answers ReadString, ReadInteger, ReadBool and
 * ReadPort, while IniFile writes single keys or an IniUpdate batch to a file and reads it back
 * through Read. The read tables pin down trimming, case-insensitive names, quote stripping, the
 * 2047-character cap and which integer spellings count. The write tests check where a key lands,
 * the conversion of line ends to CR LF and the error texts. They also check that each write
 * replaces the whole file at once, keeping its mode and symlink, so a concurrent reader sees only
 * complete contents.
 */
#include "settings/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "settings/settings_keys.h"
#include "support/child_process.h"

namespace tolvanix {
namespace {

using test::TempDir;

// The whole content of the file at path ("" when it cannot be read).
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string rather than an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IniReadTest, StringValuesFollowTheProfileRules) {
  const std::string long_value(3000, 'v');
  const std::string long_template = "+?%*$user-!user-0123456789-abcdefghijklmnopqrstuvwxyz";
  const struct {
    std::string text;
    const char* key;
    std::string expected;  // default "DEF"
  } cases[] = {
      {"[Tolvanix]\r\nIP=  1.2.3.4 \t\r\n", "IP", "1.2.3.4"},
      {"[Tolvanix]\r\n  IP  =  1.2.3.4\r\n", "IP", "1.2.3.4"},
      {"[Tolvanix]\r\nIP=\r\n", "IP", ""},
      {"[Tolvanix]\r\nIP=   \r\n", "IP", ""},
      {"[Tolvanix]\r\nPort=113\r\n", "IP", "DEF"},
      {"", "IP", "DEF"},
      {"[tOLVANIX]\r\nip=x\r\n", "Ip", "x"},
      {"[ Tolvanix ]\nIP=x\n", "IP", "x"},
      {"[Other]\r\nIP=other\r\n[Tolvanix]\r\nPort=1\r\n", "IP", "DEF"},
      {"IP=before\r\n[Tolvanix]\r\n", "IP", "DEF"},
      {"[Tolvanix]\r\nIP=a\r\nIP=b\r\n[Tolvanix]\r\nIP=c\r\n", "IP", "a"},
      {"[Tolvanix]\r\n[Other]\r\n[Tolvanix]\r\nIP=c\r\n", "IP", "DEF"},
      {"[Tolvanix]\nA=1\nIP=lf\n", "IP", "lf"},
      {"[Tolvanix]\rA=1\rIP=cr", "IP", "cr"},
      {"[Tolvanix]\r\n;IP=comment\r\nIP\r\n", "IP", "DEF"},
      {"[Tolvanix]\r\nIP=a=b\r\n", "IP", "a=b"},
      {"[Tolvanix]\r\nIP=\"  quoted \"\r\n", "IP", "  quoted "},
      {"[Tolvanix]\r\nIP='single'\r\n", "IP", "single"},
      {"[Tolvanix]\r\nIP=\"\"\"\r\n", "IP", "\""},
      {"[Tolvanix]\r\nIP=''\r\n", "IP", ""},
      {"[Tolvanix]\r\nIP=\"\r\n", "IP", "\""},
      {"[Tolvanix]\r\nIP=\"mixed'\r\n", "IP", "\"mixed'"},
      {"[Tolvanix]\r\nIP=" + long_value + "\r\n", "IP", long_value.substr(0, 2047)},
      {"[Tolvanix]\r\nIP=\"" + long_value + "\"\r\n", "IP", long_value.substr(0, 2047)},
      {"[Tolvanix]\r\nIdent Reply - Username=" + long_template + "\r\n", "Ident Reply - Username",
       long_template},
  };
  // Only the first section with a matching name is searched, and the first matching key there
  // wins: "IP=a", "IP=b" and a later section's "IP=c" give "a", and a first section without IP
  // gives the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 80)));
    // One pair of matching quotes, double or single, is removed, so three double quotes leave one,
    // while a lone or mismatched quote stays; values are cut to 2047 characters, quoted or not.
    EXPECT_EQ(IniSnapshot(c.text).ReadString("Tolvanix", c.key, "DEF"), c.expected);
  }
}

TEST(IniReadTest, IntegersAndBooleans) {
  const struct {
    const char* value;  // nullptr: key absent
    std::int32_t integer;  // with default 7
    bool boolean_default_false;
    bool boolean_default_true;
  } cases[] = {
      {"16", 16, true, true},
      {"-5", -5, true, true},
      {"0x10", 16, true, true},
      {"0X1f", 31, true, true},
      {"$10", 16, true, true},
      {"0x", 7, false, true},
      {"2", 2, true, true},
      {"1", 1, true, true},
      {"0", 0, false, false},
      {"yes", 7, false, true},
      {"abc", 7, false, true},
      {"", 7, false, true},
      {"'12'", 12, true, true},
      {"12 3", 7, false, true},
      {"99999999999", 7, false, true},
      {nullptr, 7, false, true},
  };
  // Integers accept decimal, a sign, 0x, 0X or $ hex, and single quotes; "0x" alone, inner spaces
  // or a value past 32 bits give the default 7. Booleans read any nonzero integer as true and 0 as
  // false, and anything else as the default, so "yes" is not true.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    const IniSnapshot file(c.value ? std::string("[Tolvanix]\r\nK=") + c.value + "\r\n"
                                   : std::string("[Tolvanix]\r\n"));
    EXPECT_EQ(file.ReadInteger("Tolvanix", "K", 7), c.integer);
    EXPECT_EQ(file.ReadBool("Tolvanix", "K", false), c.boolean_default_false);
    EXPECT_EQ(file.ReadBool("Tolvanix", "K", true), c.boolean_default_true);
  }
  // The count keeps its default of 0 for a value that is not a number.
  EXPECT_EQ(IniSnapshot("[Tolvanix]\r\nIdent Reply Count=abc\r\n")
                .ReadInteger("Tolvanix", "Ident Reply Count", 0), 0);
}

TEST(IniReadTest, PortIsConvertedStrictly) {
  const struct {
    const char* value;  // nullptr: key absent
    std::int32_t port;
    const char* error;
  } cases[] = {
      {"113", 113, nullptr},
      {"$71", 113, nullptr},
      {"0x71", 113, nullptr},
      {"+113", 113, nullptr},
      {"' 113'", 113, nullptr},
      {"-1", -1, nullptr},
      {"70000", 70000, nullptr},
      {nullptr, 113, nullptr},
      {"", 0, "'' is not a valid integer value"},
      {"abc", 0, "'abc' is not a valid integer value"},
      {"11 3", 0, "'11 3' is not a valid integer value"},
      {"113.0", 0, "'113.0' is not a valid integer value"},
  };
  // The default "113" goes through the same conversion when the key is absent: "$71" and "0x71"
  // are both 113, and no range check applies, so -1 and 70000 come back as given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    const IniSnapshot file(c.value ? std::string("[Tolvanix]\r\nPort=") + c.value + "\r\n"
                                   : std::string("[Tolvanix]\r\n"));
    if (c.error == nullptr) {
      EXPECT_EQ(file.ReadPort("Tolvanix", "Port", "113"), c.port);
      continue;
    }
    // Unlike ReadInteger, a bad value throws EConvertError naming it in quotes instead of falling
    // back to the default.
    try {
      file.ReadPort("Tolvanix", "Port", "113");
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(IniWriteTest, KeysAreWrittenInPlaceOrAtTheEndOfTheirSection) {
  const struct {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"missing file", "", "Tolvanix", "Port", "113", "[Tolvanix]\r\nPort=113\r\n"},
      {"replaced in place, spelling and other lines kept",
       "; my settings\r\n[Other]\r\nport=1\r\n\r\n[tolvanix]\r\n  PORT = 1 \r\nIP=x\r\n",
       "Tolvanix", "Port", "113",
       "; my settings\r\n[Other]\r\nport=1\r\n\r\n[tolvanix]\r\nPORT=113\r\nIP=x\r\n"},
      {"appended after the section's last line",
       "[Tolvanix]\r\nIP=x\r\n; note\r\n\r\n[Other]\r\nA=1\r\n", "Tolvanix", "Port", "113",
       "[Tolvanix]\r\nIP=x\r\n; note\r\nPort=113\r\n\r\n[Other]\r\nA=1\r\n"},
      {"empty section", "[Tolvanix]\r\n\r\n[Other]\r\n", "Tolvanix", "Port", "113",
       "[Tolvanix]\r\nPort=113\r\n\r\n[Other]\r\n"},
      {"missing section appended", "[Other]\r\nA=1", "Tolvanix", "Port", "113",
       "[Other]\r\nA=1\r\n[Tolvanix]\r\nPort=113\r\n"},
      {"line ends become CR LF", "[Tolvanix]\nIP=x\rA=1\n", "Tolvanix", "IP", "y",
       "[Tolvanix]\r\nIP=y\r\nA=1\r\n"},
      {"value written unchanged", "", "Tolvanix", "IP", " 'a' ", "[Tolvanix]\r\nIP= 'a' \r\n"},
      {"empty value", "[Tolvanix]\r\nIP=x\r\n", "Tolvanix", "IP", "", "[Tolvanix]\r\nIP=\r\n"},
  };
  // Example: "  PORT = 1 " in a "[tolvanix]" section becomes "PORT=113", keeping the file's
  // spelling of the key; a new key goes after the section's last non-blank line, before the blank
  // line between sections.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Path() + "Tolvanix.ini";
    // An empty before means no file is created.
    if (!c.before.empty()) dir.Write("Tolvanix.ini", c.before);
    IniFile file(path);
    // Each write turns every line end in the file into CR LF and writes the value without quoting
    // or trimming it.
    file.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(FileText(path), c.after);
  }
}

TEST(IniWriteTest, TypedWritesReadBack) {
  TempDir dir;
  IniFile file(dir.Path() + "Tolvanix.ini");
  file.WriteBool("Tolvanix", "Idents twice", true);
  file.WriteBool("Tolvanix", "Ident from file", false);
  file.WriteInteger("Tolvanix", "Ident Reply Count", -42);
  file.WriteString("Tolvanix", "IP", "  ::1  ");
  // Booleans are written as 1 and 0 and integers in decimal.
  EXPECT_EQ(FileText(file.FileName()),
            "[Tolvanix]\r\nIdents twice=1\r\nIdent from file=0\r\nIdent Reply Count=-42\r\n"
            "IP=  ::1  \r\n");
  // Reading ignores key case and trims the stored spaces of "  ::1  ".
  EXPECT_TRUE(file.ReadBool("Tolvanix", "idents TWICE", false));
  EXPECT_FALSE(file.ReadBool("Tolvanix", "Ident from file", true));
  EXPECT_EQ(file.ReadInteger("Tolvanix", "Ident Reply Count", 0), -42);
  EXPECT_EQ(file.ReadString("Tolvanix", "IP", ""), "::1");
}

TEST(IniWriteTest, ABatchWritesEveryKeyInOrderInOneReplacement) {
  TempDir dir;
  IniFile file(dir.Path() + "Tolvanix.ini");
  IniUpdate update;
  std::string expected = "[Tolvanix]\r\n";
  // One batch with every key of keys::kKeys, in table order, makes the whole expected file.
  for (const auto& key : keys::kKeys) {
    update.WriteString(keys::kSection, key.name, key.desktop_default);
    expected += std::string(key.name) + "=" + std::string(key.desktop_default) + "\r\n";
  }
  file.Apply(update);
  EXPECT_EQ(FileText(file.FileName()), expected);
  // The first entries of the table are checked literally.
  EXPECT_EQ(expected.substr(0, 40), "[Tolvanix]\r\nMinimize to tray=0\r\nOnline o");

  // A second batch changes values where they stand.
  IniUpdate again;
  again.WriteInteger(keys::kSection, keys::kHeight, 300);
  again.WriteBool(keys::kSection, keys::kMinimizeToTray, true);
  // The second batch changes existing lines instead of adding duplicates or blank lines.
  file.Apply(again);
  const IniSnapshot read = file.Read();
  EXPECT_TRUE(read.ReadBool(keys::kSection, keys::kMinimizeToTray, false));
  EXPECT_EQ(read.ReadInteger(keys::kSection, keys::kHeight, 0), 300);
  // A key the batch does not touch keeps its earlier value.
  EXPECT_EQ(read.ReadString(keys::kSection, keys::kIdentReplyOS, ""), "WINDOWS");
  const std::string text = FileText(file.FileName());
  EXPECT_EQ(text.find("Height"), text.rfind("Height"));
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(IniWriteTest, AFailedWriteNamesTheFullPathAndChangesNothing) {
  TempDir dir;
  const std::string cwd = std::filesystem::current_path().string();
  // Moves the working directory so that a relative path resolves inside the temporary directory.
  std::filesystem::current_path(dir.Path());
  std::filesystem::create_directory(dir.Path() + "sub");
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {dir.Path() + "missing/Tolvanix.ini", dir.Path() + "missing/Tolvanix.ini"},
      {"sub/./../missing/Tolvanix.ini", dir.Path() + "missing/Tolvanix.ini"},
      {dir.Path() + "sub", dir.Path() + "sub"},
  };
  // A relative path is shown absolute and normalized, so "sub/./../missing/Tolvanix.ini" becomes
  // the temp directory's "missing/Tolvanix.ini"; a directory in the file's place fails too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    IniFile file(c.path);
    try {
      file.WriteString("Tolvanix", "Port", "113");
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + c.shown);
    }
  }
  // The directory in the file's place was neither replaced nor given a temporary file.
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "sub"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "sub"));
  // Restores the working directory for the tests that follow.
  std::filesystem::current_path(cwd);
}

TEST(IniWriteTest, AReplacedFileKeepsItsModeAndLinks) {
  TempDir dir;
  dir.Write("real.ini", "[Tolvanix]\r\nA=1\r\n");
  const std::string target = dir.File("real.ini");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string link = dir.Path() + "Tolvanix.ini";
  std::filesystem::create_symlink(target, link);

  // Writes through the symlink.
  IniFile(link).WriteString("Tolvanix", "A", "2");
  // The link stays a link, its target holds the new content, and the mode 0640 is kept.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FileText(target), "[Tolvanix]\r\nA=2\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(IniWriteTest, ReadersNeverSeeAHalfWrittenFile) {
  TempDir dir;
  IniFile file(dir.Path() + "Tolvanix.ini");
  // Large values, so that a file written in place would be seen part-way.
  const std::string a(200000, 'a');
  const std::string b(150000, 'b');
  const std::string text_a = "[Tolvanix]\r\nV=" + a + "\r\n";
  const std::string text_b = "[Tolvanix]\r\nV=" + b + "\r\n";
  file.WriteString("Tolvanix", "V", a);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // The reader stops after 2000 reads or when the writes end; any content other than one of the
  // two full texts counts as torn, including the empty string read while the file is missing.
  std::thread reader([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      const std::string seen = FileText(file.FileName());
      if (seen != text_a && seen != text_b) ++torn;
    }
  });
  // 100 writes alternate between the two sizes, and each one replaces the whole file.
  for (int i = 0; i < 100; ++i) file.WriteString("Tolvanix", "V", i % 2 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace tolvanix
