// The answering policy with fake host operations, and once bound to the real Ident component.
#include "reply/answering.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reply/random.h"
#include "support/child_process.h"
#include "support/loopback_client.h"

namespace tolvanix {
namespace {

namespace fs = std::filesystem;

// Writes a reply file into dir and gives its path.
std::string PutFile(const test::TempDir& dir, const std::string& name,
                    const std::string& content) {
  // Overwrites any file of the same name, so several steps can reuse one name.
  dir.Write(name, content);
  return dir.File(name);
}

// Records every host operation and every reply sent, in order.
class FakeHost : public QueryHost {
 public:
  // Program decides which ordering of log, send and count the policy uses.
  explicit FakeHost(HostProgram program) : program_(program) {}

  HostProgram Program() const override { return program_; }
  // Hands out a copy under the lock, so concurrent queries read settings without racing the test
  // thread.
  AnsweringSettings TakeAnsweringSettings() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings;
  }
  void LogQuery(const std::string& text) override { Record("log " + text); }
  void CountReply() override { Record("count"); }

  // A failing send throws before anything is recorded, so a failed send leaves no "send" event.
  IdentQueryPolicy::SendReply Sender() {
    return [this](std::string_view os, std::string_view user) {
      if (fail_send) throw Exception("Socket Error # 32");
      Record("send " + std::string(os) + " " + std::string(user));
    };
  }
  // Clears the record while returning it, so each step checks only its own events.
  std::vector<std::string> TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

  // Set by the test before each query; TakeAnsweringSettings copies it on every query.
  AnsweringSettings settings;
  bool fail_send = false;

 private:
  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  const HostProgram program_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A fixed account name and seed 0 make template expansion repeatable: "std$user" becomes "std"
// plus the account name with only letters and digits, "stdsvcbackup01".
class AnsweringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAccountNameForTesting("svc.backup_01");
    SeedGenerator(0);
  }
  void TearDown() override { SetAccountNameForTesting(std::nullopt); }

  static AnsweringSettings Settings(bool from_file, const std::string& path, bool twice) {
    AnsweringSettings s;
    s.IdentFromFile = from_file;
    s.IdentFromFilePath = path;
    s.IdentsTwice = twice;
    s.UserTemplate = "std$user";
    s.OS = "UNIX";
    return s;
  }

  test::TempDir dir_;
  // Shared by every policy of a test unless a test makes its own.
  LastFileReply last_;
};

// The desktop program logs with a "> " prefix before sending; the service program logs before
// sending a standard reply but after sending a file reply; counting always comes last.
TEST_F(AnsweringTest, EachProgramLogsRepliesAndCountsInItsOwnOrder) {
  const std::string path = PutFile(dir_, "ident", "fileuser\r\n");
  const struct {
    HostProgram program;
    bool from_file;
    std::vector<std::string> events;
  } cases[] = {
      {HostProgram::Desktop, false,
       {"log > Ident query by 10.1.2.3: stdsvcbackup01", "send UNIX stdsvcbackup01", "count"}},
      {HostProgram::Desktop, true,
       {"log > Ident query by 10.1.2.3: fileuser", "send UNIX fileuser", "count"}},
      {HostProgram::Service, false,
       {"log Ident query by 10.1.2.3: stdsvcbackup01", "send UNIX stdsvcbackup01", "count"}},
      {HostProgram::Service, true,
       {"send UNIX fileuser", "log Ident query by 10.1.2.3: fileuser", "count"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.program == HostProgram::Desktop ? "desktop" : "service")
                                    << (c.from_file ? " file" : " standard"));
    FakeHost host(c.program);
    host.settings = Settings(c.from_file, path, false);
    IdentQueryPolicy policy(host, last_);
    policy.IdIdentServer1IdentQuery("10.1.2.3", host.Sender());
    EXPECT_EQ(host.TakeEvents(), c.events);
  }
}

// The once-only flag is set, yet without reply-from-file the missing path is never opened and the
// usual three events occur.
TEST_F(AnsweringTest, WithoutReplyFromFileTheFileIsNeverOpened) {
  FakeHost host(HostProgram::Service);
  host.settings = Settings(false, dir_.Path() + "missing", true);
  IdentQueryPolicy policy(host, last_);
  EXPECT_NO_THROW(policy.IdIdentServer1IdentQuery("::1", host.Sender()));
  EXPECT_EQ(host.TakeEvents().size(), 3u);
}

// One query of a sequence: the reply file's content and the once-only rule at that query, and
// the user name that must be sent.
struct Step {
  const char* content;
  bool twice;
  const char* sent;
};

TEST_F(AnsweringTest, OnceOnlyRuleFollowsTheLastLineSent) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } sequences[] = {
      {"an unchanging line is sent once", {{"A\r\n", true, "A"}, {"A\r\n", true, "std"},
                                           {"A\r\n", true, "std"}, {"B\r\n", true, "B"}}},
      {"A B A are all file replies", {{"A", true, "A"}, {"B", true, "B"}, {"A", true, "A"}}},
      {"an empty first line equals the empty start value", {{"\r\nx", true, "std"}}},
      {"without the rule every query sends line 0; the rule then compares with it",
       {{"A", false, "A"}, {"A", false, "A"}, {"A", true, "std"}, {"B", false, "B"},
        {"A", true, "A"}}},
      {"the comparison is exact", {{"abc", true, "abc"}, {"ABC", true, "ABC"},
                                   {"ABC ", true, "ABC "}, {"ABC ", true, "std"}}},
      {"later lines do not count", {{"A\nx", true, "A"}, {"A\ny", true, "std"}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    LastFileReply last;
    FakeHost host(HostProgram::Desktop);
    IdentQueryPolicy policy(host, last);
    // Follows only file replies, since a standard reply never changes the stored last line.
    std::string expected_last;
    for (const auto& step : sequence.steps) {
      host.settings = Settings(true, PutFile(dir_, "ident", step.content), step.twice);
      host.settings.UserTemplate = "std";
      policy.IdIdentServer1IdentQuery("127.0.0.1", host.Sender());
      const auto events = host.TakeEvents();
      ASSERT_EQ(events.size(), 3u);
      EXPECT_EQ(events[1], std::string("send UNIX ") + step.sent);
      if (std::string(step.sent) != "std") expected_last = step.sent;
      EXPECT_EQ(last.Get(), expected_last);  // standard replies leave it alone
    }
  }
}

TEST_F(AnsweringTest, LineZeroEndsAtAnyLineBreakOrNul) {
  const struct {
    std::string content;
    std::string line0;
  } cases[] = {
      {"abc\r\nx", "abc"},
      {"abc\rx", "abc"},
      {"abc\nx", "abc"},
      {"abc", "abc"},
      {"\r\nabc", ""},
      {"\nabc", ""},
      {" name \t\r\n", " name \t"},
      {std::string("ab\0cd\r\n", 7), "ab"},
      {"\xEF\xBB\xBFname\r\n", "\xEF\xBB\xBFname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    EXPECT_EQ(ReplyFileLine0(c.content), c.line0);
    FakeHost host(HostProgram::Service);
    host.settings = Settings(true, PutFile(dir_, "ident", c.content), false);
    IdentQueryPolicy policy(host, last_);
    policy.IdIdentServer1IdentQuery("127.0.0.1", host.Sender());
    // For the service program a file reply is sent before logging, so the send is the first event.
    EXPECT_EQ(host.TakeEvents().at(0), "send UNIX " + c.line0);
  }
}

// A file that cannot be opened, is empty or starts with NUL must stop the query before any log,
// send or count, and must leave the stored last reply as it was.
TEST_F(AnsweringTest, ReplyFileFailuresLeaveEverythingUntouched) {
  const std::string cwd = fs::current_path().string();
  // Makes the relative path resolve inside the temporary directory; the message shows the resolved
  // full path.
  fs::current_path(dir_.Path());
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir_.Path() + "missing.txt",
       "Cannot open file \"" + dir_.Path() + "missing.txt\". No such file or directory"},
      {"sub/../missing.txt",  // relative to the current directory, shown in full
       "Cannot open file \"" + dir_.Path() + "missing.txt\". No such file or directory"},
      {dir_.Path(), "Cannot open file \"" + dir_.Path() + "\". Is a directory"},
      {PutFile(dir_, "empty", ""), "List index out of bounds (0)"},
      {PutFile(dir_, "nul", std::string("\0abc\r\n", 6)), "List index out of bounds (0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const HostProgram program : {HostProgram::Desktop, HostProgram::Service}) {
      // Both programs and both flag values must fail the same way.
      for (const bool twice : {false, true}) {
        last_.Set("previous");
        FakeHost host(program);
        host.settings = Settings(true, c.path, twice);
        IdentQueryPolicy policy(host, last_);
        try {
          policy.IdIdentServer1IdentQuery("127.0.0.1", host.Sender());
          ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
          EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(host.TakeEvents().empty());
        EXPECT_EQ(last_.Get(), "previous");
      }
    }
  }
  // Restores the working directory for later tests.
  fs::current_path(cwd);
}

// The stored last reply is already updated when the send fails, yet the count never happens; the
// service program with a file reply has logged nothing yet, since its log follows the send.
TEST_F(AnsweringTest, AFailedSendIsNeverCounted) {
  const std::string path = PutFile(dir_, "ident", "fileuser\n");
  const struct {
    HostProgram program;
    bool from_file;
    std::vector<std::string> events;  // what happened before the send failed
  } cases[] = {
      {HostProgram::Desktop, false, {"log > Ident query by 127.0.0.1: stdsvcbackup01"}},
      {HostProgram::Desktop, true, {"log > Ident query by 127.0.0.1: fileuser"}},
      {HostProgram::Service, false, {"log Ident query by 127.0.0.1: stdsvcbackup01"}},
      {HostProgram::Service, true, {}},
  };
  for (const auto& c : cases) {
    last_.Set("");
    FakeHost host(c.program);
    host.settings = Settings(c.from_file, path, false);
    host.fail_send = true;
    IdentQueryPolicy policy(host, last_);
    EXPECT_THROW(policy.IdIdentServer1IdentQuery("127.0.0.1", host.Sender()), Exception);
    EXPECT_EQ(host.TakeEvents(), c.events);
    EXPECT_EQ(last_.Get(), c.from_file ? "fileuser" : "");
  }
}

// Twelve threads query at once with the same line and the flag set; the compare and update of the
// last reply must act as one step, so each round gives exactly one file reply.
TEST_F(AnsweringTest, ConcurrentQueriesNeverBothSendTheSameLineOnce) {
  constexpr int kRounds = 20;
  constexpr int kThreads = 12;
  const std::string path = PutFile(dir_, "ident", "shared\r\n");
  for (int round = 0; round < kRounds; ++round) {
    LastFileReply last;
    FakeHost host(HostProgram::Service);
    host.settings = Settings(true, path, true);
    host.settings.UserTemplate = "std";
    IdentQueryPolicy policy(host, last);
    // Threads spin until go is set, so their queries start as close together as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        policy.IdIdentServer1IdentQuery("127.0.0.1", host.Sender());
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    int file_replies = 0, standard_replies = 0;
    for (const auto& event : host.TakeEvents()) {
      if (event == "send UNIX shared") ++file_replies;
      if (event == "send UNIX std") ++standard_replies;
    }
    ASSERT_EQ(file_replies, 1) << "round " << round;
    ASSERT_EQ(standard_replies, kThreads - 1) << "round " << round;
  }
}

// Handler adapts the policy to the server's query event, so a real connection gets the reply line
// built from the settings' OS and the expanded template.
TEST_F(AnsweringTest, AnswersThroughTheIdentComponent) {
  FakeHost host(HostProgram::Service);
  host.settings = Settings(false, "", false);
  host.settings.OS = "OTHER";
  IdentQueryPolicy policy(host, last_);
  TIdIdentServer server;
  auto& binding = server.Bindings.Add();
  binding.IP = "127.0.0.1";
  binding.Port = 0;
  server.OnIdentQuery = policy.Handler(server);
  server.SetActive(true);

  test::LoopbackClient client("127.0.0.1", server.Bindings[0].Port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("6193, 23\r\n"));
  EXPECT_EQ(client.ReadLine(), "6193, 23 : USERID : OTHER : stdsvcbackup01\r\n");
  // Switching off waits for the handlers to end, so the events read next are complete.
  server.SetActive(false);
  const auto events = host.TakeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "log Ident query by 127.0.0.1: stdsvcbackup01");
}

}  // namespace
}  // namespace tolvanix
