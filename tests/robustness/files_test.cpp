// Files under faults: a settings save killed at any moment, the log on a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/exception.h"
#include "service/service_log.h"
#include "settings/ini_file.h"
#include "support/child_process.h"

namespace tolvanix {
namespace {

using test::ChildProcess;
using test::TempDir;
using test::WaitUntil;

// The file as one complete save left it: every key, each with the value of the same save.
void ExpectWholeSave(const std::string& text) {
  const IniSnapshot ini(text);
  const auto top = ini.Find("Tolvanix", "Top");
  ASSERT_TRUE(top.has_value()) << "torn or empty file of " << text.size() << " bytes";
  const std::int32_t i = std::stoi(*top);
  EXPECT_EQ(ini.ReadString("Tolvanix", "Ident Reply - Username", ""),
            "user" + std::string(static_cast<std::size_t>(i % 200), 'x'));
  EXPECT_EQ(ini.ReadInteger("Tolvanix", "Ident Reply Count", -1), i);
  EXPECT_EQ(ini.ReadInteger("Tolvanix", "Height", -1), 234);  // the last key written
  EXPECT_TRUE(text.ends_with("Height=234\r\n"));
}

TEST(FilesUnderFaults, SettingsSaveKilledAtAnyMomentLeavesAWholeFile) {
  TempDir dir;
  const std::string file = dir.File("Tolvanix.ini");
  std::mt19937 random(12345);
  int rounds_with_a_file = 0;
  for (int round = 0; round < 25; ++round) {
    ChildProcess saver(TOLVANIX_INI_SAVE_LOOP, {file, "1000000"});
    ASSERT_TRUE(saver.Started());
    // Let it run a few saves (the first round waits for the file to exist), then kill it.
    if (round == 0) {
      ASSERT_TRUE(WaitUntil([&] { return dir.Read("Tolvanix.ini").has_value(); }));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    saver.Signal(SIGKILL);
    ASSERT_EQ(saver.Wait(), 128 + SIGKILL);
    const auto text = dir.Read("Tolvanix.ini");
    ASSERT_TRUE(text.has_value());
    ExpectWholeSave(*text);
    ++rounds_with_a_file;
  }
  EXPECT_EQ(rounds_with_a_file, 25);
}

std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool IsLogWriteError(const std::string& message) {
  return message == "Stream write error" || message.starts_with("Cannot create file \"") ||
         message.starts_with("Cannot open file \"");
}

// A small file system that fills up: a tmpfs of 64 KiB mounted for the test (needs the right to
// mount; skipped without it).
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_point_ = dir_.File("small");
    std::filesystem::create_directory(mount_point_);
    if (::mount("tolvanix-test", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  std::string Path(const std::string& name) const { return mount_point_ + "/" + name; }
  // Fills the file system with a file, then frees `keep` bytes of it again.
  void Fill(std::size_t keep) {
    std::ofstream filler(Path("filler"), std::ios::binary);
    const std::string block(1024, 'f');
    for (int i = 0; i < 256 && filler.write(block.data(), block.size()); ++i) filler.flush();
    filler.close();
    const auto size = std::filesystem::file_size(Path("filler"));
    std::filesystem::resize_file(Path("filler"), size > keep ? size - keep : 0);
  }

  TempDir dir_;
  std::string mount_point_;
  bool mounted_ = false;
  const std::chrono::system_clock::time_point moment_{std::chrono::seconds(1700000000)};
  const std::string stamp_ = platform::DateTimeText(moment_);
};

TEST_F(FullDisk, AppendsUntilFullThenFailKeepingEveryEarlierLine) {
  ServiceLog log(mount_point_ + "/", [this] { return moment_; });
  std::string expected;
  std::string failure;
  std::string text;
  for (int i = 0; i < 10000 && failure.empty(); ++i) {
    text = "Client connected: 127.0.0." + std::to_string(100 + i % 100);
    try {
      log.Log(text);
      expected += stamp_ + ": " + text + "\r\n";
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  ASSERT_FALSE(failure.empty()) << "the file system never filled up";
  EXPECT_TRUE(IsLogWriteError(failure)) << failure;
  // Compared by size first: a failure must not print 64 KiB of log.
  std::string content = ReadPath(log.FileName());
  ASSERT_EQ(content.size(), expected.size());
  EXPECT_TRUE(content == expected);
  // Full stays full: the same append fails again and changes nothing.
  EXPECT_THROW(log.Log(text), Exception);
  content = ReadPath(log.FileName());
  ASSERT_EQ(content.size(), expected.size());
  EXPECT_TRUE(content == expected);
}

TEST_F(FullDisk, RewriteThatDoesNotFitLeavesTheFileAsItWas) {
  // A log with lone LF line ends must be rewritten, which needs room for a second copy.
  std::string old_lines;
  for (int i = 0; i < 600; ++i) old_lines += "old line " + std::to_string(i) + "\n";
  { std::ofstream(Path("ServiceLog.log"), std::ios::binary) << old_lines; }
  Fill(4096);
  ServiceLog log(mount_point_ + "/", [this] { return moment_; });
  try {
    log.Log("Service started");
    FAIL() << "the rewrite fitted after all";
  } catch (const std::exception& e) {
    EXPECT_TRUE(IsLogWriteError(e.what())) << e.what();
  }
  EXPECT_TRUE(ReadPath(log.FileName()) == old_lines);
  // Room again: the append goes through, every old line kept with CR LF.
  std::filesystem::remove(Path("filler"));
  log.Log("Service started");
  EXPECT_TRUE(ReadPath(log.FileName()) ==
              NormalizeLineEnds(old_lines) + stamp_ + ": Service started\r\n");
  // No temporary file was left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(mount_point_))
    ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace tolvanix
