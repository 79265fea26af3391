// Unit About: the About window with the licence text and the update check.
#pragma once

#include <QDialog>
#include <QLabel>

#include <string>

class QFrame;
class QPlainTextEdit;
class QPushButton;

namespace tolvanix::desktop {

class UpdateHttpClient;

// A label that reports clicks, drawn as a link.
class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The About window, shown modally from "About...". license.txt is read from the program
// directory at every show.
class TForm4 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm4(std::string program_directory, QWidget* parent = nullptr);

  QLabel* Label1;  // program name and version
  QLabel* Label2;  // author credit
  QLabel* Label3;  // copyright
  QLabel* Label4;  // contact
  QPlainTextEdit* Memo1;  // the licence text
  QFrame* Panel1;  // holds the update check's labels
  QLabel* Label7;  // "Latest version:"
  QLabel* Label8;  // the outcome of the update check
  LinkLabel* Label9;  // "Check"
  QFrame* Shape1;  // footer band
  QPushButton* Button1;  // "Close"
  UpdateHttpClient* IdHTTP1;  // the update check's HTTP client

  void FormCreate();
  void FormShow();
  void Label9Click();
  void Button1Click();

  // Whether an update check is under way (a click meanwhile is ignored).
  bool Checking() const { return checking_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FetchLatestVersion();

  std::string program_directory_;
  bool placed_ = false;
  bool checking_ = false;
};

}  // namespace tolvanix::desktop
