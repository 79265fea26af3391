// Unit Main: the main window with the activity log, the status bar, the menus, the tray icon and
// the Ident server it controls.
#pragma once

#include <QMainWindow>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop/window_queue.h"
#include "ident/ident_server.h"
#include "reply/answering.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;

namespace tolvanix::desktop {

class TForm2;
class TForm4;

// The clock of the time stamps and the uptime; tests put a fixed moment in its place.
using Clock = std::function<std::chrono::system_clock::time_point()>;
Clock SystemClock();

// The uptime text for an elapsed time: "%0.0fdays, %dhrs and %dmins." with the whole days and
// the hours and minutes of the rest of the day.
std::string UptimeText(std::chrono::milliseconds elapsed);

class TForm1 : public QMainWindow, private QueryHost {
  Q_OBJECT

 public:
  // program_directory ends in '/'; readme.rtf lies there.
  TForm1(std::string program_directory, Clock clock, QWidget* parent = nullptr);
  ~TForm1() override;

  // The other windows, set once after they are created.
  void SetWindows(TForm2* options, TForm4* about);

  QPlainTextEdit* Memo1;  // the activity log
  QStatusBar* StatusBar1;
  QLabel* Panels[3];  // the status bar's panels: total, session, uptime
  QMenu* MainMenuFile;  // "File"
  QMenu* MainMenuControl;  // "Control"
  QMenu* MainMenuHelp;  // "Help"
  QAction* Exit1;  // "File" > "Exit"
  QAction* Active1;  // "Control" > "Active"
  QAction* N1;  // separator
  QAction* Options1;  // "Control" > "Options..."
  QAction* About1;  // "Help" > "About..."
  QAction* Documentation1;  // "Help" > "Documentation..."
  QMenu* PopupMenu1;  // the tray menu
  QAction* Active2;  // tray "Active"
  QAction* N2;  // separator
  QAction* Options2;  // tray "Options..."
  QAction* N3;  // separator
  QAction* Exit2;  // tray "Exit"
  QSystemTrayIcon* CoolTrayIcon1;  // the tray icon
  QTimer* Timer1;  // one-shot: "Minimize on start"
  QTimer* Timer2;  // uptime, every 60 s
  TIdIdentServer IdIdentServer1;

  // Whether minimising hides the window to the tray icon.
  bool MinimizeToTray = false;

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormClose();  // saves; throws when the save fails
  void Timer1Timer();
  void Timer2Timer();
  void CoolTrayIcon1Click();
  void Exit1Click();
  void Exit2Click();
  void Options1Click();
  void Options2Click();
  void About1Click();
  void Documentation1Click();
  void Active1Click();
  void Active2Click();
  void IdIdentServer1Connect(TIdContext& AContext);
  void IdIdentServer1Disconnect(TIdContext& AContext);
  void IdIdentServer1ListenException(TIdListenerThread& AThread, const std::exception& AException);

  // Fills the Options dialog, the binding, the total counter and the window bounds from the
  // settings file. A "Port" that does not convert is raised after every other key has been read.
  void LoadDesktopSettings();

  // Any thread: the time stamp is taken now; the line reaches Memo1 through the window thread.
  void AddLogLine(const std::string& text);
  // Any thread: one more reply, in the total and the session counter.
  void CountReply() override;
  std::string Uptime() const;

  std::int32_t TotalReplies() const { return total_replies_; }
  std::int32_t SessionReplies() const { return session_replies_; }
  // Applies the log lines and counts handed over so far (window thread).
  void ApplyPending() { queue_.Drain(); }
  const std::string& ProgramDirectory() const { return program_directory_; }

  // Whether the desktop offers a tray; without one, minimising never hides the window (it could
  // not be brought back). Tests set it.
  void SetTrayAvailable(bool available) { tray_available_ = available; }
  // What "Exit" and closing the window run to end the program (tests replace it).
  void SetQuit(std::function<void()> quit) { quit_ = std::move(quit); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // QueryHost
  HostProgram Program() const override { return HostProgram::Desktop; }
  AnsweringSettings TakeAnsweringSettings() override;
  void LogQuery(const std::string& text) override { AddLogLine(text); }

  void SwitchByItem(QAction* item, QAction* other);
  void ApplyItems(std::vector<WindowQueue::Item>& items);
  void ShowTotals();
  void HideToTray();
  std::string BindingText() const;

  std::string program_directory_;
  Clock clock_;
  TForm2* Form2 = nullptr;  // the Options dialog
  TForm4* Form4 = nullptr;  // the About window
  WindowQueue queue_;
  IdentQueryPolicy policy_;
  std::chrono::system_clock::time_point UptimeStart;
  std::int32_t total_replies_ = 0;
  std::int32_t session_replies_ = 0;
  bool shown_once_ = false;
  bool ending_ = false;
  bool tray_available_;
  std::function<void()> quit_;
};

}  // namespace tolvanix::desktop
