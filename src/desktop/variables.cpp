/*
 * Builds the Variables window by hand at fixed pixel positions: a white footer band, a column of
 * labels describing the user-name template's tokens with examples, and a Close button that calls
 * close(). showEvent centres the window on the primary screen the first time the program shows it,
 * and leaves its position to the user after that.
 */
#include "desktop/variables.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "desktop/fonts.h"

namespace tolvanix::desktop {

namespace {

// adjustSize fits the label to its one-line text, so callers give only the position; the one text
// too long for a line (Label7) is laid out separately.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Variables"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The controls sit at absolute coordinates, so the size is fixed to keep them in place.
  setFixedSize(278, 337);
  setFont(TahomaFont(11));
  setAutoFillBackground(true);

  // The footer band first, so that it lies below the button.
  Shape1 = new QFrame(this);
  // It starts at x -8 and is 305 wide on a 278-wide window, so its left and right borders fall
  // outside the window and only the top border shows; it also runs past the bottom (293 + 84 >
  // 337).
  Shape1->setGeometry(-8, 293, 305, 84);
  Shape1->setStyleSheet(QStringLiteral("QFrame { background: white; border: 1px solid gray; }"));

  Label4 = MakeLabel(this, QStringLiteral("Variables for Username:"), 8, 8);
  Label1 = MakeLabel(this, QStringLiteral("? = Random character (a-z)"), 24, 40);
  Label2 = MakeLabel(this, QStringLiteral("+ = Random character (A-Z)"), 24, 64);
  Label3 = MakeLabel(this, QStringLiteral("% = Random character (0-9)"), 24, 88);
  Label5 = MakeLabel(this, QStringLiteral("* = Random character (a-z,A-Z,0,9)"), 24, 112);
  Label9 = MakeLabel(this, QStringLiteral("$user = Currently logged on Windows user"), 24, 136);
  Label7 = new QLabel(
      QStringLiteral("!user = Currently logged on Windows user with spaces and special "
                     "characters removed"),
      this);
  // A fixed two-line box with word wrap, since the text does not fit one line within 249 pixels.
  Label7->setGeometry(24, 160, 249, 43);
  Label7->setWordWrap(true);
  Label7->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Each of the six tokens gives one character: ? gives y, + gives T, % gives 9, % gives 2, *
  // gives a, * gives 9.
  Label6 = MakeLabel(this, QStringLiteral("Example: ?+%%** may return yT92a9"), 8, 224);
  Label8 = MakeLabel(this, QStringLiteral("$user may return \"Fran\u00e7ois H\u00e9bert\""), 56,
                     240);
  Label10 = MakeLabel(this, QStringLiteral("!user may return \"FranoisHbert\""), 56, 256);

  Button1 = new QPushButton(QStringLiteral("Close"), this);
  Button1->setGeometry(199, 304, 73, 25);
  Button1->setFocus();
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TForm3::Button1Click() { close(); }

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as restoring from minimised, so only
  // the program's own show() triggers the one-time centring; placed_ keeps later shows where the
  // user left the window.
  if (!placed_ && !event->spontaneous()) {
    placed_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      // frameGeometry includes the title bar, so the whole window is centred within the screen
      // area left free of task bars.
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
}

}  // namespace tolvanix::desktop
