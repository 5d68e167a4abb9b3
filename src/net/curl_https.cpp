/*
 * Puts shared transport settings on a caller's easy handle and keeps libcurl's process-wide setup
 * behind a once flag.
 */
#include "net/curl_https.hpp"

#include <curl/curl.h>

#include <mutex>

#include "net/dial_guard.hpp"

namespace zarn {

void curl_global_once() {
  static std::once_flag once;
  // Threads racing to make the first request wait here until the setup has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void curl_https_options(void* curl, const std::string& url, const std::string& ca_file, char* error) {
  auto* c = static_cast<CURL*>(curl);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  guard_curl_dials(c);
}

}  // namespace zarn
