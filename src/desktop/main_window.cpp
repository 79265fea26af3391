/*
 * Builds the main window: the log, the three-panel status bar, the menus, the tray icon, two
 * timers and the Ident server. Every menu, timer and tray handler runs through RunHandler, so an
 * error in one becomes a box. SetWindows must hand over the Options and About windows before the
 * first show. That show runs FormShow, which loads the settings file through the Options dialog
 * and may switch the server on. Server callbacks and query logging may come from other threads:
 * they push time-stamped lines and reply counts into queue_, whose consumer ApplyItems writes them
 * into the log and counters on the window thread. Closing the window saves through the Options
 * dialog and then runs quit_.
 */
#include "desktop/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <cstdio>
#include <limits>
#include <optional>

#include "desktop/about.h"
#include "desktop/fonts.h"
#include "desktop/message_box.h"
#include "desktop/replies.h"
#include "platform/clock.h"
#include "reply/random.h"
#include "settings/ini_file.h"
#include "settings/settings_keys.h"

namespace tolvanix::desktop {

// Each call of the returned clock reads the system time at that moment.
Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Splits the elapsed time into whole days and the hours and minutes left over; seconds are
// dropped. Example: 90,061,000 ms is 1 day (86,400,000 ms) with 3,661,000 ms left, which gives 1
// hour and 61 % 60 = 1 minute, so the text is "1days, 1hrs and 1mins.".
std::string UptimeText(std::chrono::milliseconds elapsed) {
  constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
  std::int64_t ms = elapsed.count();
  if (ms < 0) ms = 0;  // a clock set back shows no uptime rather than a negative one
  const std::int64_t days = ms / kDayMs;
  const std::int64_t rest = ms % kDayMs;
  const int hours = static_cast<int>(rest / (60 * 60 * 1000));
  const int minutes = static_cast<int>(rest / (60 * 1000) % 60);
  char text[96];
  // days goes through a double so that it matches the format's %0.0f, which prints it with no
  // decimals.
  std::snprintf(text, sizeof text, "%0.0fdays, %dhrs and %dmins.", static_cast<double>(days),
                hours, minutes);
  return text;
}

namespace {

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/tolvanix/tolvanix.png")); }

// One more, stopping at the largest value rather than turning negative.
std::int32_t Increment(std::int32_t value) {
  // At 2147483647 the value stays put, so the counters never wrap to a negative number.
  return value == std::numeric_limits<std::int32_t>::max() ? value : value + 1;
}

}  // namespace

// An empty clock is replaced by SystemClock. policy_ receives this window as its QueryHost, and
// queue_ is built with ApplyItems as the function that takes the handed-over items.
TForm1::TForm1(std::string program_directory, Clock clock, QWidget* parent)
    : QMainWindow(parent),
      program_directory_(std::move(program_directory)),
      clock_(clock ? std::move(clock) : SystemClock()),
      queue_(this, [this](std::vector<WindowQueue::Item>& items) { ApplyItems(items); }),
      policy_(*this),
      tray_available_(QSystemTrayIcon::isSystemTrayAvailable()),
      quit_([] { QCoreApplication::exit(0); }) {
  setWindowTitle(QStringLiteral("Tolvanix - Offline"));
  setWindowIcon(ProgramIcon());
  resize(468, 234);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setFont(TahomaFont(12));
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setUndoRedoEnabled(false);  // the log grows without end; keep no undo history of it
  setCentralWidget(Memo1);

  StatusBar1 = new QStatusBar(this);
  setStatusBar(StatusBar1);
  const char* panel_texts[3] = {"Total Replies: 0", "Replies, session: 0",
                                "Uptime: 0days, 0hrs and 0mins"};
  for (int i = 0; i < 3; ++i) {
    Panels[i] = new QLabel(QString::fromLatin1(panel_texts[i]), StatusBar1);
    Panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panels[i]->setContentsMargins(2, 0, 2, 0);
  }
  StatusBar1->setFont(TahomaFont(11));
  // The two counters are 120 pixels wide, or wider where this desktop's font needs it for a
  // count of six digits; the uptime panel takes the rest and may be cut short.
  const int counter_width =
      std::max(120, Panels[1]->fontMetrics().horizontalAdvance(
                        QStringLiteral("Replies, session: 000000")) + 8);
  Panels[0]->setFixedWidth(counter_width);
  Panels[1]->setFixedWidth(counter_width);
  Panels[2]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusBar1->addWidget(Panels[0]);
  StatusBar1->addWidget(Panels[1]);
  StatusBar1->addWidget(Panels[2], 1);

  // Main menu.
  MainMenuFile = menuBar()->addMenu(QStringLiteral("File"));
  Exit1 = MainMenuFile->addAction(QStringLiteral("Exit"));
  Exit1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
  MainMenuControl = menuBar()->addMenu(QStringLiteral("Control"));
  Active1 = MainMenuControl->addAction(QStringLiteral("Active"));
  Active1->setCheckable(true);
  Active1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
  N1 = MainMenuControl->addSeparator();
  Options1 = MainMenuControl->addAction(QStringLiteral("Options..."));
  Options1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_O));
  MainMenuHelp = menuBar()->addMenu(QStringLiteral("Help"));
  About1 = MainMenuHelp->addAction(QStringLiteral("About..."));
  About1->setShortcut(QKeySequence(Qt::Key_F1));
  Documentation1 = MainMenuHelp->addAction(QStringLiteral("Documentation..."));
  // Documentation1 gets no shortcut; the four others fire only while this window is the active
  // one.
  for (QAction* action : {Exit1, Active1, Options1, About1}) {
    action->setShortcutContext(Qt::WindowShortcut);
  }

  // Tray menu and icon.
  PopupMenu1 = new QMenu(this);
  Active2 = PopupMenu1->addAction(QStringLiteral("Active"));
  Active2->setCheckable(true);
  N2 = PopupMenu1->addSeparator();
  Options2 = PopupMenu1->addAction(QStringLiteral("Options..."));
  N3 = PopupMenu1->addSeparator();
  Exit2 = PopupMenu1->addAction(QStringLiteral("Exit"));
  CoolTrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
  CoolTrayIcon1->setToolTip(QStringLiteral("Tolvanix"));
  CoolTrayIcon1->setContextMenu(PopupMenu1);

  Timer1 = new QTimer(this);
  Timer1->setInterval(1);
  Timer2 = new QTimer(this);
  Timer2->setInterval(60000);

  // Wraps a member handler so that an exception leaving it is shown by RunHandler instead of
  // passing into the Qt event loop.
  auto guarded = [this](void (TForm1::*handler)()) {
    return [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); };
  };
  // A check item's mark has already toggled when triggered is emitted.
  connect(Exit1, &QAction::triggered, this, guarded(&TForm1::Exit1Click));
  connect(Exit2, &QAction::triggered, this, guarded(&TForm1::Exit2Click));
  connect(Active1, &QAction::triggered, this, guarded(&TForm1::Active1Click));
  connect(Active2, &QAction::triggered, this, guarded(&TForm1::Active2Click));
  connect(Options1, &QAction::triggered, this, guarded(&TForm1::Options1Click));
  connect(Options2, &QAction::triggered, this, guarded(&TForm1::Options2Click));
  connect(About1, &QAction::triggered, this, guarded(&TForm1::About1Click));
  connect(Documentation1, &QAction::triggered, this, guarded(&TForm1::Documentation1Click));
  connect(Timer1, &QTimer::timeout, this, guarded(&TForm1::Timer1Timer));
  connect(Timer2, &QTimer::timeout, this, guarded(&TForm1::Timer2Timer));
  connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only the Trigger reason (a plain click) restores the window; other activation
            // reasons are ignored here.
            if (reason == QSystemTrayIcon::Trigger) {
              RunHandler([this] { CoolTrayIcon1Click(); });
            }
          });

  // The Ident server of the desktop program: one binding on the port range 113..113.
  IdIdentServer1.DefaultPort = 0;
  IdIdentServer1.MaxConnections = 5;
  TIdSocketHandle& binding = IdIdentServer1.Bindings.Add();
  binding.Port = 0;
  binding.ClientPortMin = 113;
  binding.ClientPortMax = 113;
  // These callbacks may be reported on server threads; each one only calls AddLogLine, which takes
  // lines from any thread.
  IdIdentServer1.OnConnect = [this](TIdContext& c) { IdIdentServer1Connect(c); };
  IdIdentServer1.OnDisconnect = [this](TIdContext& c) { IdIdentServer1Disconnect(c); };
  IdIdentServer1.OnListenException = [this](TIdListenerThread& t, const std::exception& e) {
    IdIdentServer1ListenException(t, e);
  };
  // policy_ holds this window as its QueryHost; the handler it returns is what the server runs for
  // each query.
  IdIdentServer1.OnIdentQuery = policy_.Handler(IdIdentServer1);

  FormCreate();
}

TForm1::~TForm1() {
  // Lines from connections that end now are dropped; the server's threads never wait for this
  // window, so switching off returns once every connection has closed.
  queue_.Detach();
  IdIdentServer1.SetActive(false);
}

void TForm1::SetWindows(TForm2* options, TForm4* about) {
  Form2 = options;
  Form4 = about;
}

// Runs once, from the constructor; the seed is the value MonotonicNanosLow32 gives at that moment.
void TForm1::FormCreate() { SeedGenerator(platform::MonotonicNanosLow32()); }

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Later shows, such as a restore from the tray, neither reload the settings nor move the window.
  if (shown_once_) return;
  shown_once_ = true;
  // An error from FormShow is shown in a box, and the centring below still runs.
  RunHandler([this] { FormShow(); });
  // Centred at the first show, with the width and height it has now.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TForm1::FormShow() {
  LoadDesktopSettings();
  // Runs after the settings are loaded into the Options dialog, so the tray flag, the start switch
  // and the start minimising read the file's values. A bad port or a failed start throws out of
  // FormShow and skips the steps after it.
  MinimizeToTray = Form2->CheckBox1->isChecked();
  if (Form2->CheckBox2->isChecked()) {
    // Both marks are set before the switch, because SwitchByItem acts on the checked state of the
    // item it is given; it clears them again if switching on fails.
    Active1->setChecked(true);
    Active2->setChecked(true);
    Active2Click();
  }
  // The 1 ms timer fires only once the event loop runs, so the window is shown before it is
  // minimised.
  if (Form2->CheckBox3->isChecked()) Timer1->start();
}

void TForm1::LoadDesktopSettings() {
  using namespace keys;
  // The file is read once. Every key below comes from this snapshot, and a missing key falls back
  // to the dialog's current value.
  const IniSnapshot ini = IniFile(Form2->SettingsFile()).Read();
  TIdSocketHandle& binding = IdIdentServer1.Bindings[0];

  const bool ipv4 = ini.ReadBool(kSection, kIPv4, Form2->RadioButton1->isChecked());
  binding.SetIPVersion(ipv4 ? Id_IPv4 : Id_IPv6);
  // Turning a choice on runs its selection action (the IPv6 one puts "::1" into the IP box).
  (ipv4 ? Form2->RadioButton1 : Form2->RadioButton2)->setChecked(true);

  // Read after the radio choice, so an IP in the file replaces any address the radio handler just
  // wrote; without the key, the default is whatever the IP box holds at this point.
  const std::string ip = ini.ReadString(kSection, kIP, ToBytes(Form2->Edit1->text()));
  binding.IP = ip;
  Form2->Edit1->setText(FromBytes(ip));

  // A "Port" that does not convert leaves the binding as it is; the keys after it are still
  // read, so that a later save writes back what the file holds instead of the defaults, and
  // the conversion error is raised at the end.
  const std::string port_text = ini.ReadString(kSection, kPort, desktop_defaults::kPort);
  Form2->Edit2->setText(FromBytes(port_text));
  std::optional<EConvertError> port_error;
  try {
    binding.Port = PortValue(port_text);
  } catch (const EConvertError& error) {
    port_error = error;
  }

  Form2->CheckBox1->setChecked(ini.ReadBool(kSection, kMinimizeToTray, Form2->CheckBox1->isChecked()));
  Form2->CheckBox2->setChecked(ini.ReadBool(kSection, kOnlineOnStart, Form2->CheckBox2->isChecked()));
  Form2->CheckBox3->setChecked(ini.ReadBool(kSection, kMinimizeOnStart, Form2->CheckBox3->isChecked()));
  Form2->CheckBox4->setChecked(ini.ReadBool(kSection, kIdentFromFile, Form2->CheckBox4->isChecked()));
  Form2->CheckBox5->setChecked(ini.ReadBool(kSection, kIdentsTwice, Form2->CheckBox5->isChecked()));

  Form2->ComboBox1->setEditText(
      FromBytes(ini.ReadString(kSection, kIdentReplyOS, ToBytes(Form2->ComboBox1->currentText()))));
  Form2->SetTemplateText(FromBytes(
      ini.ReadString(kSection, kIdentReplyUsername, ToBytes(Form2->LabeledEdit2->text()))));
  Form2->Edit3->setText(
      FromBytes(ini.ReadString(kSection, kIdentFromFilePath, ToBytes(Form2->Edit3->text()))));

  // The stored total resumes, while the session count starts at 0 on each run.
  total_replies_ = ini.ReadInteger(kSection, kIdentReplyCount, 0);
  ShowTotals();

  // The defaults are the frame's top-left and the client width and height, the same pairing that
  // SaveEverything writes back.
  const QRect frame = frameGeometry();
  const int top = ini.ReadInteger(kSection, kTop, frame.top());
  const int left = ini.ReadInteger(kSection, kLeft, frame.left());
  const int width = ini.ReadInteger(kSection, kWidth, this->width());
  const int height = ini.ReadInteger(kSection, kHeight, this->height());
  move(left, top);
  resize(width, height);

  if (port_error) throw *port_error;
}

void TForm1::FormClose() { Form2->SaveEverything(); }

void TForm1::closeEvent(QCloseEvent* event) {
  // Once Exit has run, or a close has already saved, later close events are accepted without
  // saving again.
  if (ending_) {
    event->accept();
    return;
  }
  if (!RunHandler([this] { FormClose(); })) {
    event->ignore();  // the save failed: the window stays open
    return;
  }
  event->accept();
  ending_ = true;
  quit_();
}

void TForm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Hides only when minimising to the tray is on and a tray exists; otherwise the window just
  // stays minimised.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && MinimizeToTray &&
      tray_available_) {
    // Hidden once the state change has been handled.
    QTimer::singleShot(0, this, [this] {
      // The window may have been restored before this deferred call runs; in that case it is not
      // hidden.
      if (isMinimized()) HideToTray();
    });
  }
}

void TForm1::HideToTray() {
  // The icon shows only while the window is hidden; CoolTrayIcon1Click hides it again.
  hide();
  CoolTrayIcon1->show();
}

void TForm1::Timer1Timer() {
  // Stopping the timer here makes the 1 ms timer act only once.
  showMinimized();
  Timer1->stop();
}

void TForm1::CoolTrayIcon1Click() {
  showNormal();
  raise();
  activateWindow();
  CoolTrayIcon1->hide();
}

void TForm1::Exit1Click() {
  // Unlike closing the window, Exit does not save the settings; ending_ makes any close event that
  // follows skip the save.
  ending_ = true;
  quit_();
}

void TForm1::Exit2Click() { Exit1Click(); }

void TForm1::Options1Click() {
  Form2->show();
  Form2->raise();
  Form2->activateWindow();
}

void TForm1::Options2Click() { Options1Click(); }

// The About window is shown modally through exec.
void TForm1::About1Click() { Form4->exec(); }

void TForm1::Documentation1Click() {
  const QString path = QString::fromStdString(program_directory_ + "readme.rtf");
  // A missing file, or a desktop that cannot open it, gives no message.
  if (QFileInfo::exists(path)) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TForm1::Active1Click() { SwitchByItem(Active1, Active2); }

void TForm1::Active2Click() { SwitchByItem(Active2, Active1); }

// item is the action that was toggled and other is its twin in the other menu; both end with the
// same mark.
void TForm1::SwitchByItem(QAction* item, QAction* other) {
  if (item->isChecked()) {
    try {
      IdIdentServer1.SetActive(true);
    } catch (...) {
      // The marks keep showing the server's state: it is still off.
      item->setChecked(false);
      other->setChecked(false);
      throw;
    }
    setWindowTitle(QStringLiteral("Tolvanix - Online"));
    // Uptime counts from this moment. The panel keeps its old text until Timer2's first tick, 60 s
    // later.
    UptimeStart = clock_();
    Timer2->start();
    other->setChecked(true);
    AddLogLine("> Listening on " + BindingText() + ".");
  } else {
    // Switching off resets neither the uptime panel nor the session count.
    IdIdentServer1.SetActive(false);
    setWindowTitle(QStringLiteral("Tolvanix - Offline"));
    Timer2->stop();
    other->setChecked(false);
    AddLogLine("> Stopped listening on " + BindingText() + ".");
  }
}

std::string TForm1::BindingText() const {
  const TIdSocketHandle& binding = IdIdentServer1.Bindings[0];
  return binding.IP + ":" + std::to_string(binding.Port);
}

void TForm1::Timer2Timer() {
  Panels[2]->setText(QStringLiteral("Uptime: ") + QString::fromStdString(Uptime()));
}

std::string TForm1::Uptime() const {
  return UptimeText(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - UptimeStart));
}

void TForm1::AddLogLine(const std::string& text) {
  // The stamp is taken on the calling thread, so a line keeps the time it was made even when the
  // window shows it later.
  queue_.PushLine(platform::DateTimeText(clock_()) + text);
  // Lines made on the window thread show at once, after every line handed over before them.
  if (QThread::currentThread() == thread()) queue_.Drain();
}

// Only a marker is queued; the counters change in ApplyItems, so they are changed only on the
// window thread.
void TForm1::CountReply() { queue_.PushCount(); }

void TForm1::ApplyItems(std::vector<WindowQueue::Item>& items) {
  QString lines;
  bool counted = false;
  // Runs of lines are joined and appended in one call. appendPlainText starts a new paragraph
  // itself, so the final separator is dropped to avoid an empty line.
  auto flush_lines = [&] {
    if (lines.isEmpty()) return;
    lines.chop(1);  // the last line's separator
    Memo1->appendPlainText(lines);
    lines.clear();
  };
  // Example: Line "a", Count, Line "b" gives one append of "a\nb", both counters one higher, and a
  // single ShowTotals.
  for (WindowQueue::Item& item : items) {
    if (item.kind == WindowQueue::Item::Kind::Line) {
      lines += FromBytes(item.text);
      lines += QLatin1Char('\n');
    } else {
      total_replies_ = Increment(total_replies_);
      session_replies_ = Increment(session_replies_);
      counted = true;
    }
  }
  flush_lines();
  if (counted) ShowTotals();
}

void TForm1::ShowTotals() {
  Panels[0]->setText(QStringLiteral("Total Replies: %1").arg(total_replies_));
  Panels[1]->setText(QStringLiteral("Replies, session: %1").arg(session_replies_));
}

// Called from query threads; SetWindows must have supplied the Options dialog, which returns a
// copy taken under its mutex.
AnsweringSettings TForm1::TakeAnsweringSettings() { return Form2->TakeAnsweringSettings(); }

void TForm1::IdIdentServer1Connect(TIdContext& AContext) {
  AddLogLine("> Client connected: " + AContext.PeerIP());
}

void TForm1::IdIdentServer1Disconnect(TIdContext& AContext) {
  AddLogLine("> Client disconnected: " + AContext.PeerIP());
}

void TForm1::IdIdentServer1ListenException(TIdListenerThread&, const std::exception& AException) {
  AddLogLine(std::string("> Error: ") + AException.what());
}

}  // namespace tolvanix::desktop
