// Unit Variables: the reference card of the user-name template's tokens.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QFrame;

namespace tolvanix::desktop {

// The Variables window: not modal, hidden by "Close" and by its close box, centred the first time
// it is shown and where the user left it afterwards.
class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);

  QLabel* Label1;  // "?" token
  QLabel* Label2;  // "+" token
  QLabel* Label3;  // "%" token
  QLabel* Label4;  // heading
  QLabel* Label5;  // "*" token
  QLabel* Label6;  // template example
  QLabel* Label7;  // "!user" token
  QLabel* Label8;  // "$user" example
  QLabel* Label9;  // "$user" token
  QLabel* Label10;  // "!user" example
  QFrame* Shape1;  // footer band
  QPushButton* Button1;  // "Close"

  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool placed_ = false;
};

}  // namespace tolvanix::desktop
