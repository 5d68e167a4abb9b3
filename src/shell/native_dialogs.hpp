// The page's alert and confirm as the desktop's own message boxes. The page's confirm becomes
// an asynchronous function that resolves to the answer.
#pragma once

#include <webkit2/webkit2.h>

namespace zarn::shell {

// Main thread; once per view, before the first load. `title` names the boxes.
void use_native_dialogs(WebKitWebView* view, GtkWindow* parent, const char* title);

}  // namespace zarn::shell
