#include "shell/page_permissions.hpp"

#include <string>

#include "shell/window.hpp"

namespace zarn::shell {
namespace {

// WebKit's own reading of the address, so a host spelt otherwise or a user part
// ("app@elsewhere") cannot pass for the page.
std::string origin_text(const char* uri) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

void on_initialize_notifications(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(kStartUri);
  GList* allowed = g_list_append(nullptr, own);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(own);
}

// A request carries no origin of its own: it is the page's, since WebKit asks nothing for a
// frame of another origin inside it.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri != nullptr && is_page_origin(uri))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

bool is_page_origin(std::string_view uri) {
  const std::string own = origin_text(kStartUri);
  return !own.empty() && origin_text(std::string(uri).c_str()) == own;
}

void allow_page_notifications(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notifications),
                   nullptr);
}

void guard_permission_requests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace zarn::shell
