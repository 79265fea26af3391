// What the desktop tests share: a program directory of their own, the message boxes caught, a
// clock the test can hold still, and bounded waiting on the window thread's event loop.
#pragma once

#include <QApplication>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "desktop/desktop_program.h"
#include "desktop/message_box.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tolvanix::desktop::test {

// Takes the URLs the program asks the desktop to open (QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
  Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// Runs the event loop until pred holds or timeout_ms has passed; returns pred().
bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 5000);
// Runs the event loop for about ms milliseconds.
void Settle(int ms = 50);

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

class DesktopFixture : public ::testing::Test {
 protected:
  DesktopFixture();
  ~DesktopFixture() override;

  // The program directory, ending in '/'.
  std::string Dir() const { return dir_.path().toStdString() + "/"; }
  std::string IniPath() const { return Dir() + "Tolvanix.ini"; }
  // Writes Tolvanix.ini with a [Tolvanix] section holding the given lines (CR LF ended).
  void WriteIni(const std::string& lines);

  // Creates the four windows and shows the main window (the start-up sequence runs);
  // before_show runs on the windows just before.
  DesktopProgram& Start(const std::function<void(DesktopProgram&)>& before_show = {});
  void Stop() { program_.reset(); }
  DesktopProgram& Program() { return *program_; }
  TForm1& Main() { return program_->Form1(); }
  TForm2& Options() { return program_->Form2(); }

  // The log's lines, after applying what the server's threads handed over.
  QStringList LogLines();
  // The log's lines with the time stamp cut off (each from its "> ").
  QStringList LogMessages();

  // Moves the test clock to t (it stands still until moved again).
  void SetClock(std::chrono::system_clock::time_point t) {
    clock_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  }

  QStringList error_boxes_;
  QStringList plain_boxes_;
  int quits_ = 0;

 private:
  QTemporaryDir dir_;
  std::shared_ptr<std::atomic<long long>> clock_source_;
  std::atomic<long long>& clock_ms_;
  std::unique_ptr<DesktopProgram> program_;
};

}  // namespace tolvanix::desktop::test
