// The desktop program's four windows, created in the program's order and released with the
// main window (and its server) first.
#pragma once

#include <memory>
#include <string>

#include "desktop/about.h"
#include "desktop/main_window.h"
#include "desktop/replies.h"
#include "desktop/variables.h"

namespace tolvanix::desktop {

class DesktopProgram {
 public:
  // program_directory ends in '/': Tolvanix.ini, readme.rtf and license.txt lie there.
  explicit DesktopProgram(std::string program_directory, Clock clock = SystemClock());
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  // Shows the main window, which runs the start-up sequence.
  void Show();

  TForm1& Form1() { return *form1_; }  // the main window
  TForm2& Form2() { return *form2_; }  // the Options dialog
  TForm3& Form3() { return *form3_; }  // the Variables window
  TForm4& Form4() { return *form4_; }  // the About window

 private:
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm2> form2_;
  std::unique_ptr<TForm3> form3_;
  std::unique_ptr<TForm4> form4_;
};

}  // namespace tolvanix::desktop
