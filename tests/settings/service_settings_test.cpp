/*
 * Tests ServiceSettings against a settings file in a scratch directory. LoadSettings fills a
 * socket binding and the reply settings from that file, and CurrentReplySettings hands out what
 * the last successful load read. The socket keys are read only when the first argument is true. A
 * port that does not convert aborts the whole load and keeps the earlier values. A missing file or
 * key falls back to the service defaults. The last test writes two complete sets in turn while
 * query hosts take settings, and checks that no taken set mixes values from both.
 */
#include "settings/service_settings.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "support/child_process.h"

namespace tolvanix {
namespace {

using test::TempDir;

// Member order matters here: dir_ is declared before settings_, so the directory exists and Path()
// is valid when settings_ is constructed from it.
class ServiceSettingsTest : public ::testing::Test {
 protected:
  // Writes the file that settings_ reads, replacing any earlier content, in binary so the CR LF
  // line ends stay exactly as written.
  void PutSettings(const std::string& text) { dir_.Write("Tolvanix.ini", text); }

  TempDir dir_;
  ServiceSettings settings_{dir_.Path()};
  TIdSocketHandle binding_;
};

TEST_F(ServiceSettingsTest, WithoutASettingsFileEverythingTakesTheServiceDefaults) {
  // A port of 1 shows that the load overwrites the binding with the default 113 rather than
  // keeping what the caller set.
  binding_.Port = 1;
  settings_.LoadSettings(true, binding_);
  EXPECT_EQ(binding_.IPVersion(), Id_IPv4);
  EXPECT_EQ(binding_.IP, "0.0.0.0");
  EXPECT_EQ(binding_.Port, 113);
  const AnsweringSettings reply = settings_.CurrentReplySettings();
  EXPECT_EQ(reply.OS, "UNIX");
  EXPECT_EQ(reply.UserTemplate, "tolvanix");
  EXPECT_EQ(reply.IdentFromFilePath, "C:\\identreply.txt");
  EXPECT_FALSE(reply.IdentFromFile);
  EXPECT_FALSE(reply.IdentsTwice);
  // Compares the whole struct, not only the fields checked one by one above.
  EXPECT_EQ(reply, ServiceDefaultReplySettings());
  // Both names are built from the directory given to the constructor, which already ends in a
  // separator.
  EXPECT_EQ(settings_.SettingsFileName(), dir_.Path() + "Tolvanix.ini");
  EXPECT_EQ(settings_.ProgramDirectory(), dir_.Path());
}

TEST_F(ServiceSettingsTest, ReadsTheListeningKeysOnlyWithTheSocketFlag) {
  // Section and key names differ in case from the other tests ("TOLVANIX", "ipv4", "port") and are
  // still found; "$1F90" is read as hex, giving 8080.
  PutSettings(
      "[TOLVANIX]\r\nipv4=0\r\nport=$1F90\r\nIdent Reply - OS=OTHER\r\n"
      "Ident Reply - Username=+?%*-a-much-longer-template-than-ten\r\n"
      "Ident from file path=/srv/ident\r\nIdent from file=2\r\nIdents twice=yes\r\n");
  settings_.LoadSettings(true, binding_);
  EXPECT_EQ(binding_.IPVersion(), Id_IPv6);
  EXPECT_EQ(binding_.IP, "0.0.0.0");  // no "IP" key: the service's own default
  EXPECT_EQ(binding_.Port, 8080);
  const AnsweringSettings reply = settings_.CurrentReplySettings();
  EXPECT_EQ(reply.OS, "OTHER");
  EXPECT_EQ(reply.UserTemplate, "+?%*-a-much-longer-template-than-ten");
  EXPECT_EQ(reply.IdentFromFilePath, "/srv/ident");
  // Any nonzero number counts as true, so "2" gives true, while "yes" below is not read as true.
  EXPECT_TRUE(reply.IdentFromFile);
  EXPECT_FALSE(reply.IdentsTwice);

  // The second file has a bad port and a new IP, but it is loaded without the socket flag, so
  // neither key is read and no error is raised.
  PutSettings("[Tolvanix]\r\nIP=127.0.0.1\r\nPort=abc\r\nIdent Reply - OS=LATER\r\n");
  TIdSocketHandle untouched;
  untouched.Port = 5;
  // With false the binding is left exactly as passed: port 5 stays, and IP keeps its
  // default-constructed empty value.
  settings_.LoadSettings(false, untouched);
  // The no-argument form also skips the socket keys, so the bad port does not throw here either.
  settings_.LoadSettings();
  EXPECT_EQ(untouched.Port, 5);
  EXPECT_EQ(untouched.IP, "");
  EXPECT_EQ(settings_.CurrentReplySettings().OS, "LATER");
}

TEST_F(ServiceSettingsTest, ABadPortStopsTheLoad) {
  // A good first load sets port 113 and the username "first", which every failing load below must
  // leave in place.
  PutSettings("[Tolvanix]\r\nIdent Reply - Username=first\r\n");
  settings_.LoadSettings(true, binding_);
  // Empty text, letters and an inner space each fail integer conversion.
  for (const char* port : {"", "abc", "1 1"}) {
    SCOPED_TRACE(port);
    PutSettings(std::string("[Tolvanix]\r\nIP=127.0.0.1\r\nPort=") + port +
                "\r\nIdent Reply - Username=second\r\n");
    try {
      settings_.LoadSettings(true, binding_);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // The message quotes the raw value, e.g. "'1 1' is not a valid integer value".
      EXPECT_EQ(std::string(e.what()), std::string("'") + port + "' is not a valid integer value");
    }
    // Neither the binding nor the reply settings change, so the new username in the same file is
    // not taken when the port fails.
    EXPECT_EQ(binding_.Port, 113);
    EXPECT_EQ(settings_.CurrentReplySettings().UserTemplate, "first");
  }
}

TEST_F(ServiceSettingsTest, EachQueryGetsOneWholeSetWhileTheFileChanges) {
  // Two complete sets whose every value tells which one it came from.
  const std::string set_a =
      "[Tolvanix]\r\nIdent Reply - OS=A\r\nIdent Reply - Username=a\r\n"
      "Ident from file path=/a\r\nIdent from file=1\r\nIdents twice=1\r\n";
  const std::string set_b =
      "[Tolvanix]\r\nIdent Reply - OS=B\r\nIdent Reply - Username=b\r\n"
      "Ident from file path=/b\r\nIdent from file=0\r\nIdents twice=0\r\n";
  // Writes go through IniFile::Apply with one IniUpdate holding all five keys, so each write
  // replaces a complete set at once.
  IniFile file(settings_.SettingsFileName());
  auto write_set = [&](bool a) {
    IniUpdate update;
    // The text is parsed as a snapshot only so that its values can be copied key by key into the
    // update.
    const IniSnapshot source(a ? set_a : set_b);
    for (const char* key : {"Ident Reply - OS", "Ident Reply - Username", "Ident from file path",
                            "Ident from file", "Idents twice"}) {
      update.WriteString("Tolvanix", key, source.ReadString("Tolvanix", key, ""));
    }
    file.Apply(update);
  };
  write_set(true);

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> queries;
  for (int t = 0; t < 4; ++t) {
    queries.emplace_back([&] {
      // Each thread has its own host over the shared settings; the callback ignores every string
      // passed to it.
      ServiceQueryHost host(settings_, [](const std::string&) {});
      // Each thread stops after 500 queries or as soon as the writer has finished.
      for (int i = 0; i < 500 && !stop.load(); ++i) {
        const AnsweringSettings s = host.TakeAnsweringSettings();
        // OS decides which set is expected; any other field that comes from the other set counts
        // as mixed.
        const bool a = s.OS == "A";
        if (s.UserTemplate != (a ? "a" : "b") || s.IdentFromFilePath != (a ? "/a" : "/b") ||
            s.IdentFromFile != a || s.IdentsTwice != a) {
          ++mixed;
        }
      }
    });
  }
  // The 100 writes alternate B then A, so the file ends up holding set A.
  for (int i = 0; i < 100; ++i) write_set(i % 2 == 1);
  stop = true;
  for (auto& thread : queries) thread.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace tolvanix
