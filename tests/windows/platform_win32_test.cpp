// The Win32 side of the platform layer: file errors and their texts, the atomic replace of a
// file, Winsock listeners and workers, the program directory, the account name and the
// date-time text.
#include <windows.h>
// windows.h names ReplaceFileA "ReplaceFile"; file_io.h has a ReplaceFile of its own.
#undef ReplaceFile

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ident/ident_server.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "reply/random.h"
#include "support/child_process.h"
#include "support/loopback_client.h"

namespace tolvanix {
namespace {

namespace fs = std::filesystem;

// The system's own message for a code, as a user would read it.
std::string SystemMessage(DWORD code) {
  // Language 0 takes the system's default choice; the trailing CR, LF and spaces of system
  // messages are cut off, and a code with no message gives an empty string.
  char buffer[1024];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
  return std::string(buffer, n);
}

std::size_t EntriesIn(const std::string& dir) {
  // Counts every entry in the directory, so a stray temporary file beside the target changes the
  // number.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(FileErrorsTest, ConditionsTheCallersTestByNameAndTheTextsUsersSee) {
  test::TempDir dir;
  dir.Write("present.txt", "x");
  fs::create_directory(dir.File("sub"));
  std::string out;
  // Failures come back as errno values: a missing file as ENOENT, a directory as EISDIR, and an
  // existing file passed to CreateNew as EEXIST.
  EXPECT_EQ(platform::ReadFile(dir.File("missing.txt"), out), ENOENT);
  EXPECT_EQ(platform::ReadFile(dir.File("sub"), out), EISDIR);
  platform::AppendFile file;
  EXPECT_EQ(file.OpenExisting(dir.File("missing.txt")), ENOENT);
  EXPECT_EQ(file.CreateNew(dir.File("present.txt")), EEXIST);
  EXPECT_EQ(file.OpenExisting(dir.File("sub")), EISDIR);

  // Every number reads as the system's own message for the condition.
  EXPECT_EQ(platform::SystemErrorText(ENOENT), SystemMessage(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::SystemErrorText(EEXIST), SystemMessage(ERROR_FILE_EXISTS));
  // EISDIR reads as the access-denied text rather than a message of its own.
  EXPECT_EQ(platform::SystemErrorText(EISDIR), SystemMessage(ERROR_ACCESS_DENIED));
  try {
    // The message names the path with "sub\.." resolved, followed by the system's text.
    platform::ReadWholeFile(dir.Path() + "sub\\..\\missing.txt");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + dir.File("missing.txt") + "\". " +
                                         SystemMessage(ERROR_FILE_NOT_FOUND));
  }
}

TEST(ReplaceFileTest, KeepsAttributesAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const std::string path = dir.File("Tolvanix.ini");
  dir.Write("Tolvanix.ini", "old");
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  // ReplaceFile returns an empty optional on success; the replaced file keeps its hidden
  // attribute, and the single entry shows that no temporary file is left.
  EXPECT_FALSE(platform::ReplaceFile(path, "new"));
  EXPECT_EQ(dir.Read("Tolvanix.ini"), "new");
  EXPECT_NE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);

  // A new file is made; a read-only one is left as it was.
  EXPECT_FALSE(platform::ReplaceFile(dir.File("new.ini"), "made"));
  EXPECT_EQ(dir.Read("new.ini"), "made");
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // A read-only target fails with the Win32 code ERROR_ACCESS_DENIED rather than an errno value,
  // and the content stays "new"; the two entries show the failed attempt left no temporary file.
  const auto failure = platform::ReplaceFile(path, "refused");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(dir.Read("Tolvanix.ini"), "new");
  EXPECT_EQ(EntriesIn(dir.Path()), 2u);
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ReplaceFileTest, WaitsForAReaderThatHoldsTheFileOpen) {
  test::TempDir dir;
  const std::string path = dir.File("Tolvanix.ini");
  dir.Write("Tolvanix.ini", "old");
  // A reader as the programs open files: every sharing mode.
  HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The reader closes only after 300 ms, so ReplaceFile must keep trying past that point rather
  // than fail at once.
  std::thread let_go([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(reader);
  });
  const auto failure = platform::ReplaceFile(path, "new");
  let_go.join();
  // On failure the system's text for the code is printed.
  EXPECT_FALSE(failure) << (failure ? platform::SystemErrorText(failure->error) : "");
  EXPECT_EQ(dir.Read("Tolvanix.ini"), "new");
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(ReplaceFileTest, ReadersSeeTheOldOrTheNewContentNeverAMissingOrHalfFile) {
  test::TempDir dir;
  const std::string path = dir.File("Tolvanix.ini");
  // The two sizes differ, so a file cut short or half replaced equals neither of them.
  const std::string a(200000, 'a');
  const std::string b(150000, 'b');
  // The first call creates the file, so the reader never starts on a missing one.
  ASSERT_FALSE(platform::ReplaceFile(path, a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      std::string seen;
      // A read error or any other content counts as torn.
      if (platform::ReadFile(path, seen) != 0 || (seen != a && seen != b)) ++torn;
    }
  });
  // Even i writes b and odd i writes a, alternating 100 times while the reader reads.
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(platform::ReplaceFile(path, i % 2 ? a : b));
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

class ListenerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose, and after SetActive(true) Bindings[0].Port holds the chosen
  // port, which the tests connect to; SetActive throws when binding fails.
  void Start(TIdIdentServer& server, int port) {
    auto& binding = server.Bindings.Add();
    binding.IP = "127.0.0.1";
    binding.Port = port;
    server.SetActive(true);
  }
};

TEST_F(ListenerTest, APortThatIsListenedOnCannotBeTakenBySecondListener) {
  TIdIdentServer first;
  Start(first, 0);
  TIdIdentServer second;
  try {
    // The second server tries to bind the port that the first one already listens on.
    Start(second, first.Bindings[0].Port);
    ADD_FAILURE() << "the second listener took the port";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
  }
}

TEST_F(ListenerTest, SwitchingOffEndsAWorkerThatWaitsForAQuery) {
  auto server = std::make_unique<TIdIdentServer>();
  std::atomic<int> disconnects{0};
  server->OnDisconnect = [&](TIdContext&) { ++disconnects; };
  Start(*server, 0);
  test::LoopbackClient idle("127.0.0.1", server->Bindings[0].Port);
  ASSERT_TRUE(idle.Connected());
  // Waits until the connection's worker exists, so switching off has a worker to end.
  ASSERT_TRUE(test::WaitUntil([&] { return server->ContextCount() == 1; }));
  // The worker waits for a line for up to a minute; switching off must not wait that long.
  auto off = std::async(std::launch::async, [&] { server->SetActive(false); });
  // The 20-second bound fails the test if switching off waits for the worker's read to time out.
  ASSERT_EQ(off.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Exactly one disconnect is counted, and the client sees the connection close without any bytes.
  EXPECT_EQ(disconnects.load(), 1);
  EXPECT_EQ(idle.ReadUntilClosed(), "");
}

TEST(ProcessTest, ProgramDirectoryAndAccountName) {
  const std::string dir = platform::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  // The directory is that of the running test executable, so the test binary's own file is in it.
  EXPECT_TRUE(fs::exists(dir + "windows_platform_tests.exe"));

  char name[256];
  DWORD size = sizeof name;
  ASSERT_TRUE(::GetUserNameA(name, &size));
  // Clearing the override makes the expansion use the real account name.
  SetAccountNameForTesting(std::nullopt);
  EXPECT_EQ(ExpandUserTemplate("!user"), std::string(name));
  // "!user" gives the name unchanged, while "$user" keeps only the characters that
  // KeepAlphanumerics lets through for kMixedSet.
  EXPECT_EQ(ExpandUserTemplate("$user"), KeepAlphanumerics(name, kMixedSet));
}

// A moment of local time.
std::chrono::system_clock::time_point LocalTime(WORD hour, WORD minute, WORD second,
                                                WORD millisecond) {
  SYSTEMTIME local{2024, 3, 2, 5, hour, minute, second, millisecond};
  SYSTEMTIME utc;
  FILETIME file_time;
  // Converts with the current time zone (nullptr), so the result is the UTC moment of that local
  // time.
  EXPECT_TRUE(::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
  EXPECT_TRUE(::SystemTimeToFileTime(&utc, &file_time));
  // The two 32-bit halves of the FILETIME form one count of 100-ns ticks; after the constant is
  // subtracted, the count is read as a 100-ns duration and converted to system_clock's units.
  const long long ticks =
      static_cast<long long>((static_cast<unsigned long long>(file_time.dwHighDateTime) << 32) |
                             file_time.dwLowDateTime) -
      116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<long long, std::ratio<1, 10000000>>(ticks)));
}

TEST(ClockTest, DateAndLongTimeOrTheDateAloneAtMidnight) {
  // 999 ms past midnight still gives the date alone, so milliseconds are not counted when the time
  // is checked for zero.
  const std::string midnight = platform::DateTimeText(LocalTime(0, 0, 0, 999));
  const std::string afternoon = platform::DateTimeText(LocalTime(14, 7, 9, 0));
  ASSERT_FALSE(midnight.empty());
  EXPECT_NE(midnight.back(), ' ') << midnight;
  // The afternoon text is the same date, then a space, then the time.
  EXPECT_EQ(afternoon.rfind(midnight + " ", 0), 0u) << afternoon;
  EXPECT_NE(afternoon.find("07"), std::string::npos) << afternoon;  // minutes
  EXPECT_NE(afternoon.find("09"), std::string::npos) << afternoon;  // seconds: the long form
  // One second past midnight is enough to add the time after the date.
  EXPECT_EQ(platform::DateTimeText(LocalTime(0, 0, 1, 0)).rfind(midnight + " ", 0), 0u);
}

}  // namespace
}  // namespace tolvanix
