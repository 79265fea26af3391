/*
 * Builds the About dialog as a fixed-size window: a centred title and credit labels, a read-only
 * box with the licence text, and a panel whose "Check" link runs an update check. The constructor
 * places every widget, wires both clicks through RunHandler and then calls FormCreate, which
 * restyles fonts once the labels exist. Each non-spontaneous show reloads license.txt into the
 * memo, and the first one also centres the window. The update check chains two GETs on the same
 * client, news first and then the latest version, with checking_ set for the whole chain.
 */
#include "desktop/about.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "desktop/fonts.h"
#include "desktop/message_box.h"
#include "desktop/update_check.h"
#include "platform/file_io.h"

namespace tolvanix::desktop {

// The base handler runs first; clicked is emitted only for a left-button release that lands inside
// the label, so a drag that ends outside it does nothing.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

namespace {

// The lines of a text, ended by CR LF, a lone CR or a lone LF, joined again with LF.
QString TextLines(const std::string& bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  std::string line;
  bool first = true;
  // Appends the pending line, with an LF before every line except the first, decoding each line
  // separately from the local 8-bit encoding.
  auto flush = [&] {
    if (!first) out += QLatin1Char('\n');
    out += QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
    line.clear();
    first = false;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      flush();
      // Skips the LF of a CR LF pair so it counts as one break; "a\r\nb" gives "a\nb", while
      // "a\r\rb" gives "a\n\nb".
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A trailing break adds no empty last line: "a\n" gives "a". Empty lines between breaks are
  // kept, and empty input gives an empty string.
  if (!line.empty()) flush();
  return out;
}

}  // namespace

TForm4::TForm4(std::string program_directory, QWidget* parent)
    : QDialog(parent), program_directory_(std::move(program_directory)) {
  setWindowTitle(QStringLiteral("Tolvanix - About"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(384, 310);
  setFont(TahomaFont(11));

  Shape1 = new QFrame(this);
  Shape1->setGeometry(-8, 264, 401, 65);
  Shape1->setStyleSheet(QStringLiteral("QFrame { background: white; border: 1px solid gray; }"));

  Label1 = new QLabel(QStringLiteral("Tolvanix 2.0"), this);
  Label1->move(16, 10);
  Label2 = new QLabel(QStringLiteral("Written by the Tolvanix developers at Vantrell"), this);
  Label2->move(16, 48);
  Label3 = new QLabel(QStringLiteral("Copyright \u00a9 2025 Vantrell. MIT licence."), this);
  Label3->setGeometry(16, 72, 281, 33);
  Label3->setWordWrap(true);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label4 = new QLabel(
      QStringLiteral("support@tolvanix.invalid\nhttp://www.tolvanix.invalid"), this);
  Label4->setGeometry(16, 96, 187, 38);
  Label4->setWordWrap(true);
  Label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(16, 136, 353, 81);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setPlainText(QStringLiteral("<license.txt>"));
  QPalette memo_palette = Memo1->palette();
  memo_palette.setColor(QPalette::Base, memo_palette.color(QPalette::Button));
  Memo1->setPalette(memo_palette);

  Panel1 = new QFrame(this);
  Panel1->setGeometry(16, 224, 353, 25);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* panel_layout = new QHBoxLayout(Panel1);
  panel_layout->setContentsMargins(5, 0, 6, 0);
  panel_layout->setSpacing(6);
  Label7 = new QLabel(QStringLiteral("Latest version:"), Panel1);
  Label8 = new QLabel(Panel1);
  Label8->setMinimumWidth(60);
  Label9 = new LinkLabel(QStringLiteral("Check"), Panel1);
  QFont link_font = TahomaFont(11);
  link_font.setUnderline(true);
  Label9->setFont(link_font);
  QPalette link_palette = Label9->palette();
  link_palette.setColor(QPalette::WindowText, Qt::blue);
  Label9->setPalette(link_palette);
  Label9->setCursor(Qt::PointingHandCursor);
  panel_layout->addWidget(Label7);
  panel_layout->addWidget(Label8, 1);
  panel_layout->addWidget(Label9);

  Button1 = new QPushButton(QStringLiteral("Close"), this);
  Button1->setGeometry(302, 277, 73, 25);
  Button1->setDefault(true);
  setTabOrder(Button1, Memo1);

  IdHTTP1 = new UpdateHttpClient(this);

  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });
  connect(Label9, &LinkLabel::clicked, this, [this] { RunHandler([this] { Label9Click(); }); });
  // Called last because it restyles Label1 and Label2, which must already exist.
  FormCreate();
}

void TForm4::FormCreate() {
  // The window takes the desktop's font; the link keeps its own.
  const QFont desktop = DesktopFont();
  QFont font = this->font();
  // Some desktop fonts report no family list, so the single family name is used instead.
  font.setFamilies(desktop.families().isEmpty() ? QStringList{desktop.family()}
                                                : desktop.families());
  // A Qt font carries either a point size or a pixel size; pointSizeF is not positive when the
  // size was set in pixels, so the pixel size is copied then.
  if (desktop.pointSizeF() > 0) {
    font.setPointSizeF(desktop.pointSizeF());
  } else {
    font.setPixelSize(desktop.pixelSize());
  }
  setFont(font);
  QFont title = font;
  // The title keeps the desktop family but takes a fixed 14 points.
  title.setPointSize(14);
  Label1->setFont(title);
  // Only these two labels are resized to fit the new font; the others keep their fixed geometry.
  for (QLabel* label : {Label1, Label2}) label->adjustSize();
}

void TForm4::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore after minimising, so
  // they neither re-centre the window nor reload the licence.
  if (event->spontaneous()) return;
  // Centring happens only on the first show, so a window the user has moved stays where it is on
  // later shows.
  if (!placed_) {
    placed_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  RunHandler([this] { FormShow(); });
}

void TForm4::FormShow() {
  // The path is a plain concatenation, so program_directory_ must already end with a separator.
  const std::string text = platform::ReadWholeFile(program_directory_ + "license.txt");
  Memo1->setPlainText(TextLines(text));
}

void TForm4::Button1Click() { reject(); }

void TForm4::Label9Click() {
  // A click during a check is dropped; checking_ is cleared only when the first request fails or
  // when the second one completes.
  if (checking_) return;
  checking_ = true;
  IdHTTP1->Get(QStringLiteral("/integrated/news"), [this](const UpdateHttpClient::Result& news) {
    if (!news.ok) {
      checking_ = false;
      ShowErrorBox(news.error.toStdString());
      return;
    }
    const QString text = QString::fromLocal8Bit(news.body);
    // An empty news body shows no message box, but the chain still goes on to the version request.
    if (!text.isEmpty()) ShowPlainBox(QStringLiteral("Message from Vantrell: ") + text);
    Label8->setText(QStringLiteral("Please wait..."));
    FetchLatestVersion();
  });
}

void TForm4::FetchLatestVersion() {
  IdHTTP1->Get(QStringLiteral("/integrated/latest.tolvanix"),
               [this](const UpdateHttpClient::Result& latest) {
                 // Cleared before the result is checked, so a failed version request also ends the
                 // check and a new click can start another.
                 checking_ = false;
                 if (!latest.ok) {
                   ShowErrorBox(latest.error.toStdString());
                   return;
                 }
                 Label8->setText(QString::fromLocal8Bit(latest.body));
               });
}

}  // namespace tolvanix::desktop
