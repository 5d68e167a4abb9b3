// The termios side of the serial layer, apart from serial_port.hpp so that the termios2
// translation unit never sees <termios.h>.
#pragma once

#include <termios.h>

#include "platform/serial_port.hpp"

namespace zarn::platform {

// Raw mode with the line's settings. False when the rate has no B-constant (it is then set
// through termios2 after the rest).
bool serial_line_apply(termios& t, const SerialLine& line);

}  // namespace zarn::platform
