// Linked into every test program, the IPC driver and the test window: before main runs, the
// dial guard is on, so nothing they run dials beyond this machine.
#include "net/dial_guard.hpp"

namespace {

const bool zarn_test_dials_loopback_only = (zarn::dial_only_loopback(), true);

}  // namespace
