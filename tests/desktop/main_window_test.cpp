// The main window against a real server on a free loopback port: start-up, switching, the log
// and its order, the counters, the connection limit, the uptime and the time stamps.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

#include "desktop_fixture.h"
#include "platform/clock.h"
#include "support/loopback_client.h"

namespace tolvanix::desktop::test {
namespace {

using tolvanix::test::FreeLoopbackPort;
using tolvanix::test::LoopbackClient;

// A loopback client whose own address is chosen (127.0.0.x), so that the server's log tells
// the connections apart.
class ClientFrom {
 public:
  // Binding a chosen 127.0.0.x source address before connecting gives each client its own peer
  // address in the log. If bind or connect fails, the socket is closed and Connected reports
  // false.
  ClientFrom(const char* source, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      close(fd_);
      fd_ = -1;
    }
    // The 5 s receive timeout bounds Ask, so a server that never replies makes recv fail and Ask
    // return what it has read so far.
    timeval tv{5, 0};
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~ClientFrom() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  // Sends one query and reads its reply line (up to LF), at most 5 s.
  std::string Ask(const std::string& query) {
    // MSG_NOSIGNAL turns a send to a closed peer into a failed call instead of SIGPIPE. The
    // failure then shows only as a short reply.
    send(fd_, query.data(), query.size(), MSG_NOSIGNAL);
    std::string reply;
    char c;
    // Reads byte by byte so nothing past the LF is consumed. It stops at LF, at 256 bytes, at
    // close or at the timeout, so the reply can be partial.
    while (reply.size() < 256 && recv(fd_, &c, 1, 0) == 1) {
      reply += c;
      if (c == '\n') break;
    }
    return reply;
  }

 private:
  int fd_ = -1;
};

// A socket listening on a free loopback port, as another program would.
struct PortHolder {
  // Binds port 0 on loopback, listens with a backlog of 1 and reads the chosen port back with
  // getsockname. The port stays taken until the holder is destroyed.
  PortHolder() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~PortHolder() { close(fd); }
  int fd;
  int port;
};

class MainWindowTest : public DesktopFixture {
 protected:
  // Settings for a server on 127.0.0.1 and a free port.
  void WriteServerIni(const std::string& more = "") {
    // Takes a fresh free port on each call and keeps it in port_, so tests can build the expected
    // "Listening on" endpoint.
    port_ = FreeLoopbackPort();
    WriteIni("IP=127.0.0.1\r\nPort=" + std::to_string(port_) + "\r\n" + more);
  }
  // trigger acts like a menu click: for a checkable item, Qt flips the check mark and emits
  // triggered.
  void SwitchWith(QAction* item) { item->trigger(); }
  int port_ = 0;
};

TEST_F(MainWindowTest, StartsOfflineWithEmptyLogAndInitialPanels) {
  // With no settings file, the window starts offline and alone, with zeroed panels, no tray icon
  // and no error box.
  Start();
  TForm1& main = Main();
  EXPECT_EQ(main.windowTitle(), "Tolvanix - Offline");
  EXPECT_TRUE(main.isVisible());
  EXPECT_FALSE(Options().isVisible());
  EXPECT_FALSE(Program().Form3().isVisible());
  EXPECT_FALSE(Program().Form4().isVisible());
  EXPECT_EQ(main.size(), QSize(468, 234));
  EXPECT_TRUE(LogLines().isEmpty());
  EXPECT_EQ(main.Panels[0]->text(), "Total Replies: 0");
  EXPECT_EQ(main.Panels[1]->text(), "Replies, session: 0");
  EXPECT_EQ(main.Panels[2]->text(), "Uptime: 0days, 0hrs and 0mins");
  EXPECT_FALSE(main.Active1->isChecked());
  EXPECT_FALSE(main.Active2->isChecked());
  EXPECT_FALSE(main.CoolTrayIcon1->isVisible());
  EXPECT_EQ(main.CoolTrayIcon1->toolTip(), "Tolvanix");
  EXPECT_FALSE(main.IdIdentServer1.Active());
  EXPECT_TRUE(error_boxes_.isEmpty());
  // The binding as the window makes it when no settings say otherwise: the port range 113.
  const TIdSocketHandle& binding = main.IdIdentServer1.Bindings[0];
  EXPECT_EQ(main.IdIdentServer1.Bindings.Count(), 1);
  EXPECT_EQ(binding.Port, 113);  // "Port" absent: 113
  EXPECT_EQ(binding.ClientPortMin, 113);
  EXPECT_EQ(binding.ClientPortMax, 113);
  EXPECT_EQ(main.IdIdentServer1.MaxConnections, 5);
  EXPECT_EQ(main.IdIdentServer1.DefaultPort, 0);
}

TEST_F(MainWindowTest, MenusHoldEveryItemWithItsKindAndShortcut) {
  Start();
  TForm1& main = Main();
  struct Row {
    QAction* action;
    const char* text;
    bool checkable;
    QKeySequence shortcut;
  };
  // Each row gives an item's text, whether it toggles, and its shortcut. Only items of the main
  // menu bar carry shortcuts.
  const Row rows[] = {
      {main.Exit1, "Exit", false, QKeySequence(Qt::ALT | Qt::Key_X)},
      {main.Active1, "Active", true, QKeySequence(Qt::ALT | Qt::Key_A)},
      {main.Options1, "Options...", false, QKeySequence(Qt::ALT | Qt::Key_O)},
      {main.About1, "About...", false, QKeySequence(Qt::Key_F1)},
      {main.Documentation1, "Documentation...", false, QKeySequence()},
      {main.Active2, "Active", true, QKeySequence()},
      {main.Options2, "Options...", false, QKeySequence()},
      {main.Exit2, "Exit", false, QKeySequence()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.action->text(), row.text);
    EXPECT_EQ(row.action->isCheckable(), row.checkable);
    EXPECT_EQ(row.action->shortcut(), row.shortcut);
  }
  QStringList menus;
  for (QAction* a : main.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"File", "Control", "Help"}));
  QStringList tray;
  // Separators are listed as "-", so the order of items and dividers is checked in one comparison.
  for (QAction* a : main.PopupMenu1->actions()) tray << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(tray, QStringList({"Active", "-", "Options...", "-", "Exit"}));
  QStringList control;
  for (QAction* a : main.MainMenuControl->actions()) control << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(control, QStringList({"Active", "-", "Options..."}));
  EXPECT_EQ(main.CoolTrayIcon1->contextMenu(), main.PopupMenu1);
}

TEST_F(MainWindowTest, SwitchingOnAndOffFromEitherItem) {
  WriteServerIni();
  Start();
  TForm1& main = Main();
  const QString endpoint = QStringLiteral("127.0.0.1:%1.").arg(port_);

  // Active1 and Active2 switch the same server: either one sets both marks, the title and the
  // uptime timer Timer2.
  SwitchWith(main.Active1);
  EXPECT_TRUE(main.IdIdentServer1.Active());
  EXPECT_EQ(main.windowTitle(), "Tolvanix - Online");
  EXPECT_TRUE(main.Active1->isChecked());
  EXPECT_TRUE(main.Active2->isChecked());
  EXPECT_TRUE(main.Timer2->isActive());
  EXPECT_EQ(LogMessages(), QStringList({"> Listening on " + endpoint}));

  SwitchWith(main.Active2);
  EXPECT_FALSE(main.IdIdentServer1.Active());
  EXPECT_EQ(main.windowTitle(), "Tolvanix - Offline");
  EXPECT_FALSE(main.Active1->isChecked());
  EXPECT_FALSE(main.Active2->isChecked());
  EXPECT_FALSE(main.Timer2->isActive());
  EXPECT_EQ(LogMessages(),
            QStringList({"> Listening on " + endpoint, "> Stopped listening on " + endpoint}));

  // On again: a new line, and the server answers.
  SwitchWith(main.Active2);
  EXPECT_EQ(LogMessages().last(), "> Listening on " + endpoint);
  LoopbackClient client("127.0.0.1", port_);
  ASSERT_TRUE(client.Send("6193, 23\r\n"));
  // The reply echoes the query's two numbers as sent, followed by the fixed fields.
  EXPECT_EQ(client.ReadLine().value_or(""), "6193, 23 : USERID : WINDOWS : TOLVANIX\r\n");
  EXPECT_TRUE(error_boxes_.isEmpty());
}

TEST_F(MainWindowTest, AnEmptyAddressShowsTheAnyAddressTheSocketGot) {
  port_ = FreeLoopbackPort();
  // No IP key is written, so the log shows the address the socket actually bound to, 0.0.0.0.
  WriteIni("Port=" + std::to_string(port_) + "\r\n");
  Start();
  SwitchWith(Main().Active1);
  EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("> Listening on 0.0.0.0:%1.").arg(port_)}));
}

TEST_F(MainWindowTest, FiveSimultaneousQueriesAreCountedAndLoggedInsideTheirConnections) {
  // Ident Reply Count=7 starts the total at 7, so five replies bring it to 12, while the session
  // count starts at 0 and reaches 5.
  WriteServerIni("Ident Reply Count=7\r\n");
  Start();
  SwitchWith(Main().Active1);
  {
    // Five distinct source addresses let each connection's lines be found by peer. Five equals
    // MaxConnections, so all are admitted.
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    std::vector<std::unique_ptr<ClientFrom>> clients;
    for (const char* source : sources) {
      clients.push_back(std::make_unique<ClientFrom>(source, port_));
      ASSERT_TRUE(clients.back()->Connected());
    }
    std::vector<std::thread> askers;
    std::vector<std::string> replies(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
      // Each thread asks on its own client at the same moment, so the server handles the five
      // queries concurrently.
      askers.emplace_back([&, i] { replies[i] = clients[i]->Ask("113, 6000\r\n"); });
    }
    for (std::thread& t : askers) t.join();
    for (const std::string& reply : replies) {
      EXPECT_EQ(reply, "113, 6000 : USERID : WINDOWS : TOLVANIX\r\n");
    }
  }
  // The server threads hand lines over after the replies have gone out. The test therefore waits
  // for all five disconnection lines before reading the counters.
  ASSERT_TRUE(WaitFor([&] { return LogMessages().filter("Client disconnected").size() == 5; }));
  EXPECT_EQ(Main().TotalReplies(), 12);
  EXPECT_EQ(Main().SessionReplies(), 5);
  EXPECT_EQ(Main().Panels[0]->text(), "Total Replies: 12");
  EXPECT_EQ(Main().Panels[1]->text(), "Replies, session: 5");

  const QStringList log = LogMessages();
  // Different connections may interleave in the log, but for each peer the order connected, query,
  // disconnected must hold.
  for (int i = 2; i <= 6; ++i) {
    const QString peer = QStringLiteral("127.0.0.%1").arg(i);
    SCOPED_TRACE(peer.toStdString());
    const auto connected = log.indexOf("> Client connected: " + peer);
    const auto query = log.indexOf("> Ident query by " + peer + ": TOLVANIX");
    const auto disconnected = log.indexOf("> Client disconnected: " + peer);
    ASSERT_GE(connected, 0);
    EXPECT_LT(connected, query);
    EXPECT_LT(query, disconnected);
  }
}

// With MaxConnections at 5, the system accepts a sixth client, but the server closes it without a
// byte and without a log line.
TEST_F(MainWindowTest, ASixthConnectionIsRefusedWhileFiveAreLive) {
  WriteServerIni();
  Start();
  SwitchWith(Main().Active1);
  std::vector<std::unique_ptr<LoopbackClient>> five;
  for (int i = 0; i < 5; ++i) {
    five.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port_));
    ASSERT_TRUE(five.back()->Connected());
  }
  ASSERT_TRUE(WaitFor([&] { return LogMessages().filter("Client connected").size() == 5; }));
  LoopbackClient sixth("127.0.0.1", port_);
  // Closed by the server without a byte.
  EXPECT_EQ(sixth.ReadUntilClosed(5000).value_or("open"), "");
  // The pause gives a stray connection line time to appear before the count is checked again.
  Settle(100);
  EXPECT_EQ(LogMessages().filter("Client connected").size(), 5);
  // The five still answer.
  ASSERT_TRUE(five[0]->Send("1, 2\r\n"));
  EXPECT_EQ(five[0]->ReadLine().value_or(""), "1, 2 : USERID : WINDOWS : TOLVANIX\r\n");
}

TEST_F(MainWindowTest, SwitchingOffWithOpenConnectionsReturnsAndKeepsTheirLines) {
  WriteServerIni();
  Start();
  SwitchWith(Main().Active1);
  std::vector<std::unique_ptr<LoopbackClient>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<LoopbackClient>("127.0.0.1", port_));
    ASSERT_TRUE(open.back()->Connected());
  }
  ASSERT_TRUE(WaitFor([&] { return LogMessages().filter("Client connected").size() == 3; }));

  SwitchWith(Main().Active1);  // waits for the three workers on this thread
  EXPECT_FALSE(Main().IdIdentServer1.Active());
  // Each client sees its connection end within 5 s once the server is off.
  for (auto& client : open) EXPECT_TRUE(client->ReadUntilClosed(5000).has_value());
  const QStringList log = LogMessages();
  // The eight lines are one listening line, three connected, three disconnected and one
  // stopped-listening line.
  ASSERT_EQ(log.size(), 8);
  EXPECT_EQ(log.filter("Client disconnected").size(), 3);
  // Every disconnection was handed over before the line that closes the switch-off.
  EXPECT_TRUE(log.last().startsWith("> Stopped listening on 127.0.0.1:"));
}

TEST_F(MainWindowTest, QuittingWithLiveConnectionsReturns) {
  WriteServerIni();
  Start();
  SwitchWith(Main().Active1);
  LoopbackClient a("127.0.0.1", port_), b("127.0.0.1", port_);
  ASSERT_TRUE(WaitFor([&] { return LogMessages().filter("Client connected").size() == 2; }));
  Stop();  // the windows go; the server's last lines are dropped
  // Destroying the program with two live connections must still end, and both clients must see
  // their sockets closed.
  EXPECT_TRUE(a.ReadUntilClosed(5000).has_value());
  EXPECT_TRUE(b.ReadUntilClosed(5000).has_value());
  Settle(50);  // any drain still queued for the gone window does nothing
}

TEST_F(MainWindowTest, ABindFailureShowsTheErrorAndLeavesTheServerOff) {
  PortHolder holder;  // another program listens on the port
  WriteIni("IP=127.0.0.1\r\nPort=" + std::to_string(holder.port) + "\r\n");
  Start();

  // The port is held by another listener, so switching on fails. The result is one error box, no
  // log line, an offline title and no uptime timer. Both marks end up unchecked even though
  // trigger had just checked Active1.
  SwitchWith(Main().Active1);
  EXPECT_EQ(error_boxes_, QStringList({"Could not bind socket. Address and port are already in use."}));
  EXPECT_FALSE(Main().IdIdentServer1.Active());
  EXPECT_EQ(Main().windowTitle(), "Tolvanix - Offline");
  EXPECT_TRUE(LogLines().isEmpty());
  EXPECT_FALSE(Main().Timer2->isActive());
  // The marks show the server as it is.
  EXPECT_FALSE(Main().Active1->isChecked());
  EXPECT_FALSE(Main().Active2->isChecked());
}

TEST_F(MainWindowTest, SwitchOnAtStartThatFailsSkipsMinimizeOnStart) {
  PortHolder holder;
  WriteIni("IP=127.0.0.1\r\nPort=" + std::to_string(holder.port) +
           "\r\nOnline on start=1\r\nMinimize on start=1\r\n");
  Start();
  EXPECT_EQ(error_boxes_, QStringList({"Could not bind socket. Address and port are already in use."}));
  EXPECT_EQ(Main().windowTitle(), "Tolvanix - Offline");
  EXPECT_TRUE(LogLines().isEmpty());
  // When switching on at start fails, Timer1 is not running, so the window is never minimized.
  EXPECT_FALSE(Main().Timer1->isActive());
  Settle(50);
  EXPECT_FALSE(Main().isMinimized());
}

TEST_F(MainWindowTest, SwitchOnAtStartLogsExactlyOneListeningLine) {
  WriteServerIni("Online on start=1\r\n");
  Start();
  EXPECT_TRUE(Main().IdIdentServer1.Active());
  EXPECT_TRUE(Main().Active1->isChecked());
  EXPECT_TRUE(Main().Active2->isChecked());
  // Online on start switches on during Start, and exactly one listening line results.
  EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("> Listening on 127.0.0.1:%1.").arg(port_)}));
}

TEST_F(MainWindowTest, MinimizeOnStartHidesToTheTrayOnlyWithTheTrayFlag) {
  // Each round writes its own settings, starts a fresh program and stops it. The tray is forced
  // available, so the result does not depend on the session offering one.
  for (const bool to_tray : {true, false}) {
    SCOPED_TRACE(to_tray ? "to tray" : "to task bar");
    WriteIni(std::string("Minimize on start=1\r\nMinimize to tray=") + (to_tray ? "1" : "0") +
             "\r\n");
    Start([](DesktopProgram& p) { p.Form1().SetTrayAvailable(true); });
    ASSERT_TRUE(WaitFor([&] { return !Main().Timer1->isActive(); }));
    Settle(50);
    // To the tray, the window is hidden and the icon shown. To the task bar, the window stays
    // visible and minimized, with no icon.
    EXPECT_TRUE(Main().isMinimized() || !Main().isVisible());
    EXPECT_EQ(Main().isVisible(), !to_tray);
    EXPECT_EQ(Main().CoolTrayIcon1->isVisible(), to_tray);
    if (to_tray) {
      // A click on the icon brings the window back to normal and hides the icon again.
      Main().CoolTrayIcon1Click();
      Settle(20);
      EXPECT_TRUE(Main().isVisible());
      EXPECT_FALSE(Main().isMinimized());
      EXPECT_FALSE(Main().CoolTrayIcon1->isVisible());
    }
    Stop();
  }
}

TEST_F(MainWindowTest, ClosingSavesAndEndsExitEndsWithoutSaving) {
  Start();
  // Exit from the tray quits without writing the settings file. Closing the window writes it and
  // then quits. Each path adds one to quits_.
  Main().Exit2->trigger();
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(IniPath())));
  Stop();

  Start();
  EXPECT_TRUE(Main().close());
  EXPECT_EQ(quits_, 2);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(IniPath())));
}

TEST_F(MainWindowTest, ClosingStaysOpenWhenTheSaveFails) {
  Start();
  // A directory where the settings file should be makes every write fail.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(IniPath())));
  // close returns false: the failed save cancels closing, quit is not called, and one error box
  // names the settings path.
  EXPECT_FALSE(Main().close());
  EXPECT_TRUE(Main().isVisible());
  EXPECT_EQ(quits_, 0);
  ASSERT_EQ(error_boxes_.size(), 1);
  EXPECT_TRUE(error_boxes_[0].startsWith("Unable to write to " + QString::fromStdString(IniPath())));
}

TEST_F(MainWindowTest, DocumentationOpensReadmeBesideTheProgram) {
  UrlCatcher catcher;
  // File URLs go to the catcher, so opening the readme is recorded instead of reaching the
  // desktop. The handler is removed after the second trigger.
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  Start();
  Main().Documentation1->trigger();  // no readme.rtf yet: nothing, and no message
  EXPECT_TRUE(catcher.urls.isEmpty());
  WriteFileText(Dir() + "readme.rtf", "{\\rtf1 x}");
  Main().Documentation1->trigger();
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_EQ(catcher.urls, QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(Dir() + "readme.rtf"))}));
  EXPECT_TRUE(error_boxes_.isEmpty());
}

TEST(UptimeTextTest, WholeDaysThenHoursAndMinutesOfTheRest) {
  using namespace std::chrono;
  struct Case {
    milliseconds elapsed;
    const char* text;
  };
  // Minutes are floored: 59 s gives 0 mins, and 23 h 59 min 59.999 s gives 23 hrs and 59 mins, not
  // a day. Days have no upper limit, e.g. 400.
  const Case cases[] = {
      {0ms, "0days, 0hrs and 0mins."},
      {59s, "0days, 0hrs and 0mins."},
      {60s, "0days, 0hrs and 1mins."},
      {days(1) + hours(2) + minutes(3) + seconds(59), "1days, 2hrs and 3mins."},
      {hours(23) + minutes(59) + 59999ms, "0days, 23hrs and 59mins."},
      {days(400) + minutes(5), "400days, 0hrs and 5mins."},
  };
  for (const Case& c : cases) EXPECT_EQ(UptimeText(c.elapsed), c.text) << c.elapsed.count();
}

TEST_F(MainWindowTest, TheUptimePanelShowsTheTimeSinceSwitchingOn) {
  WriteServerIni();
  const auto start = std::chrono::system_clock::now();
  SetClock(start);
  Start();
  SwitchWith(Main().Active1);
  // Timer2 ticks once a minute. Calling Timer2Timer right after SetClock avoids waiting: 26 h 7
  // min after switching on reads 1 day, 2 hrs and 7 mins.
  EXPECT_EQ(Main().Timer2->interval(), 60000);
  SetClock(start + std::chrono::seconds(30));
  Main().Timer2Timer();
  EXPECT_EQ(Main().Panels[2]->text(), "Uptime: 0days, 0hrs and 0mins.");
  SetClock(start + std::chrono::hours(26) + std::chrono::minutes(7));
  Main().Timer2Timer();
  EXPECT_EQ(Main().Panels[2]->text(), "Uptime: 1days, 2hrs and 7mins.");
  // Switching off keeps the text.
  SwitchWith(Main().Active1);
  EXPECT_EQ(Main().Panels[2]->text(), "Uptime: 1days, 2hrs and 7mins.");
}

TEST_F(MainWindowTest, ALineMadeAtMidnightCarriesTheDateAlone) {
  // This is local midnight plus 250 ms. tm_isdst = -1 lets mktime decide daylight saving. At
  // exactly midnight the stamp has no time part, while one second later it does.
  std::tm midnight{};
  midnight.tm_year = 2024 - 1900;
  midnight.tm_mon = 2;
  midnight.tm_mday = 9;
  midnight.tm_isdst = -1;
  const auto t = std::chrono::system_clock::from_time_t(std::mktime(&midnight)) +
                 std::chrono::milliseconds(250);
  SetClock(t);
  Start();
  // AddLogLine puts the test clock's date-time text directly before the message.
  Main().AddLogLine("> Client connected: 127.0.0.1");
  const std::string date = platform::DateTimeText(t);
  EXPECT_EQ(date.find(' '), std::string::npos);  // no time, no blank
  EXPECT_EQ(LogLines(), QStringList({QString::fromStdString(date + "> Client connected: 127.0.0.1")}));
  SetClock(t + std::chrono::seconds(1));
  Main().AddLogLine("> x");
  EXPECT_EQ(LogLines().last(),
            QString::fromStdString(platform::DateTimeText(t + std::chrono::seconds(1)) + "> x"));
  EXPECT_NE(LogLines().last().indexOf(' '), -1);
}

TEST_F(MainWindowTest, LinesFromManyThreadsArriveWholeAndInTheirThreadsOrder) {
  Start();
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Four threads log at once, and every even i also counts a reply. All lines must arrive
        // whole and in each thread's own order.
        Main().AddLogLine("> t" + std::to_string(t) + " " + std::to_string(i));
        if (i % 2 == 0) Main().CountReply();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(WaitFor([&] { return LogLines().size() == kThreads * kLines; }));
  int next[kThreads] = {};
  for (const QString& m : LogMessages()) {
    const QStringList parts = m.mid(3).split(' ');
    const int t = parts[0].toInt();
    EXPECT_EQ(parts[1].toInt(), next[t]++);
  }
  // Four threads times 500 lines, one reply per even i, gives 1000 session replies.
  EXPECT_EQ(Main().SessionReplies(), kThreads * kLines / 2);
}

}  // namespace
}  // namespace tolvanix::desktop::test
