/*
 * Builds the Options dialog with three tabs and keeps two things in step with its controls. The
 * settings file is written by SaveEverything. A locked copy of the five answering settings is
 * renewed on every change of those controls and read by query threads through
 * TakeAnsweringSettings. The main window fills the controls from the file and calls SaveEverything
 * when it closes; the Close button saves the same way after updating the main window's tray flag.
 * Strings pass between the controls, the file and the copy as local 8-bit bytes through ToBytes
 * and FromBytes. Code that needs the windows from SetWindows skips that part while they are unset.
 */
#include "desktop/replies.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QValidator>
#include <QVBoxLayout>

#include "desktop/fonts.h"
#include "desktop/main_window.h"
#include "desktop/message_box.h"
#include "desktop/variables.h"
#include "settings/ini_file.h"
#include "settings/settings_keys.h"

namespace tolvanix::desktop {

std::string ToBytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

QString FromBytes(const std::string& bytes) {
  // The size is passed, so bytes after an embedded zero byte are kept too.
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Refuses an edit that makes the text longer than the limit, but keeps (and lets the user
// shorten) a longer text that the program put in through AllowLength.
class TypingLimitValidator : public QValidator {
 public:
  // The validator is parented to the edit. Every text change, typed or set by the program, records
  // the current length as the accepted one.
  TypingLimitValidator(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit) {
    connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { accepted_length_ = text.size(); });
  }
  void AllowLength(qsizetype length) { accepted_length_ = length; }
  State validate(QString& input, int&) const override {
    // Example with a limit of 10: the program puts in 15 characters, and deleting one gives 14,
    // which is not above 15, so it is accepted and 14 becomes the accepted length; typing back to
    // 15 is then refused. An edit within the limit is always accepted.
    if (input.size() > limit_ && input.size() > accepted_length_) return Invalid;
    return Acceptable;
  }

 private:
  int limit_;
  qsizetype accepted_length_ = 0;
};

namespace {

// Turns every letter into a capital, whether typed, pasted or put in by the program.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    // The input is changed in place and always accepted, so nothing typed is ever refused.
    input = input.toUpper();
    return Acceptable;
  }
};

QLabel* WrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

TForm2::TForm2(std::string settings_file, QWidget* parent)
    : QDialog(parent), settings_file_(std::move(settings_file)) {
  setWindowTitle(QStringLiteral("Tolvanix - Options"));
  // The title bar keeps only a close button, with no minimise, maximise or help buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The size is fixed; the tab widget and the Close button sit at absolute positions within it.
  setFixedSize(371, 345);

  PageControl1 = new QTabWidget(this);
  PageControl1->setGeometry(8, 8, 353, 297);
  PageControl1->setUsesScrollButtons(false);

  // General
  TabSheet1 = new QWidget;
  LabeledEdit2Label = new QLabel(QStringLiteral("Standard username reply"), TabSheet1);
  LabeledEdit2 = new QLineEdit(TabSheet1);
  // The validator limits typing only; SetTemplateText lets the program put in longer texts.
  template_limit_ = new TypingLimitValidator(LabeledEdit2, kTemplateTypingLimit);
  LabeledEdit2->setValidator(template_limit_);
  // Goes through SetTemplateText, so the validator's accepted length matches the starting text.
  SetTemplateText(QStringLiteral("TOLVANIX"));
  Label1 = new QLabel(QStringLiteral("OS reply"), TabSheet1);
  ComboBox1 = new QComboBox(TabSheet1);
  ComboBox1->setEditable(true);
  // Typed entries are not added to the list.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->addItem(QStringLiteral("WINDOWS"));
  ComboBox1->setValidator(new UpperCaseValidator(ComboBox1));
  ComboBox1->setEditText(QStringLiteral("WINDOWS"));
  Button1 = new QPushButton(QStringLiteral("Variable list"), TabSheet1);
  // With auto-default off on every button, pressing Enter in a text box presses no button.
  Button1->setAutoDefault(false);
  CheckBox3 = new QCheckBox(QStringLiteral("Minimize on start"), TabSheet1);
  CheckBox1 = new QCheckBox(QStringLiteral("Minimize to tray"), TabSheet1);
  CheckBox2 = new QCheckBox(QStringLiteral("Switch to Active on start"), TabSheet1);
  {
    auto* grid = new QGridLayout(TabSheet1);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setVerticalSpacing(4);
    grid->addWidget(LabeledEdit2Label, 0, 0);
    grid->addWidget(LabeledEdit2, 1, 0);
    grid->addWidget(Label1, 2, 0);
    auto* os_row = new QHBoxLayout;
    os_row->addWidget(ComboBox1, 1);
    os_row->addSpacing(12);
    os_row->addWidget(Button1);
    grid->addLayout(os_row, 3, 0);
    grid->addItem(new QSpacerItem(0, 12), 4, 0);
    grid->addWidget(CheckBox3, 5, 0, 1, 2);
    grid->addWidget(CheckBox1, 6, 0, 1, 2);
    grid->addWidget(CheckBox2, 7, 0, 1, 2);
    grid->setRowStretch(8, 1);
    grid->setColumnMinimumWidth(0, 220);
    grid->setColumnStretch(1, 1);
  }
  PageControl1->addTab(TabSheet1, QStringLiteral("General"));

  // Reply from file
  TabSheet3 = new QWidget;
  CheckBox4 = new QCheckBox(QStringLiteral("Enable reply-from-file"), TabSheet3);
  Label4 = new QLabel(QStringLiteral("Filename"), TabSheet3);
  Edit3 = new QLineEdit(TabSheet3);
  Button4 = new QPushButton(QStringLiteral("..."), TabSheet3);
  Button4->setFixedWidth(28);
  Button4->setAutoDefault(false);
  CheckBox5 = new QCheckBox(QStringLiteral("Do not send a reply twice"), TabSheet3);
  Label6 = WrappedLabel(QStringLiteral("If the file has not changed since the last time it was "
                                       "requested, Tolvanix responds with a standard reply "
                                       "instead."),
                        TabSheet3);
  {
    auto* box = new QVBoxLayout(TabSheet3);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(4);
    box->addWidget(CheckBox4);
    box->addSpacing(8);
    box->addWidget(Label4);
    auto* path_row = new QHBoxLayout;
    path_row->setSpacing(4);
    path_row->addWidget(Edit3, 1);
    path_row->addWidget(Button4);
    box->addLayout(path_row);
    box->addSpacing(8);
    box->addWidget(CheckBox5);
    box->addWidget(Label6);
    box->addStretch(1);
  }
  PageControl1->addTab(TabSheet3, QStringLiteral("Reply from file"));

  // Socket Settings
  TabSheet4 = new QWidget;
  Label7 = new QLabel(QStringLiteral("IP:"), TabSheet4);
  Edit1 = new QLineEdit(TabSheet4);
  Label9 = new QLabel(QStringLiteral("Default: 0.0.0.0"), TabSheet4);
  RadioButton1 = new QRadioButton(QStringLiteral("IPv4"), TabSheet4);
  RadioButton2 = new QRadioButton(QStringLiteral("IPv6"), TabSheet4);
  // Checked before toggled is connected, so RadioButton1Click does not run here and the IP box
  // keeps the content it was made with.
  RadioButton1->setChecked(true);
  Label8 = new QLabel(QStringLiteral("Port:"), TabSheet4);
  Edit2 = new QLineEdit(TabSheet4);
  Label10 = new QLabel(QStringLiteral("Default: 113."), TabSheet4);
  Label13 = WrappedLabel(QStringLiteral("If changing the socket settings, please note that you "
                                        "must restart Tolvanix for changes to take effect."),
                         TabSheet4);
  {
    auto* box = new QVBoxLayout(TabSheet4);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(4);
    box->addWidget(Label7);
    box->addWidget(Edit1);
    auto* version_row = new QHBoxLayout;
    version_row->addWidget(Label9);
    version_row->addStretch(1);
    version_row->addWidget(RadioButton1);
    version_row->addSpacing(8);
    version_row->addWidget(RadioButton2);
    box->addLayout(version_row);
    box->addSpacing(8);
    box->addWidget(Label8);
    auto* port_row = new QHBoxLayout;
    port_row->addWidget(Edit2);
    port_row->addStretch(1);
    box->addLayout(port_row);
    box->addWidget(Label10);
    box->addSpacing(8);
    box->addWidget(Label13);
    box->addStretch(1);
  }
  PageControl1->addTab(TabSheet4, QStringLiteral("Socket Settings"));
  PageControl1->setCurrentIndex(0);

  Button2 = new QPushButton(QStringLiteral("Close"), this);
  Button2->setGeometry(286, 313, 75, 25);
  Button2->setAutoDefault(false);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  // The first filter is the one Button4Click selects each time the file dialog opens.
  OpenDialog1->setNameFilters(
      {QStringLiteral("psyBNC ident file (identreply.txt)"), QStringLiteral("All files (*)")});

  // Keyboard order, tab by tab.
  setTabOrder(PageControl1, ComboBox1);
  setTabOrder(ComboBox1, LabeledEdit2);
  setTabOrder(LabeledEdit2, Button1);
  setTabOrder(Button1, CheckBox3);
  setTabOrder(CheckBox3, CheckBox1);
  setTabOrder(CheckBox1, CheckBox2);
  setTabOrder(CheckBox2, CheckBox4);
  setTabOrder(CheckBox4, Edit3);
  setTabOrder(Edit3, Button4);
  setTabOrder(Button4, CheckBox5);
  setTabOrder(CheckBox5, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, RadioButton1);
  setTabOrder(RadioButton1, RadioButton2);
  setTabOrder(RadioButton2, Button2);

  auto guarded = [this](void (TForm2::*handler)()) {
    return [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); };
  };
  connect(Button1, &QPushButton::clicked, this, guarded(&TForm2::Button1Click));
  connect(Button2, &QPushButton::clicked, this, guarded(&TForm2::Button2Click));
  connect(Button4, &QPushButton::clicked, this, guarded(&TForm2::Button4Click));
  // toggled fires both for the button turned on and for the one turned off; only the one turned on
  // runs its handler, so each choice writes its address once.
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RunHandler([this] { RadioButton1Click(); });
  });
  connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RunHandler([this] { RadioButton2Click(); });
  });

  // Every change of the five answering controls renews the copy the queries read.
  auto renew = [this] { RenewAnsweringSettings(); };
  connect(LabeledEdit2, &QLineEdit::textChanged, this, renew);
  connect(ComboBox1, &QComboBox::editTextChanged, this, renew);
  connect(Edit3, &QLineEdit::textChanged, this, renew);
  connect(CheckBox4, &QCheckBox::toggled, this, renew);
  connect(CheckBox5, &QCheckBox::toggled, this, renew);
  // Fills the copy once with the starting values, whose change signals fired before the
  // connections above existed.
  RenewAnsweringSettings();

  FormCreate();
}

void TForm2::SetWindows(TForm1* main_window, TForm3* variables) {
  Form1 = main_window;
  Form3 = variables;
}

// The dialog takes the desktop's general font; the main window's log and status bar use
// TahomaFont.
void TForm2::FormCreate() { setFont(DesktopFont()); }

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the primary screen at the first show the program makes. Spontaneous shows from the
  // window system do not count, and later shows keep the position the window has.
  if (!placed_ && !event->spontaneous()) {
    placed_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
}

void TForm2::Button1Click() {
  // Does nothing until SetWindows has supplied the Variables window.
  if (Form3 == nullptr) return;
  Form3->show();
  Form3->raise();
  Form3->activateWindow();
}

void TForm2::Button2Click() {
  // The main window's flag is updated before the save, so the new tray choice takes effect even if
  // the save throws. In that case close is not reached and the dialog stays open behind the error
  // box.
  if (Form1 != nullptr) Form1->MinimizeToTray = CheckBox1->isChecked();
  SaveEverything();
  close();
}

void TForm2::Button4Click() {
  // The file dialog is reused between clicks, and its filter is set back to the first one each
  // time.
  OpenDialog1->selectNameFilter(OpenDialog1->nameFilters().value(0));
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  const QStringList files = OpenDialog1->selectedFiles();
  // A cancelled dialog leaves the path as it was.
  if (!files.isEmpty()) Edit3->setText(files.front());
}

void TForm2::SetTemplateText(const QString& text) {
  template_limit_->AllowLength(text.size());
  LabeledEdit2->setText(text);
}

// Choosing IPv4 or IPv6 overwrites the IP box with that version's address, replacing any typed
// address.
void TForm2::RadioButton1Click() { Edit1->setText(QStringLiteral("0.0.0.0")); }

void TForm2::RadioButton2Click() { Edit1->setText(QStringLiteral("::1")); }

void TForm2::SaveEverything() {
  using namespace keys;
  // All keys are gathered into one update and written with a single Apply call.
  IniUpdate update;
  update.WriteBool(kSection, kMinimizeToTray, CheckBox1->isChecked());
  update.WriteBool(kSection, kOnlineOnStart, CheckBox2->isChecked());
  update.WriteBool(kSection, kMinimizeOnStart, CheckBox3->isChecked());
  update.WriteBool(kSection, kIdentFromFile, CheckBox4->isChecked());
  update.WriteBool(kSection, kIdentsTwice, CheckBox5->isChecked());
  update.WriteString(kSection, kIdentReplyOS, ToBytes(ComboBox1->currentText()));
  update.WriteString(kSection, kIdentReplyUsername, ToBytes(LabeledEdit2->text()));
  update.WriteString(kSection, kIdentFromFilePath, ToBytes(Edit3->text()));
  update.WriteString(kSection, kIP, ToBytes(Edit1->text()));
  // The port is written as typed, without conversion, so a bad value is reported when
  // LoadDesktopSettings reads it back.
  update.WriteString(kSection, kPort, ToBytes(Edit2->text()));
  update.WriteBool(kSection, kIPv4, RadioButton1->isChecked());
  // Without the main window, neither the reply count nor the window bounds are written.
  if (Form1 != nullptr) {
    update.WriteInteger(kSection, kIdentReplyCount, Form1->TotalReplies());
    // The frame's top-left and the client size, matching what LoadDesktopSettings passes to move
    // and resize.
    const QRect frame = Form1->frameGeometry();
    update.WriteInteger(kSection, kTop, frame.top());
    update.WriteInteger(kSection, kLeft, frame.left());
    update.WriteInteger(kSection, kWidth, Form1->width());
    update.WriteInteger(kSection, kHeight, Form1->height());
  }
  // An error from Apply leaves this function; the callers shown here run it inside RunHandler, and
  // a failed save on closing keeps the main window open.
  IniFile(settings_file_).Apply(update);
}

void TForm2::RenewAnsweringSettings() {
  // Built outside the lock, so only the assignment is guarded and query threads wait for no more
  // than that.
  AnsweringSettings fresh;
  fresh.IdentFromFile = CheckBox4->isChecked();
  fresh.IdentFromFilePath = ToBytes(Edit3->text());
  fresh.IdentsTwice = CheckBox5->isChecked();
  fresh.UserTemplate = ToBytes(LabeledEdit2->text());
  fresh.OS = ToBytes(ComboBox1->currentText());
  std::lock_guard lock(answering_mutex_);
  answering_ = std::move(fresh);
}

AnsweringSettings TForm2::TakeAnsweringSettings() const {
  std::lock_guard lock(answering_mutex_);
  // A copy is returned, so a query keeps one consistent set of settings even while the user edits
  // the controls.
  return answering_;
}

}  // namespace tolvanix::desktop
