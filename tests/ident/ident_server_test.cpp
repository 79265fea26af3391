// The Ident component over real loopback connections.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ident/ident_server.h"
#include "support/loopback_client.h"

namespace tolvanix {
namespace {

using test::LoopbackClient;

class IdentServerTest : public ::testing::Test {
 protected:
  void Start(bool with_handler = true) {
    auto& b = server_.Bindings.Add();
    b.IP = "127.0.0.1";
    // Port 0 lets the system pick a free port, which is read back after activation.
    b.Port = 0;
    if (with_handler) {
      server_.OnIdentQuery = [this](TIdContext& c, std::int32_t s, std::int32_t cl) {
        server_.SendUserIdReply(c, s, cl, "UNIX", "tolvanix");
      };
    }
    server_.SetActive(true);
    port_ = server_.Bindings[0].Port;
  }
  std::unique_ptr<LoopbackClient> Connect() {
    auto c = std::make_unique<LoopbackClient>("127.0.0.1", port_);
    // A failed connection is reported but not fatal, so the test goes on to fail at its first
    // Send.
    EXPECT_TRUE(c->Connected());
    return c;
  }

  TIdIdentServer server_;
  int port_ = 0;
};

TEST_F(IdentServerTest, AnswersTheQueryFormsByteForByte) {
  Start();
  const struct {
    const char* query;
    const char* reply;
  } cases[] = {
      {"6193, 23\r\n", "6193, 23 : USERID : UNIX : tolvanix\r\n"},
      {"6193,23\n", "6193, 23 : USERID : UNIX : tolvanix\r\n"},
      {"  6193 , 23 \r\n", "6193, 23 : USERID : UNIX : tolvanix\r\n"},
      {"+06193, 0023\r\n", "6193, 23 : USERID : UNIX : tolvanix\r\n"},
      {"$10, 0x20\r\n", "16, 32 : USERID : UNIX : tolvanix\r\n"},
      {"-5, 65536\r\n", "-5, 65536 : USERID : UNIX : tolvanix\r\n"},
  };
  auto client = Connect();  // one connection serves every query in turn
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_TRUE(client->Send(c.query));
    EXPECT_EQ(client->ReadLine(), c.reply);
  }
}

TEST_F(IdentServerTest, BadLinesEndTheConnectionWithoutAReply) {
  Start();
  // A single number, three numbers, an empty line and a CR inside the line each close the
  // connection with no reply.
  for (const char* query : {"6193\r\n", "6193, 23, 5\r\n", "\r\n", "61\r93, 23\r\n"}) {
    SCOPED_TRACE(query);
    auto client = Connect();
    ASSERT_TRUE(client->Send(query));
    EXPECT_EQ(client->ReadUntilClosed(), "");
  }
}

TEST_F(IdentServerTest, AnswersSeveralQueriesOfOnePacketInOrder) {
  Start();
  auto client = Connect();
  // Three queries arrive in one send, and each gets its own reply in the order sent.
  ASSERT_TRUE(client->Send("6193, 23\r\n1, 2\r\n6193, 23\r\n"));
  EXPECT_EQ(client->ReadLine(), "6193, 23 : USERID : UNIX : tolvanix\r\n");
  EXPECT_EQ(client->ReadLine(), "1, 2 : USERID : UNIX : tolvanix\r\n");
  EXPECT_EQ(client->ReadLine(), "6193, 23 : USERID : UNIX : tolvanix\r\n");
}

TEST_F(IdentServerTest, LineLimitIs16384BytesBeforeTheLf) {
  Start();
  // "1," then blanks then "2" and CR: exactly 16384 bytes before the LF.
  std::string at_limit = "1," + std::string(16384 - 4, ' ') + "2\r";
  // "1," is 2 bytes, plus 16380 blanks, "2" and CR, making 16384.
  ASSERT_EQ(at_limit.size(), 16384u);
  auto client = Connect();
  ASSERT_TRUE(client->Send(at_limit + "\n"));
  EXPECT_EQ(client->ReadLine(), "1, 2 : USERID : UNIX : tolvanix\r\n");

  auto over = Connect();
  // One extra leading blank makes 16385 bytes before the LF, which closes the connection
  // unanswered.
  ASSERT_TRUE(over->Send(" " + at_limit + "\n"));
  EXPECT_EQ(over->ReadUntilClosed(), "");

  auto no_lf = Connect();
  // 20000 bytes with no LF also pass the limit and close the connection.
  ASSERT_TRUE(no_lf->Send(std::string(20000, ' ')));
  EXPECT_EQ(no_lf->ReadUntilClosed(), "");
}

TEST_F(IdentServerTest, SilentClientIsClosedAfterTheTimeOutWithoutBytes) {
  // Set before Start, with a value the check below treats as milliseconds.
  server_.QueryTimeOut = 300;
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->Send("1, 2\r\n"));
  EXPECT_TRUE(client->ReadLine());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client->ReadUntilClosed(5000), "");
  // The period starts again after the answered query.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
}

TEST_F(IdentServerTest, PartialLineThenHalfCloseGetsNoReply) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(client->Send("6193, 23"));
  client->ShutdownSend();
  // Bytes without an LF before the client's half-close are never answered.
  EXPECT_EQ(client->ReadUntilClosed(), "");
}

TEST_F(IdentServerTest, WithoutHandlerSendsOneErrorLineAndCloses) {
  Start(/*with_handler=*/false);
  auto client = Connect();
  ASSERT_TRUE(client->Send("6193, 23\r\n6193, 23\r\n"));
  // Only one error line comes back, even though two queries were sent.
  EXPECT_EQ(client->ReadUntilClosed(), "6193, 23 : ERROR : UNKNOWN-ERROR\r\n");
}

TEST_F(IdentServerTest, ReplyOperationsFormatCharsetAndErrorKinds) {
  server_.OnIdentQuery = [this](TIdContext& c, std::int32_t s, std::int32_t cl) {
    server_.SendUserIdReply(c, s, cl, "UNIX", "tolvanix", "US-ASCII");
    for (auto k : {IdentErrorKind::InvalidPort, IdentErrorKind::NoUser,
                   IdentErrorKind::HiddenUser, IdentErrorKind::UnknownError})
      server_.SendErrorReply(c, s, cl, k);
  };
  // The custom handler set above stays in place because Start is told not to install its own.
  Start(/*with_handler=*/false);
  auto client = Connect();
  ASSERT_TRUE(client->Send("6193, 23\r\n"));
  // A charset argument is appended to the system name after a comma.
  EXPECT_EQ(client->ReadLine(), "6193, 23 : USERID : UNIX,US-ASCII : tolvanix\r\n");
  EXPECT_EQ(client->ReadLine(), "6193, 23 : ERROR : INVALID-PORT\r\n");
  EXPECT_EQ(client->ReadLine(), "6193, 23 : ERROR : NO-USER\r\n");
  EXPECT_EQ(client->ReadLine(), "6193, 23 : ERROR : HIDDEN-USER\r\n");
  EXPECT_EQ(client->ReadLine(), "6193, 23 : ERROR : UNKNOWN-ERROR\r\n");
}

TEST_F(IdentServerTest, FailingHandlerEndsOnlyItsConnection) {
  server_.OnIdentQuery = [this](TIdContext& c, std::int32_t s, std::int32_t cl) {
    server_.SendUserIdReply(c, s, cl, "UNIX", "first");
    // The exception comes after the reply, so the reply still arrives before the close.
    if (s == 1) throw Exception("handler failed");
  };
  Start(/*with_handler=*/false);
  auto failing = Connect();
  auto other = Connect();
  ASSERT_TRUE(failing->Send("1, 2\r\n"));
  EXPECT_EQ(failing->ReadUntilClosed(), "1, 2 : USERID : UNIX : first\r\n");
  ASSERT_TRUE(other->Send("3, 4\r\n"));
  // The other connection is still answered after the failing one closed.
  EXPECT_EQ(other->ReadLine(), "3, 4 : USERID : UNIX : first\r\n");
}

TEST_F(IdentServerTest, SlowClientsDoNotDelayOthers) {
  Start();
  auto silent = Connect();
  auto byte_at_a_time = Connect();
  ASSERT_TRUE(byte_at_a_time->Send("6"));
  auto quick = Connect();
  ASSERT_TRUE(quick->Send("1, 2\r\n"));
  // The quick client is answered within 1000 while one client is silent and another has sent only
  // one byte.
  EXPECT_EQ(quick->ReadLine(1000), "1, 2 : USERID : UNIX : tolvanix\r\n");
  // The byte-at-a-time client's line is completed one byte per send, and it is answered in full.
  for (char c : std::string("193, 23\r\n")) ASSERT_TRUE(byte_at_a_time->Send(std::string(1, c)));
  EXPECT_EQ(byte_at_a_time->ReadLine(), "6193, 23 : USERID : UNIX : tolvanix\r\n");
}

}  // namespace
}  // namespace tolvanix
