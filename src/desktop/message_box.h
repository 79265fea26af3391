// The program's message boxes and the one place where errors leaving a window handler are
// caught. Tests replace how the boxes are shown (SetMessageBoxHooks) to read their texts.
#pragma once

#include <QString>

#include <functional>
#include <string_view>

namespace tolvanix::desktop {

// The program's title: names the program and titles every message box.
inline constexpr const char* kApplicationTitle = "Tolvanix";

// The error box text for an error's message: a full stop is added when the message is not
// empty and its last byte sorts after "." (so "...!" and "...)" get none).
QString ErrorBoxText(std::string_view message);

// A critical box titled "Tolvanix" with the message after the full-stop rule.
void ShowErrorBox(std::string_view message);
// A plain box titled "Tolvanix" with one OK button and no icon; the text is shown as it is.
void ShowPlainBox(const QString& text);

struct MessageBoxHooks {
  std::function<void(const QString& text)> error;  // receives the text after the full-stop rule
  std::function<void(const QString& text)> plain;
};
// Replaces how boxes are shown; empty hooks restore the real boxes.
void SetMessageBoxHooks(MessageBoxHooks hooks);

// Runs a window handler. An error leaving it is shown in the error box, and the program goes
// on. Returns whether the handler ran to its end.
bool RunHandler(const std::function<void()>& handler);

}  // namespace tolvanix::desktop
