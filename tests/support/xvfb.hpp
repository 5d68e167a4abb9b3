// A private X server for window tests: Xvfb on a display number it picks itself.
#pragma once

#include <memory>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class Xvfb {
 public:
  // 1600×1000, 24-bit, no TCP listener.
  Xvfb();
  const std::string& display() const { return display_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace zarn::test
