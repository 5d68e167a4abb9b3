// The loopback end of the browser sign-in: the one callback the browser brings back to
// 127.0.0.1 after the user chose an account, the two pages it is answered with, and the form
// decoding of its query.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/asio.hpp"
#include "util/watch.hpp"

namespace zarn {

// A query as application/x-www-form-urlencoded: pairs on "&", the first "=" between name and
// value, "+" a space, percent escapes decoded (a broken escape kept as written, ill-formed UTF-8
// as U+FFFD). A name given twice keeps its last value; empty pairs are skipped.
std::map<std::string, std::string> form_decode(std::string_view query);

// The pages the browser is left on after the callback, Ukrainian and English.
std::string_view callback_success_page();
std::string_view callback_failure_page();

// Writes one "200 OK" reply carrying `body` as HTML and shuts down the sending side. Write and
// shutdown failures are ignored: the browser may already be gone.
asio::awaitable<void> callback_reply_write(asio::ip::tcp::socket& peer, std::string_view body);

struct CallbackLimits {
  // From a connection's accept until its request line (up to the first line feed) is in and
  // answered; a connection that takes longer is dropped without a reply.
  std::chrono::milliseconds read{5000};
  // The whole wait, from its start.
  std::chrono::milliseconds wait{300000};
};

// Why a wait ended without a code.
struct CallbackEnd {
  enum class Kind {
    cancelled,  // the cancel signal fired, or the user declined ("access_denied")
    timed_out,  // the wait's limit passed
    google,     // the callback carried another "error": `text` is its value
    network,    // accepting failed: `text` is the system's
  } kind;
  std::string text;
};

// What the wait does with the bytes of one request (up to its first line feed): the page it
// answers with (empty, failure or success) and, when the request ends the wait, how.
struct CallbackVerdict {
  std::string_view page;
  std::optional<std::expected<std::string, CallbackEnd>> end;
};
CallbackVerdict callback_verdict(std::string_view request, const std::string& expected_state);

// Serves the connections of `listener` one at a time until one brings the callback of
// `expected_state`: its "code", or why the wait ended. A request without a query gets an
// empty page and one with a missing or other state the failure page, and the wait goes on.
// `cancel` firing, before or during the wait, ends it at once; the listener and the connection
// being served are then closed. A fire after the wait ended does nothing. The listener stays
// the caller's to drop.
asio::awaitable<std::expected<std::string, CallbackEnd>> loopback_callback_wait(
    asio::ip::tcp::acceptor& listener, std::string expected_state, std::shared_ptr<Notify> cancel,
    CallbackLimits limits = {});

}  // namespace zarn
