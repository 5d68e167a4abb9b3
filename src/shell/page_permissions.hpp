// What WebKit may let a page do that needs the user's leave: the program's own page shows
// system notifications; nothing else is ever allowed, to it or to a page of another origin.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace zarn::shell {

// Whether `uri` belongs to the origin the page is served from: the same scheme, host and port.
bool is_page_origin(std::string_view uri);

// Grants the page's own origin notifications for every web process the context starts, so the
// page reads "granted" from its first script. Main thread; call before the first load.
void allow_page_notifications(WebKitWebContext* context);

// Answers the view's permission requests: notifications while the view shows the program's own
// page, and a refusal for anything else. Main thread.
void guard_permission_requests(WebKitWebView* view);

}  // namespace zarn::shell
