/*
 * Shows error and plain message boxes titled with the program name, or hands their texts to test
 * hooks instead. It also runs window handlers so that any exception leaving one ends in an error
 * box.
 */
#include "desktop/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <string>

namespace tolvanix::desktop {

namespace {

MessageBoxHooks& Hooks() {
  static MessageBoxHooks hooks;
  return hooks;
}

QWidget* BoxParent() { return QApplication::activeWindow(); }

}  // namespace

QString ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Compared as unsigned bytes. "Port invalid" ends in 'd' and becomes "Port invalid.". "Failed!"
  // ends in '!', which sorts before '.', so it is kept as it is. An empty message stays empty.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return QString::fromStdString(text);
}

void ShowErrorBox(std::string_view message) {
  const QString text = ErrorBoxText(message);
  if (Hooks().error) {
    Hooks().error(text);
    return;
  }
  QMessageBox::critical(BoxParent(), QString::fromUtf8(kApplicationTitle), text);
}

void ShowPlainBox(const QString& text) {
  if (Hooks().plain) {
    Hooks().plain(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), text,
                  QMessageBox::Ok, BoxParent());
  box.exec();
}

void SetMessageBoxHooks(MessageBoxHooks hooks) { Hooks() = std::move(hooks); }

bool RunHandler(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  } catch (...) {
    ShowErrorBox("Unknown error");
  }
  return false;
}

}  // namespace tolvanix::desktop
