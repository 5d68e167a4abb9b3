/*
 * Wraps the source as a WebKit user script for the top frame only, injected at document start, and
 * hands it to the view's content manager.
 */
#include "shell/start_script.hpp"

namespace zarn::shell {

void add_start_script(WebKitWebView* view, const char* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

}  // namespace zarn::shell
