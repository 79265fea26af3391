/*
 * Provides the shared test helpers: bounded polling of the event loop, whole-file reads and writes
 * in binary mode, and the fixture. The fixture routes error and plain message boxes into two lists
 * and feeds the program a clock read from a shared atomic. It also destroys the program before
 * removing the box hooks. Settings files must be written before Start, which builds the program
 * over the fixture's directory.
 */
#include "desktop_fixture.h"

#include <QThread>

#include <fstream>
#include <sstream>

namespace tolvanix::desktop::test {

bool WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // pred is checked before each round, so a condition already true returns at once. Rounds are 10
  // ms event slices plus 2 ms sleeps, so the deadline can be overshot by about one round.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void Settle(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

DesktopFixture::DesktopFixture()
    : clock_source_(std::make_shared<std::atomic<long long>>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count())),
      clock_ms_(*clock_source_) {
  SetMessageBoxHooks({[this](const QString& text) { error_boxes_ << text; },
                      [this](const QString& text) { plain_boxes_ << text; }});
}

DesktopFixture::~DesktopFixture() {
  // The program goes first, while the hooks that point into this fixture are still set, and only
  // then are the hooks removed.
  program_.reset();
  SetMessageBoxHooks({});
}

void DesktopFixture::WriteIni(const std::string& lines) {
  WriteFileText(IniPath(), "[Tolvanix]\r\n" + lines);
}

DesktopProgram& DesktopFixture::Start(const std::function<void(DesktopProgram&)>& before_show) {
  auto source = clock_source_;
  // The lambda holds its own copy of the shared pointer, so the counter lives as long as the
  // program keeps the lambda. Every SetClock shows on the program's next read.
  program_ = std::make_unique<DesktopProgram>(Dir(), [source] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(source->load()));
  });
  program_->Form1().SetQuit([this] { ++quits_; });
  if (before_show) before_show(*program_);
  program_->Show();
  QApplication::processEvents();
  return *program_;
}

QStringList DesktopFixture::LogLines() {
  Main().ApplyPending();
  const QString text = Main().Memo1->toPlainText();
  // An empty memo gives an empty list instead of the single empty string that split would return.
  return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

QStringList DesktopFixture::LogMessages() {
  QStringList messages;
  for (const QString& line : LogLines()) messages << line.mid(line.indexOf(QStringLiteral("> ")));
  return messages;
}

}  // namespace tolvanix::desktop::test
