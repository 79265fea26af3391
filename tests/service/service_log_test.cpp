/*
 * Tests ServiceLog, which appends one time-stamped, CR-LF-terminated line to ServiceLog.log in a
 * given directory per Log call. The fixture injects a clock fixed at one local moment, so Stamp()
 * predicts every time stamp. Put and Content write and read the file directly to set up each case
 * and check it. The cases cover line-end repair of an existing file, in-place appends versus
 * rewrites, concurrent writers, error texts and a write cut short by the file-size limit; a last
 * test checks platform::ProgramDirectory.
 */
#include "service/service_log.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/child_process.h"

namespace tolvanix {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A moment of local time.
system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                   int second, int millisecond = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies on that date in the machine's zone.
  tm.tm_isdst = -1;
  // time_t holds whole seconds, so the milliseconds are added afterwards: LocalTime(2024, 3, 5, 0,
  // 0, 0, 999) is 999 ms into that day.
  return system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millisecond);
}

class ServiceLogTest : public ::testing::Test {
 protected:
  void Put(const std::string& content) { temp_.Write("ServiceLog.log", content); }
  std::string Content() const { return temp_.Read("ServiceLog.log").value_or(""); }
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    // A file that cannot be stat'ed gives 0.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  ServiceLog FixedLog() {
    // The same moment as Stamp(), so expected lines can be built from it.
    return ServiceLog(dir_, [] { return LocalTime(2024, 3, 5, 14, 7, 9); });
  }
  static std::string Stamp() { return platform::DateTimeText(LocalTime(2024, 3, 5, 14, 7, 9)); }

  test::TempDir temp_;
  const std::string dir_ = temp_.Path();
  const std::string path_ = temp_.File("ServiceLog.log");
};

TEST_F(ServiceLogTest, OneAppendKeepsEveryLineAndEndsEachWithCrLf) {
  const std::string line = Stamp() + ": Service started\r\n";
  const struct {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::string after;                  // before the new line
  } cases[] = {
      {"missing file", std::nullopt, ""},
      {"empty file", "", ""},
      {"last line without an ending", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"lone LF", "a\nb\n", "a\r\nb\r\n"},
      {"lone CR", "a\rb\r", "a\r\nb\r\n"},
      {"LF then CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"CR at the very end", "a\r\nb\r", "a\r\nb\r\n"},
      {"empty lines kept", "\r\na\r\n\r\n", "\r\na\r\n\r\n"},
      {"NUL carried over", std::string("x\0y\r\nz\n", 7), std::string("x\0y\r\nz\r\n", 8)},
      {"already CR LF", "l1\r\nl2\r\n", "l1\r\nl2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own earlier content, or from no file at all.
    fs::remove(path_);
    if (c.before) Put(*c.before);
    ServiceLog log = FixedLog();
    log.Log("Service started");
    // Example: "a\n\rb" gives "a\r\n\r\nb\r\n" before the new line, because the LF ends "a", the
    // CR ends an empty line, and the unterminated "b" gets CR LF.
    EXPECT_EQ(Content(), c.after + line);
    // A second append through the same log, and one through a new log, keep it all.
    log.Log("Service started");
    // A second ServiceLog object on the same directory appends after the first object's lines.
    ServiceLog(dir_, [] { return LocalTime(2024, 3, 5, 14, 7, 9); }).Log("Service started");
    EXPECT_EQ(Content(), c.after + line + line + line);
  }
}

TEST_F(ServiceLogTest, LineFormsAndTheTimeStamp) {
  ServiceLog log = FixedLog();
  // An empty text still gets the stamp and ": ", and bytes such as 0xE4 and a tab are written
  // unchanged.
  log.Log("");
  log.Log("Ident query by 127.0.0.1: \xE4user\t!");
  EXPECT_EQ(Content(),
            Stamp() + ": \r\n" + Stamp() + ": Ident query by 127.0.0.1: \xE4user\t!\r\n");

  // In the first second of a day the stamp is the date alone.
  const std::string midnight = platform::DateTimeText(LocalTime(2024, 3, 5, 0, 0, 0, 999));
  const std::string one_second = platform::DateTimeText(LocalTime(2024, 3, 5, 0, 0, 1));
  ASSERT_NE(one_second.find(' '), std::string::npos);
  // A moment in the first second of the day, even at 999 ms, prints as the date alone, equal to
  // the part before the space in a later stamp.
  EXPECT_EQ(midnight, one_second.substr(0, one_second.find(' ')));
  EXPECT_NE(Stamp(), midnight);
  // An ordinary stamp is that date, one space, and the time.
  EXPECT_EQ(Stamp().substr(0, midnight.size() + 1), midnight + " ");

  fs::remove(path_);
  ServiceLog(dir_, [] { return LocalTime(2024, 3, 5, 0, 0, 0, 250); }).Log("Service started");
  EXPECT_EQ(Content(), midnight + ": Service started\r\n");
}

TEST_F(ServiceLogTest, AppendsInPlaceUnlessLineEndsMustChange) {
  Put("a\r\nb\r\n");
  const ino_t before = Inode(path_);
  // The hard link keeps the original inode in use, so a file replaced by rename could not reuse
  // that inode number and pass the check below by chance.
  fs::create_hard_link(path_, dir_ + "link");
  ServiceLog log = FixedLog();
  log.Log("one");
  log.Log("two");
  EXPECT_EQ(Inode(path_), before);
  EXPECT_EQ(Content(), "a\r\nb\r\n" + Stamp() + ": one\r\n" + Stamp() + ": two\r\n");

  // A line added behind the log's back with a lone LF is noticed and given its CR LF.
  std::ofstream(path_, std::ios::binary | std::ios::app) << "outside\n";
  // The lone LF written from outside is found at the next Log and turned into CR LF.
  log.Log("three");
  EXPECT_EQ(Content(), "a\r\nb\r\n" + Stamp() + ": one\r\n" + Stamp() + ": two\r\noutside\r\n" +
                           Stamp() + ": three\r\n");
  // The file was emptied by someone else: the next line is its only line.
  Put("");
  log.Log("four");
  // Nothing of the earlier content comes back after someone else empties the file.
  EXPECT_EQ(Content(), Stamp() + ": four\r\n");
  // Removed: created again.
  fs::remove(path_);
  log.Log("five");
  EXPECT_EQ(Content(), Stamp() + ": five\r\n");
}

TEST_F(ServiceLogTest, ConcurrentAppendsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  Put("old\n");  // the first append to take the lock rewrites the file
  ServiceLog log(dir_);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.Log("t" + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();

  std::ifstream in(path_, std::ios::binary);
  std::string line;
  std::getline(in, line);
  // The first append rewrote "old\n" as "old\r\n", and getline stops at the LF, which leaves the
  // CR.
  EXPECT_EQ(line, "old\r");
  // next[t] is the number the next line of thread t must carry, so each thread's lines must appear
  // in their own order while threads may interleave.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    const auto text = line.substr(line.find(": ") + 2);
    // substr(1) drops the "t", and stoi stops at the space after the thread number.
    const int t = std::stoi(text.substr(1));
    ASSERT_EQ(text, "t" + std::to_string(t) + " " + std::to_string(next[t]) + "\r");
    ++next[t];
    ++count;
  }
  // 8 threads times 200 lines gives 1600 lines, none lost; a duplicate would have broken a
  // thread's sequence above.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(ServiceLogTest, FailuresNameTheFileAndKeepItsLines) {
  // No such directory: the file cannot be created.
  ServiceLog nowhere(dir_ + "missing/");
  try {
    nowhere.Log("x");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The message names the full path and ends with the system's error text.
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + dir_ +
                                         "missing/ServiceLog.log\". No such file or directory");
  }
  // The log's name is taken by a directory.
  fs::create_directory(path_);
  try {
    FixedLog().Log("x");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path_ + "\". Is a directory");
  }
  fs::remove(path_);
}

// A write that fails half-way (here: the file-size limit, which binds root too).
class ServiceLogWriteFailureTest : public ServiceLogTest {
 protected:
  void SetUp() override {
    // Ignoring SIGXFSZ turns a write past RLIMIT_FSIZE into a failed write instead of the signal
    // ending the test process.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::signal(SIGXFSZ, old_handler_);
  }
  void LimitFileSize(rlim_t bytes) {
    // Only the soft limit changes, and the hard limit stays, so it can be raised back without
    // privilege.
    rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  rlimit old_limit_{};
  sighandler_t old_handler_{};
};

TEST_F(ServiceLogWriteFailureTest, AFailedWriteLeavesTheFileAsItWas) {
  // The CR LF file takes an in-place append and the LF file a rewrite, so both write paths meet
  // the limit.
  for (const std::string& before : {std::string("a\r\nb\r\n"), std::string("a\nb\n")}) {
    SCOPED_TRACE(before == "a\nb\n" ? "rewrite" : "in place");
    Put(before);
    ServiceLog log = FixedLog();
    // Example: the 6-byte file gets a 12-byte limit, so only 6 bytes of the new line would fit.
    LimitFileSize(before.size() + 6);  // room for part of the line only
    try {
      log.Log("a line longer than the room left");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Stream write error");
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    // The partial line is gone, and the file is byte for byte as before.
    EXPECT_EQ(Content(), before);
    // Only the log itself remains in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);  // no temporary file left
    // With room again the same log goes on correctly.
    log.Log("next");
    // In the rewrite case the LF file now has CR LF line ends as well.
    EXPECT_EQ(Content(), "a\r\nb\r\n" + Stamp() + ": next\r\n");
  }
}

TEST(ProgramDirectoryTest, HoldsTheRunningExecutable) {
  const std::string dir = platform::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // The directory ends in "/" and holds this test executable.
  EXPECT_TRUE(fs::exists(dir + "service_log_test"));
}

}  // namespace
}  // namespace tolvanix
