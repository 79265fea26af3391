// The About window: the licence text and the update check against an HTTP server of the test's
// own on loopback. Also the error box's full-stop rule and the handover queue's end.
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>

#include "desktop/update_check.h"
#include "desktop/window_queue.h"
#include "desktop_fixture.h"

namespace tolvanix::desktop::test {
namespace {

// Answers each request with the raw response kept for its path; a path without one is never
// answered. Keeps every request's head.
class TinyHttpServer {
 public:
  // The server listens on a port the system picks (0), and each accepted socket gets its own
  // readyRead handler. Bytes pile up per socket in heads_ until a whole HTTP head has arrived,
  // because one request may come in several reads.
  TinyHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          QByteArray& head = heads_[socket];
          head += socket->readAll();
          // Until the blank line (CR LF CR LF) that ends the head arrives, nothing is recorded and
          // the bytes wait in heads_ for the next read.
          if (!head.contains("\r\n\r\n")) return;
          requests << head;
          // The path is the second space-separated word of the request line, e.g. "GET
          // /integrated/news HTTP/1.1" gives "/integrated/news". value(1) gives an empty array
          // instead of failing when the head has no space.
          const QByteArray path = head.split(' ').value(1);
          // Clearing the collected head lets a further request on the same connection be gathered
          // from scratch.
          head.clear();
          const auto answer = responses.find(path.toStdString());
          if (answer == responses.end()) return;  // never answers
          // Every prepared response says Connection: close, so closing after the write matches
          // what the client was told.
          socket->write(answer->second);
          socket->disconnectFromHost();
        });
      }
    });
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

  // Builds a complete 200 response. extra must be whole header lines, each ending in CR LF,
  // because it goes straight before the blank line. For example, Ok("2.1") declares Content-Length
  // 3.
  static QByteArray Ok(const QByteArray& body, const QByteArray& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }
  // Builds a response with no body for a status line such as "404 Not Found". extra follows the
  // same CR LF rule as in Ok.
  static QByteArray Status(const QByteArray& line, const QByteArray& extra = {}) {
    return "HTTP/1.1 " + line + "\r\nContent-Length: 0\r\nConnection: close\r\n" + extra + "\r\n";
  }

  // Maps a request path to the raw bytes sent back. Tests replace the whole map before each check.
  std::map<std::string, QByteArray> responses;
  // Holds every complete request head, in arrival order.
  QList<QByteArray> requests;

 private:
  QTcpServer server_;
  // Keeps partial heads apart per socket, so connections that interleave do not mix their bytes.
  std::map<QTcpSocket*, QByteArray> heads_;
};

class AboutTest : public DesktopFixture {
 protected:
  TForm4& About() { return Program().Form4(); }
  // Clicks "Check" and waits until the check has ended.
  void Check() {
    About().Label9Click();
    // Label9Click only starts the check. Its end shows as Checking turning false while WaitFor
    // keeps the event loop running, and it is bounded at 10 s.
    ASSERT_TRUE(WaitFor([&] { return !About().Checking(); }, 10000));
  }
  TinyHttpServer http_;
};

TEST_F(AboutTest, TheLicenceIsReadAtEveryShowAndAMissingOneIsReported) {
  // On the first show there is no license.txt in the program directory. The memo holds a
  // placeholder, one error box names the full path, and the window opens anyway.
  Start();
  About().show();
  EXPECT_EQ(About().Memo1->toPlainText(), "<license.txt>");
  EXPECT_EQ(error_boxes_,
            QStringList({"Cannot open file \"" + QString::fromStdString(Dir()) +
                         "license.txt\". No such file or directory."}));
  EXPECT_TRUE(About().isVisible());  // opened all the same
  About().hide();

  // The file mixes CR LF, a lone CR and a lone LF, and has no final line end. The memo shows each
  // as one line break, which proves the file is read again on this second show.
  WriteFileText(Dir() + "license.txt", "MIT License\r\n\r\nline three\rline four\nlast");
  About().show();
  EXPECT_EQ(About().Memo1->toPlainText(), "MIT License\n\nline three\nline four\nlast");
  // Still one box: the second show adds none.
  EXPECT_EQ(error_boxes_.size(), 1);
  EXPECT_EQ(About().windowTitle(), "Tolvanix - About");
  EXPECT_EQ(About().size(), QSize(384, 310));
  EXPECT_TRUE(About().Memo1->isReadOnly());
  EXPECT_EQ(About().Label1->text(), "Tolvanix 2.0");
  EXPECT_EQ(About().Label1->font().pointSize(), 14);
}

// Describes one update-check scenario: the answers the server holds, the boxes expected, Label8's
// text after the check, and how many requests reached the server.
struct CheckCase {
  const char* name;
  std::map<std::string, QByteArray> responses;
  QStringList plain_boxes;
  QStringList error_boxes;
  QString label;  // Label8 afterwards
  int requests;
};

TEST_F(AboutTest, TheUpdateCheckShowsNewsAndTheLatestVersion) {
  using S = TinyHttpServer;
  // News is asked first, then latest. A failing news request ends the check before latest, hence
  // one request in the 404 and 302 cases. A redirect is reported as an error, not followed. Label8
  // keeps "unchanged" when news fails but reads "Please wait..." when only latest fails. Empty
  // news shows no box, but news made of one line break does.
  const CheckCase cases[] = {
      {"both bodies",
       {{"/integrated/news", S::Ok("New release!")}, {"/integrated/latest.tolvanix", S::Ok("2.1")}},
       {"Message from Vantrell: New release!"}, {}, "2.1", 2},
      {"empty news", {{"/integrated/news", S::Ok("")}, {"/integrated/latest.tolvanix", S::Ok("2.0")}},
       {}, {}, "2.0", 2},
      {"news of one line break", {{"/integrated/news", S::Ok("\n")}, {"/integrated/latest.tolvanix", S::Ok("")}},
       {"Message from Vantrell: \n"}, {}, "", 2},
      {"news not found", {{"/integrated/news", S::Status("404 Not Found")}},
       {}, {"HTTP/1.1 404 Not Found."}, "unchanged", 1},
      {"news redirected",
       {{"/integrated/news", S::Status("302 Found", "Location: /integrated/elsewhere\r\n")},
        {"/integrated/elsewhere", S::Ok("followed")}},
       {}, {"HTTP/1.1 302 Found."}, "unchanged", 1},
      {"latest fails", {{"/integrated/news", S::Ok("")}, {"/integrated/latest.tolvanix", S::Status("500 Internal Server Error")}},
       {}, {"HTTP/1.1 500 Internal Server Error."}, "Please wait...", 2},
  };
  Start();
  About().IdHTTP1->SetBaseUrl(http_.Url());
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the answers, the recorded requests, both box lists and Label8. That way the
    // expectations count only this check, and "unchanged" marks a label the check left alone.
    http_.responses = c.responses;
    http_.requests.clear();
    plain_boxes_.clear();
    error_boxes_.clear();
    About().Label8->setText("unchanged");
    Check();
    EXPECT_EQ(plain_boxes_, c.plain_boxes);
    EXPECT_EQ(error_boxes_, c.error_boxes);
    EXPECT_EQ(About().Label8->text(), c.label);
    EXPECT_EQ(http_.requests.size(), c.requests);
  }
}

TEST_F(AboutTest, RequestsCarryTheClientsHeadersAndItsCookies) {
  http_.responses = {{"/integrated/news", TinyHttpServer::Ok("", "Set-Cookie: visit=1; Path=/\r\n")},
                     {"/integrated/latest.tolvanix", TinyHttpServer::Ok("2.0")}};
  Start();
  // Even with a trailing slash in the base URL, the request line still carries "/integrated/news",
  // with no doubled slash.
  About().IdHTTP1->SetBaseUrl(http_.Url() + "/");
  Check();
  ASSERT_EQ(http_.requests.size(), 2);
  const QByteArray& first = http_.requests[0];
  EXPECT_TRUE(first.startsWith("GET /integrated/news HTTP/1.1\r\n")) << first.toStdString();
  EXPECT_TRUE(first.contains("\r\nAccept: text/html, */*\r\n")) << first.toStdString();
  EXPECT_TRUE(first.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
  EXPECT_TRUE(http_.requests[1].startsWith("GET /integrated/latest.tolvanix HTTP/1.1\r\n"));
  // The cookie set by the news reply must come back on the latest request.
  EXPECT_TRUE(http_.requests[1].contains("\r\nCookie: visit=1\r\n")) << http_.requests[1].toStdString();
}

TEST_F(AboutTest, AServerThatNeverAnswersTimesOutWhileTheWindowGoesOn) {
  // With no responses every request goes unanswered, so only the client's own read timeout can end
  // the check.
  http_.responses = {};  // accepts, reads, never answers
  Start();
  About().IdHTTP1->SetBaseUrl(http_.Url());
  About().IdHTTP1->SetTimeoutMs(300);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  // The 20 ms ticker counts event-loop rounds during the check. About fifteen fit in the 300 ms
  // timeout, and more than three shows the wait did not block the window thread.
  ticker.start(20);
  About().Label9Click();
  // Checking is already true right after the click, so the click returns before any answer.
  EXPECT_TRUE(About().Checking());
  ASSERT_TRUE(WaitFor([&] { return !About().Checking(); }, 10000));
  EXPECT_GT(ticks, 3);  // the event loop kept running during the wait
  EXPECT_EQ(error_boxes_, QStringList({"Read timed out."}));
  EXPECT_EQ(About().Label8->text(), "");
}

TEST_F(AboutTest, NoServerAtTheAddressIsReported) {
  Start();
  // A port that was just listening and is now closed has nobody behind it, so the connection is
  // refused. The text is matched without regard to case.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const quint16 port = closed.serverPort();
  closed.close();
  About().IdHTTP1->SetBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
  Check();
  ASSERT_EQ(error_boxes_.size(), 1);
  EXPECT_TRUE(error_boxes_[0].contains("refused", Qt::CaseInsensitive)) << error_boxes_[0].toStdString();
}

TEST(UpdateAddressTest, TheEnvironmentNamesTheServer) {
  // DefaultBaseUrl reads TOLVANIX_UPDATE_URL on each call. Without it, the default host sits under
  // the reserved .invalid name, which never resolves.
  qputenv("TOLVANIX_UPDATE_URL", "http://127.0.0.1:9");
  EXPECT_EQ(UpdateHttpClient::DefaultBaseUrl(), "http://127.0.0.1:9");
  qunsetenv("TOLVANIX_UPDATE_URL");
  EXPECT_TRUE(UpdateHttpClient::DefaultBaseUrl().contains(".invalid"));
}

// A full stop is appended only when the last byte sorts after '.'. So "9" and "/" get one, while
// "!", ")" and "-" sort before '.' and get none. A text already ending in '.' is kept, and an
// empty text stays empty.
TEST(ErrorBoxTextTest, AFullStopFollowsAMessageEndingAfterTheFullStopInByteOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Stream write error", "Stream write error."},
      {"Done.", "Done."},
      {"Wow!", "Wow!"},
      {"List index out of bounds (0)", "List index out of bounds (0)"},
      {"a-", "a-"},
      {"path/", "path/."},
      {"9", "9."},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(ErrorBoxText(message), text) << message;
}

// After Detach, nothing reaches the apply callback. This holds for items pushed before it ("a" and
// the count) and after it ("b"), both while Settle runs the loop for 20 ms and through an explicit
// Drain.
TEST(WindowQueueTest, NothingIsAppliedAfterDetach) {
  QObject target;
  int applied = 0;
  WindowQueue queue(&target, [&](std::vector<WindowQueue::Item>& items) {
    applied += static_cast<int>(items.size());
  });
  queue.PushLine("a");
  queue.PushCount();
  queue.Detach();
  queue.PushLine("b");
  Settle(20);
  queue.Drain();
  EXPECT_EQ(applied, 0);
}

}  // namespace
}  // namespace tolvanix::desktop::test
