// Fonts of the windows: Tahoma where the machine has it, else a narrow sans-serif face of the same
// pixel size, so that texts laid out for Tahoma still fit.
#pragma once

#include <QFont>

namespace tolvanix::desktop {

// Tahoma (or its stand-in) with a character height of pixel_size pixels.
QFont TahomaFont(int pixel_size);

// The desktop's standard font for dialogs (the system's general font).
QFont DesktopFont();

}  // namespace tolvanix::desktop
