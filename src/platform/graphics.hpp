// Whether the machine can draw with a graphics processor. Without one, OpenGL is emulated on
// the CPU (Mesa's llvmpipe), and a web view that composites and runs WebGL through it spends
// several cores on every frame of a busy terminal.
#pragma once

namespace zarn::platform {

// False when OpenGL would be drawn in software: no GPU render node, or software forced.
bool hardware_drawing();

}  // namespace zarn::platform
