// Unit Replies: the Options dialog. Its controls hold the program's current settings for the
// whole run; it keeps a lock-guarded copy of the five answering settings for the query threads.
#pragma once

#include <QDialog>

#include <mutex>
#include <string>

#include "reply/answering.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace tolvanix::desktop {

class TForm1;
class TForm3;
class TypingLimitValidator;

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  // settings_file: the full path of Tolvanix.ini.
  TForm2(std::string settings_file, QWidget* parent = nullptr);

  // The other windows, set once after they are created.
  void SetWindows(TForm1* main_window, TForm3* variables);

  QTabWidget* PageControl1;
  QWidget* TabSheet1;  // "General"
  QWidget* TabSheet3;  // "Reply from file"
  QWidget* TabSheet4;  // "Socket Settings"
  // General
  QLabel* LabeledEdit2Label;  // "Standard username reply"
  QLineEdit* LabeledEdit2;  // user-name template
  QLabel* Label1;  // "OS reply"
  QComboBox* ComboBox1;  // operating-system field
  QPushButton* Button1;  // "Variable list"
  QCheckBox* CheckBox3;  // "Minimize on start"
  QCheckBox* CheckBox1;  // "Minimize to tray"
  QCheckBox* CheckBox2;  // "Switch to Active on start"
  // Reply from file
  QCheckBox* CheckBox4;  // "Enable reply-from-file"
  QLabel* Label4;  // "Filename"
  QLineEdit* Edit3;  // reply-file path
  QPushButton* Button4;  // "..."
  QCheckBox* CheckBox5;  // "Do not send a reply twice"
  QLabel* Label6;  // note on the once-only rule
  // Socket Settings
  QLabel* Label7;  // "IP:"
  QLineEdit* Edit1;  // listening address
  QRadioButton* RadioButton1;  // "IPv4"
  QRadioButton* RadioButton2;  // "IPv6"
  QLabel* Label9;  // "Default: 0.0.0.0"
  QLabel* Label8;  // "Port:"
  QLineEdit* Edit2;  // listening port
  QLabel* Label10;  // "Default: 113."
  QLabel* Label13;  // restart note
  QPushButton* Button2;  // "Close"
  QFileDialog* OpenDialog1;  // the reply-file chooser

  static constexpr int kTemplateTypingLimit = 10;

  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button4Click();
  void RadioButton1Click();
  void RadioButton2Click();
  // Writes the sixteen keys; throws "Unable to write to %s" when the file cannot be written.
  void SaveEverything();

  // Puts a template into LabeledEdit2 as the program does: kept whole, even when it is longer
  // than typing may make it.
  void SetTemplateText(const QString& text);

  const std::string& SettingsFile() const { return settings_file_; }

  // Any thread: one complete copy of the five answering settings, as the controls hold them.
  AnsweringSettings TakeAnsweringSettings() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Window thread: copies the five controls into the guarded copy.
  void RenewAnsweringSettings();

  std::string settings_file_;
  TForm1* Form1 = nullptr;  // the main window
  TForm3* Form3 = nullptr;  // the Variables window
  TypingLimitValidator* template_limit_;  // LabeledEdit2's typing limit
  mutable std::mutex answering_mutex_;
  AnsweringSettings answering_;  // guarded by answering_mutex_
  bool placed_ = false;
};

// The text of a control as the settings file's bytes, and back.
std::string ToBytes(const QString& text);
QString FromBytes(const std::string& bytes);

}  // namespace tolvanix::desktop
