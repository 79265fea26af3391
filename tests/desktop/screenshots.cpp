// Draws every window of the desktop program into PNG files, for looking at the layout with this
// machine's fonts: tolvanix_screenshots <output directory>. The main window is shown after a few
// queries over loopback. Not a test; run it on the offscreen platform or under Xvfb.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <fstream>

#include "desktop/desktop_program.h"
#include "desktop/message_box.h"
#include "support/loopback_client.h"

using namespace tolvanix::desktop;

namespace {

// Takes screenshots of each window of the desktop program. Settle lets the event loop run for
// about ms milliseconds in 10 ms steps, and Save shows a widget, settles and grabs it into a PNG.
// main writes Tolvanix.ini into a temporary directory, pointing the server at a free loopback port
// with Online on start set, and starts DesktopProgram there. It sends three queries so the main
// window has something to show. It then saves the main window, both menus, each Options tab, the
// variable list and the about window, and exits with 0 only if every file was written.
void Settle(int ms = 200) {
  for (int i = 0; i < ms / 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

bool Save(QWidget& widget, const QString& file) {
  widget.show();
  Settle();
  const bool ok = widget.grab().save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Exit code 2 marks a missing argument, apart from 1 for a file that could not be written.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  // Error and plain message boxes are printed to standard output through these hooks.
  SetMessageBoxHooks({[](const QString& t) { std::printf("error box: %s\n", qPrintable(t)); },
                      [](const QString& t) { std::printf("box: %s\n", qPrintable(t)); }});

  QTemporaryDir dir;
  const int port = tolvanix::test::FreeLoopbackPort();
  {
    std::ofstream ini((dir.path() + "/Tolvanix.ini").toStdString());
    // Online on start=1 makes the program listen at start, so the queries below are answered. The
    // count starts from 1024.
    ini << "[Tolvanix]\r\nIP=127.0.0.1\r\nPort=" << port << "\r\nOnline on start=1\r\n"
        << "Ident Reply Count=1024\r\n";
  }
  std::ofstream((dir.path() + "/license.txt").toStdString())
      << "MIT License\n\nCopyright (c) 2025 Vantrell\n\nPermission is hereby granted...\n";

  DesktopProgram program(dir.path().toStdString() + "/");
  program.Show();
  Settle();
  const char* queries[] = {"6193, 23\r\n", "113, 40000\r\n", "6667, 51234\r\n"};
  for (const char* query : queries) {
    tolvanix::test::LoopbackClient client("127.0.0.1", port);
    client.Send(query);
    // Waits up to 2000 for each reply before the next client connects.
    client.ReadLine(2000);
  }
  Settle(500);
  bool ok = Save(program.Form1(), out + "/main-window.png");
  program.Form1().PopupMenu1->popup(QPoint(0, 0));
  // Save comes first in the expression, so one failure does not skip the remaining screenshots.
  ok = Save(*program.Form1().PopupMenu1, out + "/tray-menu.png") && ok;
  program.Form1().PopupMenu1->hide();
  program.Form1().MainMenuControl->popup(QPoint(0, 0));
  ok = Save(*program.Form1().MainMenuControl, out + "/control-menu.png") && ok;
  program.Form1().MainMenuControl->hide();
  const char* tabs[] = {"options-general.png", "options-reply-from-file.png",
                        "options-socket-settings.png"};
  // Selects each tab of the Options dialog in turn before grabbing it.
  for (int i = 0; i < 3; ++i) {
    program.Form2().PageControl1->setCurrentIndex(i);
    ok = Save(program.Form2(), out + "/" + tabs[i]) && ok;
  }
  ok = Save(program.Form3(), out + "/variables.png") && ok;
  ok = Save(program.Form4(), out + "/about.png") && ok;
  return ok ? 0 : 1;
}
