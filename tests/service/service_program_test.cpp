// The service program end to end: a copy of the built executable in a temporary program
// directory with its own Tolvanix.ini, queried over loopback, its ServiceLog.log read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_client.h"

namespace tolvanix {
namespace {

using test::ChildProcess;
using test::FreeLoopbackPort;
using test::LoopbackClient;
using test::TempDir;
using test::WaitUntil;

// The texts of the log's lines, without their time stamps.
std::vector<std::string> LogTexts(const TempDir& dir) {
  std::vector<std::string> texts;
  auto log = dir.Read("ServiceLog.log");
  if (!log) return texts;
  std::size_t pos = 0;
  while (pos < log->size()) {
    auto end = log->find("\r\n", pos);
    // A last line without CR LF is taken as it stands; pos then passes the end and the loop stops.
    if (end == std::string::npos) end = log->size();
    std::string line = log->substr(pos, end - pos);
    auto sep = line.find(": ");
    // The first ": " ends the time stamp, so the ident query text keeps its own ": ".
    texts.push_back(sep == std::string::npos ? "<no time stamp> " + line : line.substr(sep + 2));
    pos = end + 2;
  }
  return texts;
}

// Adds only the section header, and each test supplies the keys.
std::string Ini(const std::string& body) { return "[Tolvanix]\r\n" + body; }

class ServiceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.CopyExecutable(TOLVANIX_SVC_PATH);
    // Each test gets its own copy of the executable in its own directory, and a port that is free
    // at this moment.
    port_ = FreeLoopbackPort();
  }
  std::string ListenKeys(int port) {
    return "IP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n";
  }
  // Starts the service and waits until it has logged its start.
  std::unique_ptr<ChildProcess> Start() {
    auto p = std::make_unique<ChildProcess>(program_, std::vector<std::string>{});
    EXPECT_TRUE(p->Started());
    bool started = WaitUntil([&] {
      auto texts = LogTexts(dir_);
      // Checks the last log text, not the first, so a restart in the same directory waits for its
      // own new start line; an exited process never counts as started.
      return !p->Wait(0).has_value() && !texts.empty() && texts.back() == "Service started";
    });
    // The child's stderr is printed to show why a start failed.
    EXPECT_TRUE(started) << p->StdErr();
    return p;
  }
  std::string Ask(int port, const std::string& query, const std::string& host = "127.0.0.1") {
    LoopbackClient c(host, port);
    if (!c.Connected()) return "<not connected>";
    c.Send(query);
    // A connection that closes or stays silent within ReadLine's timeout gives "<no reply>".
    return c.ReadLine().value_or("<no reply>");
  }
  // Waits until the log holds n lines.
  void WaitForLogLines(std::size_t n) {
    // Log lines can lag behind the reply, such as the disconnect written after the connection
    // closes, so tests wait for the count before comparing.
    EXPECT_TRUE(WaitUntil([&] { return LogTexts(dir_).size() >= n; }));
  }

  TempDir dir_;
  std::string program_;
  int port_ = 0;
};

TEST_F(ServiceProgram, AnswersLogsAndStopsCleanly) {
  dir_.Write("Tolvanix.ini", Ini(ListenKeys(port_)));
  auto p = Start();
  // The reply repeats both port numbers, then USERID, the UNIX system name and the default reply
  // name.
  EXPECT_EQ(Ask(port_, "6193, 23\r\n"), "6193, 23 : USERID : UNIX : tolvanix\r\n");
  // Start, connect, query and disconnect make four lines.
  WaitForLogLines(4);
  EXPECT_EQ(LogTexts(dir_), (std::vector<std::string>{
                                "Service started", "Client connected: 127.0.0.1",
                                "Ident query by 127.0.0.1: tolvanix",
                                "Client disconnected: 127.0.0.1"}));

  // A connection still open when the stop request comes is closed.
  LoopbackClient open("127.0.0.1", port_);
  ASSERT_TRUE(open.Connected());
  // The fifth line is this connection's connect, so the service has accepted it before the stop.
  WaitForLogLines(5);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  // The service closes the open connection without sending data.
  EXPECT_EQ(open.ReadUntilClosed(), "");
  // The listening socket is gone too.
  EXPECT_FALSE(LoopbackClient("127.0.0.1", port_).Connected());
  auto texts = LogTexts(dir_);
  EXPECT_EQ(texts.back(), "Client disconnected: 127.0.0.1");  // nothing logged for the stop
  // Only the open connection's disconnect was added, six lines in all.
  EXPECT_EQ(texts.size(), 6u);
}

TEST_F(ServiceProgram, HangUpDoesNotEndItAndInterruptDoes) {
  dir_.Write("Tolvanix.ini", Ini(ListenKeys(port_)));
  auto p = Start();
  // SIGHUP leaves the service running and answering.
  p->Signal(SIGHUP);
  // A query without a space and with a lone LF is answered in the "1, 2" form with CR LF.
  EXPECT_EQ(Ask(port_, "1,2\n"), "1, 2 : USERID : UNIX : tolvanix\r\n");
  p->Signal(SIGINT);
  // SIGINT ends the service with status 0, as SIGTERM does.
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(ServiceProgram, SameNamesAfterEveryStart) {
  dir_.Write("Tolvanix.ini", Ini(ListenKeys(port_) + "Ident Reply - Username=+?%*\r\n"));
  for (int run = 0; run < 2; ++run) {
    auto p = Start();
    // Both runs must give the same name for the template.
    EXPECT_EQ(Ask(port_, "1, 2\r\n"), "1, 2 : USERID : UNIX : Mm1b\r\n");
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0);
  }
}

TEST_F(ServiceProgram, ReplySettingsApplyAtTheNextQueryAndTheEndpointAtTheNextStart) {
  dir_.Write("Tolvanix.ini", Ini(ListenKeys(port_)));
  auto p = Start();
  EXPECT_EQ(Ask(port_, "1, 2\r\n"), "1, 2 : USERID : UNIX : tolvanix\r\n");

  // The new port is picked while the service still holds the old one.
  const int new_port = FreeLoopbackPort();
  dir_.Write("reply.txt", "bouncer7\r\nsecond line\r\n");
  // The ini file is rewritten while the service runs.
  dir_.Write("Tolvanix.ini",
             Ini(ListenKeys(new_port) + "Ident Reply - OS=OTHER\r\nIdent from file=1\r\n"
                 "Ident from file path=" + dir_.File("reply.txt") + "\r\n"));
  // The old port still answers, now with the new OS and the first line of the reply file.
  EXPECT_EQ(Ask(port_, "1, 2\r\n"), "1, 2 : USERID : OTHER : bouncer7\r\n");
  // The new endpoint is not listened on before a restart.
  EXPECT_FALSE(LoopbackClient("127.0.0.1", new_port).Connected());
  // Seven lines: four from the first query, then connect, query and disconnect of the second; the
  // refused connect to new_port logs nothing.
  WaitForLogLines(7);
  auto texts = LogTexts(dir_);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Ident query by 127.0.0.1: bouncer7"),
            texts.end());

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  // Start waits for the restart's own "Service started", the last log line.
  auto again = Start();
  EXPECT_EQ(Ask(new_port, "1, 2\r\n"), "1, 2 : USERID : OTHER : bouncer7\r\n");
}

TEST_F(ServiceProgram, ReplyFileErrorEndsOnlyThatConnection) {
  dir_.Write("Tolvanix.ini", Ini(ListenKeys(port_) + "Ident from file=1\r\n"
                                                     "Ident from file path=" +
                                 dir_.File("missing.txt") + "\r\n"));
  auto p = Start();
  LoopbackClient c("127.0.0.1", port_);
  c.Send("1, 2\r\n");
  // A missing reply file ends that connection without any reply.
  EXPECT_EQ(c.ReadUntilClosed(), "");
  WaitForLogLines(3);
  // No ident query line is logged for the failed reply.
  EXPECT_EQ(LogTexts(dir_), (std::vector<std::string>{"Service started",
                                                       "Client connected: 127.0.0.1",
                                                       "Client disconnected: 127.0.0.1"}));
  // The service itself keeps running.
  EXPECT_FALSE(p->Wait(0).has_value());
}

TEST_F(ServiceProgram, ServesIPv6Loopback) {
  // IPv4=0 with IP=::1 makes it listen on the IPv6 loopback.
  dir_.Write("Tolvanix.ini", Ini("IPv4=0\r\nIP=::1\r\nPort=" + std::to_string(port_) + "\r\n"));
  auto p = Start();
  EXPECT_EQ(Ask(port_, "1, 2\r\n", "::1"), "1, 2 : USERID : UNIX : tolvanix\r\n");
  WaitForLogLines(3);
  // The peer address is logged in its full, uncompressed form.
  EXPECT_EQ(LogTexts(dir_)[1], "Client connected: 0:0:0:0:0:0:0:1");
}

TEST_F(ServiceProgram, FailedStartsReportTheReasonAndExitNonZero) {
  // Confirms the port is free, so the bind failure below can only come from the first instance.
  LoopbackClient holder_probe("127.0.0.1", port_);  // nothing listens yet
  ASSERT_FALSE(holder_probe.Connected());
  const struct {
    std::string ini;
    std::string message;
  } cases[] = {
      {Ini("Port=abc\r\n"), "Service failed on start: 'abc' is not a valid integer value"},
      {Ini("Port=\r\n"), "Service failed on start: '' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    dir_.Write("Tolvanix.ini", c.ini);
    ChildProcess p(program_, {});
    // An invalid Port value makes the service exit on its own, so Wait returns a status.
    auto status = p.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    // The stderr text quotes the offending value, and an empty value shows as ''.
    EXPECT_NE(p.StdErr().find(c.message), std::string::npos) << p.StdErr();
  }

  // The endpoint already in use.
  dir_.Write("Tolvanix.ini", Ini(ListenKeys(port_)));
  // The first instance holds the endpoint while a second one, with the same ini, tries to bind it.
  auto first = Start();
  ChildProcess second(program_, {});
  auto status = second.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.StdErr().find("Service failed on start: Could not bind socket. Address and "
                                 "port are already in use."),
            std::string::npos);
}

// Install and uninstall against a unit directory and a systemctl of the test's own.
class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.CopyExecutable(TOLVANIX_SVC_PATH);
    units_ = dir_.Path() + "units/";
    // Install writes its unit file here instead of a system directory.
    mkdir(units_.c_str(), 0755);
    // The fake systemctl records its arguments; it fails when told to.
    dir_.Write("systemctl", "#!/bin/sh\necho \"$@\" >> \"" + dir_.File("calls") +
                                "\"\nif [ -e \"" + dir_.File("fail") +
                                "\" ]; then echo 'Failed to connect to bus' >&2; exit 1; fi\n");
    // Made executable so the service can run it as its systemctl.
    chmod(dir_.File("systemctl").c_str(), 0755);
  }
  std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args) {
    // The two environment variables point the service at the test's unit directory and fake
    // systemctl.
    auto p = std::make_unique<ChildProcess>(
        program_, args,
        std::map<std::string, std::string>{{"TOLVANIX_UNIT_DIR", units_},
                                           {"TOLVANIX_SYSTEMCTL", dir_.File("systemctl")}});
    // Every run is waited for, so StdOut and StdErr are complete when the test reads them.
    EXPECT_TRUE(p->Wait().has_value());
    return p;
  }

  TempDir dir_;
  std::string program_;
  std::string units_;
};

TEST_F(ServiceInstall, InstallsAndUninstallsTheUnit) {
  auto install = Run({"/install"});
  EXPECT_EQ(install->Wait(), 0);
  EXPECT_EQ(install->StdOut(), "Service installed successfully\n");
  auto unit = dir_.Read("units/tolvanixsvc.service");
  ASSERT_TRUE(unit);
  EXPECT_NE(unit->find("Description=Tolvanix Service\n"), std::string::npos);
  EXPECT_NE(unit->find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit->find("ExecStart=\"" + program_ + "\"\n"), std::string::npos);
  EXPECT_NE(unit->find("WantedBy=multi-user.target\n"), std::string::npos);
  // The fake systemctl saw daemon-reload and then enable for the unit, in that order.
  EXPECT_EQ(dir_.Read("calls"), "daemon-reload\nenable tolvanixsvc.service\n");

  // Installing again fails with the system's text, even when silent.
  auto again = Run({"-INSTALL", "-Silent"});
  EXPECT_NE(again->Wait(), 0);
  // The existing unit file makes install fail with the system's "File exists" text, and silent
  // does not hide errors on stderr.
  EXPECT_EQ(again->StdErr(),
            "Service \"Tolvanix Service\" failed to install with error: \"File exists\"\n");

  auto uninstall = Run({"-UNINSTALL", "/silent"});
  EXPECT_EQ(uninstall->Wait(), 0);
  // A silent success prints nothing.
  EXPECT_EQ(uninstall->StdOut(), "");
  EXPECT_FALSE(dir_.Read("units/tolvanixsvc.service"));
  // Uninstall added disable for the unit, then daemon-reload.
  EXPECT_EQ(dir_.Read("calls"),
            "daemon-reload\nenable tolvanixsvc.service\ndisable tolvanixsvc.service\n"
            "daemon-reload\n");

  auto missing = Run({"/uninstall"});
  EXPECT_NE(missing->Wait(), 0);
  // Uninstalling with no unit file reports the system's "No such file or directory".
  EXPECT_EQ(missing->StdErr(), "Service \"Tolvanix Service\" failed to uninstall with error: "
                               "\"No such file or directory\"\n");
}

TEST_F(ServiceInstall, InstallWinsOverUninstallAndFailuresLeaveNoUnit) {
  // Unknown arguments are ignored, and with both switches given, install is the one done.
  auto both = Run({"x", "-uninstall", "/INSTALL"});
  EXPECT_EQ(both->Wait(), 0);
  EXPECT_EQ(both->StdOut(), "Service installed successfully\n");
  // Removes the unit, so the next install is not stopped by "File exists".
  std::remove(dir_.File("units/tolvanixsvc.service").c_str());

  // While this file exists the fake systemctl fails with a bus error on stderr.
  dir_.Write("fail", "");
  auto failed = Run({"/install", "/silent"});
  EXPECT_NE(failed->Wait(), 0);
  // The systemctl error text becomes the reported reason.
  EXPECT_EQ(failed->StdErr(), "Service \"Tolvanix Service\" failed to install with error: "
                              "\"Failed to connect to bus\"\n");
  // No unit file is left after the failed install.
  EXPECT_FALSE(dir_.Read("units/tolvanixsvc.service"));
}

}  // namespace
}  // namespace tolvanix
