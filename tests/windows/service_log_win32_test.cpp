// The service log on Windows: appends in place or rewritten through the Win32 file layer, the
// system's texts in its errors, concurrent appends.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "service/service_log.h"
#include "support/child_process.h"

namespace tolvanix {
namespace {

namespace fs = std::filesystem;

// Asks the system for the text of a code and trims trailing CR, LF and spaces, so the tests can
// compare it with the end of an exception's message; if FormatMessageA fails, n is 0 and the text
// is empty.
std::string SystemMessage(DWORD code) {
  char buffer[1024];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
  return std::string(buffer, n);
}

class ServiceLogWin32Test : public ::testing::Test {
 protected:
  // A fixed clock, so every line the log writes carries the same stamp and Stamp() can predict it
  // exactly.
  static std::chrono::system_clock::time_point Moment() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1709647629));
  }
  ServiceLog FixedLog() { return ServiceLog(temp_.Path(), &Moment); }
  static std::string Stamp() { return platform::DateTimeText(Moment()); }
  // A missing file reads as an empty string.
  std::string Content() const { return temp_.Read("ServiceLog.log").value_or(""); }

  test::TempDir temp_;
  // Declared after temp_, so temp_ is built before File() is called on it; swapping the two
  // members would break this.
  const std::string path_ = temp_.File("ServiceLog.log");
};

TEST_F(ServiceLogWin32Test, OneAppendKeepsEveryLineAndEndsEachWithCrLf) {
  // Each case gives the file's content before one append and what must precede the new line; in
  // "LF then CR", "a\n\rb" becomes "a\r\n\r\nb\r\n" because the LF and the following CR each count
  // as a line ending of their own.
  const struct {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::string after;                  // before the new line
  } cases[] = {
      {"missing file", std::nullopt, ""},
      {"empty file", "", ""},
      {"CR LF lines", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"last line without an ending", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"lone LF", "a\nb\n", "a\r\nb\r\n"},
      {"lone CR", "a\rb\r", "a\r\nb\r\n"},
      {"LF then CR", "a\n\rb", "a\r\n\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first keeps one case's result from leaking into the next.
    fs::remove(path_);
    if (c.before) temp_.Write("ServiceLog.log", *c.before);
    FixedLog().Log("Service started");
    EXPECT_EQ(Content(), c.after + Stamp() + ": Service started\r\n");
    // Exactly one entry: a rewrite must leave no second file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_.Path()), {}), 1);
  }
}

TEST_F(ServiceLogWin32Test, FailuresNameTheFileWithTheSystemsTextAndKeepItsLines) {
  // A directory where the log file should be makes the open fail with access denied.
  fs::create_directory(path_);
  try {
    FixedLog().Log("x");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + path_ + "\". " + SystemMessage(ERROR_ACCESS_DENIED));
  }
  fs::remove(path_);

  // Another program holds the file open and lets nobody else in.
  for (const std::string& before : {std::string("a\r\n"), std::string("a\n")}) {
    // "a\r\n" already ends in CR LF and takes the in-place append; "a\n" needs its ending
    // rewritten.
    SCOPED_TRACE(before == "a\n" ? "rewrite" : "in place");
    temp_.Write("ServiceLog.log", before);
    // Share mode 0 lets no other handle open the file while holder is open.
    HANDLE holder = ::CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    try {
      FixedLog().Log("x");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot open file \"" + path_ + "\". " + SystemMessage(ERROR_SHARING_VIOLATION));
    }
    ::CloseHandle(holder);
    // The failed append must not have touched the existing lines.
    EXPECT_EQ(Content(), before);
    // Once the other program has let go, the same log goes on.
    FixedLog().Log("x");
    // Both starting contents end up as "a\r\n" once the append succeeds.
    EXPECT_EQ(Content(), "a\r\n" + Stamp() + ": x\r\n");
  }
}

TEST_F(ServiceLogWin32Test, ConcurrentAppendsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 50;
  ServiceLog log = FixedLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All threads share one ServiceLog by reference, so they append to the same file at once.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLinesEach; ++i)
        log.Log("t" + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string content = Content();
  std::size_t lines = 0;
  // Counting CR LF pairs catches both lost lines and lines merged into one another.
  for (std::size_t at = 0; (at = content.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, std::size_t{kThreads * kLinesEach});
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) {
      const std::string line =
          Stamp() + ": t" + std::to_string(t) + " " + std::to_string(i) + "\r\n";
      EXPECT_NE(content.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tolvanix
