// A script the view runs in the page before the page's own scripts, on every load.
#pragma once

#include <webkit2/webkit2.h>

namespace zarn::shell {

// Main thread; before the first load.
void add_start_script(WebKitWebView* view, const char* source);

}  // namespace zarn::shell
