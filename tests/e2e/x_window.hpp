// The X window with the given title, searched from `w` down; 0 when there is none.
#pragma once

#include <X11/Xlib.h>

#include <cstring>

namespace zarn::test {

inline Window find_named(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) != 0 && title != nullptr) {
    const bool same = std::strcmp(title, name) == 0;
    XFree(title);
    if (same) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) found = find_named(d, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace zarn::test
