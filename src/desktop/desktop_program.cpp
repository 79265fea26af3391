#include "desktop/desktop_program.h"

#include "settings/settings_keys.h"

namespace tolvanix::desktop {

DesktopProgram::DesktopProgram(std::string program_directory, Clock clock) {
  form1_ = std::make_unique<TForm1>(program_directory, std::move(clock));
  form2_ = std::make_unique<TForm2>(program_directory + std::string(keys::kFileName));
  form3_ = std::make_unique<TForm3>();
  form4_ = std::make_unique<TForm4>(program_directory);
  form1_->SetWindows(form2_.get(), form4_.get());
  form2_->SetWindows(form1_.get(), form3_.get());
}

DesktopProgram::~DesktopProgram() {
  // The server's query threads read the Options dialog's settings: the main window, which
  // switches the server off, goes first.
  form1_.reset();
  form4_.reset();
  form3_.reset();
  form2_.reset();
}

void DesktopProgram::Show() { form1_->show(); }

}  // namespace tolvanix::desktop
