// What every libcurl request of the program sets the same way, on one easy handle.
#pragma once

#include <string>

namespace zarn {

// curl_global_init, once per process, before the first handle.
void curl_global_once();

// `url` over https only, the peer and its name verified (against `ca_file` when one is named,
// else the system's store), no signals, curl's text of a failure into `error` (at least
// CURL_ERROR_SIZE bytes), and the dial guard. Redirects, time limits and the body are the
// caller's. The strings must outlive the request.
void curl_https_options(void* curl, const std::string& url, const std::string& ca_file, char* error);

}  // namespace zarn
