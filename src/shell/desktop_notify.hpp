// The page's notifications shown by the desktop's notification service
// (org.freedesktop.Notifications on the session bus), and taken away again when the page closes
// them. Without a session bus or a service they are dropped quietly.
#pragma once

#include <webkit2/webkit2.h>

namespace zarn::shell {

// Main thread; once per view.
void show_notifications_on_desktop(WebKitWebView* view, const char* app_name);

}  // namespace zarn::shell
