// The desktop program: an Ident server with a window, an activity log and a tray icon.
#include <QApplication>

#include "desktop/desktop_program.h"
#include "desktop/message_box.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(tolvanix::desktop::kApplicationTitle));
  QApplication::setApplicationDisplayName(QString());
  QApplication::setApplicationVersion(QStringLiteral("2.0.0.13"));
  QApplication::setOrganizationName(QStringLiteral("Vantrell"));
  QApplication::setDesktopFileName(QStringLiteral("tolvanix"));
  // Closing the main window ends the program even while the Options or Variables window is
  // open; the main window ends the event loop itself.
  QApplication::setQuitOnLastWindowClosed(false);

  std::string directory;
  if (!tolvanix::desktop::RunHandler([&] { directory = tolvanix::platform::ProgramDirectory(); })) {
    return 1;
  }
  tolvanix::desktop::DesktopProgram program(directory);
  program.Show();
  return QApplication::exec();
}
