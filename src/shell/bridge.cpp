#include "shell/bridge.hpp"

#include <sodium.h>

#include <optional>
#include <thread>

#include "app/permissions.hpp"
#include "shell/clipboard_text.hpp"
#include "shell/file_dialog.hpp"
#include "util/base64.hpp"
#include "util/secret_text.hpp"
#include "util/strict_json.hpp"

namespace zarn::shell {
namespace {

using nlohmann::json;

// Texts from servers and files may hold invalid UTF-8; the page gets a replacement
// character instead of a lost message.
std::string wire(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr const char* kDeliver = "if (window.__zarn) window.__zarn.q(JSON.parse(b)); return null;";

class BridgeChannel : public Channel {
 public:
  BridgeChannel(Bridge& bridge, std::uint64_t id)
      : bridge_(bridge), id_(id), reports_(std::make_shared<ChannelReports>()) {
    bridge_.add_channel(id_, reports_);
  }
  ~BridgeChannel() override {
    bridge_.drop_channel(id_, reports_.get());
    std::lock_guard lock(mutex_);
    bridge_.push(wire(Json::array({"x", id_, seq_})));
  }
  void send(Json message) override {
    std::lock_guard lock(mutex_);
    if (refused()) return;
    if (bridge_.push_bounded(wire(Json::array({"c", id_, seq_, std::move(message), false}))))
      ++seq_;
    else
      overflow();
  }
  void send_bytes(std::span<const unsigned char> bytes) override {
    const std::string body = '"' + base64_encode(bytes) + "\",true]";
    std::lock_guard lock(mutex_);
    if (refused()) return;
    std::string item = "[\"c\"," + std::to_string(id_) + "," + std::to_string(seq_) + ",";
    item += body;
    if (bridge_.push_bounded(std::move(item)))
      ++seq_;
    else
      overflow();
  }
  void watch(ChannelWatch w) override {
    std::lock_guard lock(reports_->mutex);
    reports_->watch = std::move(w);
  }

 private:
  bool refused() {
    std::lock_guard lock(reports_->mutex);
    return reports_->failed;
  }
  // The page is far behind and nothing holds this sender back: the stream ends here, loudly,
  // rather than the window's memory growing without end.
  void overflow() {
    static const std::string why = "Вікно не встигає показувати вивід";
    std::function<void(const std::string&)> failed;
    {
      std::lock_guard lock(reports_->mutex);
      if (reports_->failed) return;
      reports_->failed = true;
      failed = reports_->watch.failed;
    }
    bridge_.push(wire(Json::array({"f", id_, seq_, why})));
    if (failed) failed(why);
  }

  Bridge& bridge_;
  const std::uint64_t id_;
  const std::shared_ptr<ChannelReports> reports_;
  std::mutex mutex_;  // a sequence number and its place in the outbox go together
  std::uint64_t seq_ = 0;
};

class BridgePort : public CallPort {
 public:
  BridgePort(Bridge& bridge, Json call_id, WindowHandle* window)
      : bridge_(bridge), id_(std::move(call_id)), window_(window) {}
  ~BridgePort() override {
    // A call must never hang in the page: one that was dropped unanswered is rejected.
    if (!answered_.exchange(true)) push(false, "the call was dropped without an answer");
  }
  void resolve(Json value) override {
    if (!answered_.exchange(true)) push(true, std::move(value));
  }
  void reject(Json error) override {
    if (!answered_.exchange(true)) push(false, std::move(error));
  }
  std::shared_ptr<Channel> channel(std::uint64_t id) override {
    return std::make_shared<BridgeChannel>(bridge_, id);
  }
  WindowHandle* window() override { return window_; }

 private:
  void push(bool ok, Json value) {
    // A binary answer (a font file) travels as base64 with the bytes flag, as channel bytes do.
    if (value.is_binary()) {
      const auto& bytes = value.get_binary();
      bridge_.push("[\"r\"," + id_.dump() + "," + (ok ? "true" : "false") + ",\"" + base64_encode(bytes) +
                   "\",true]");
      return;
    }
    bridge_.push(wire(Json::array({"r", id_, ok, std::move(value)})));
  }
  Bridge& bridge_;
  Json id_;
  WindowHandle* window_;
  std::atomic<bool> answered_{false};
};

}  // namespace

Bridge::Bridge(WebKitWebView* view, std::string origin_prefix)
    : view_(view), origin_prefix_(std::move(origin_prefix)) {}

void Bridge::attach(Dispatcher& dispatcher, WindowHandle* window) {
  dispatcher_ = &dispatcher;
  window_ = window;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_connect(content, "script-message-received::zarn", G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "zarn");
}

void Bridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // A message may carry a PIN, a password or a passphrase: no copy of it outlives the call.
  std::string message(text);
  sodium_memzero(text, message.size());
  g_free(text);
  static_cast<Bridge*>(self)->handle(message);
  secret_wipe(message);
}

struct Bridge::Incoming {
  std::optional<std::expected<json, json_strict::RefusedCall>> parsed;  // set once parsed
};

void Bridge::handle(const std::string& text) {
  // Only the program's own page may reach the back end; anything else gets no answer at all.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !std::string_view(uri).starts_with(origin_prefix_)) return;
  auto in = std::make_shared<Incoming>();
  incoming_.push_back(in);
  // Duplicate keys and deep nesting are refused here, so no argument record can carry two
  // values for a field and no later walk over a value can run out of stack.
  if (text.size() < kParseAside) {
    in->parsed = json_strict::parse_call(text);
    drain();
    return;
  }
  struct Aside {
    Bridge* bridge;
    std::shared_ptr<Incoming> in;
    std::string text;
    std::expected<json, json_strict::RefusedCall> parsed;
  };
  auto* job = new Aside{this, std::move(in), text, {}};
  std::thread([job] {
    job->parsed = json_strict::parse_call(job->text);
    secret_wipe(job->text);
    // Back on the main loop, which alone touches the queue and dispatches.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Aside> done(static_cast<Aside*>(data));
          done->in->parsed = std::move(done->parsed);
          done->bridge->drain();
          return G_SOURCE_REMOVE;
        },
        job);
  }).detach();
}

void Bridge::drain() {
  while (!incoming_.empty() && incoming_.front()->parsed) {
    std::shared_ptr<Incoming> in = std::move(incoming_.front());
    incoming_.pop_front();
    handle_parsed(*in);
  }
}

void Bridge::handle_parsed(Incoming& in) {
  auto& parsed = *in.parsed;
  struct Wipe {
    std::expected<json, json_strict::RefusedCall>& parsed;
    ~Wipe() {
      if (parsed) json_strict::wipe_texts(*parsed);
    }
  } wipe{parsed};
  if (!parsed) {
    // Answer what can be answered: the call id of a refused message, if it still names one.
    if (parsed.error().id.is_number_unsigned())
      BridgePort(*this, parsed.error().id, window_).reject(parsed.error().text);
    return;
  }
  json& call = *parsed;
  if (call.is_object() && (call.contains("ack") || call.contains("fail"))) {
    channel_report(call);
    return;
  }
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_unsigned() ||
      !call.contains("cmd") || !call["cmd"].is_string())
    return;
  auto port = std::make_shared<BridgePort>(*this, call["id"], window_);
  const std::string name = call["cmd"].get<std::string>();
  // Messages from other origins were dropped above, so this is the program's own page.
  if (auto refused = access_refusal(name, "main", true)) {
    port->reject(*refused);
    return;
  }
  json args = call.contains("args") ? std::move(call["args"]) : json::object();
  // The shell's own dialogs: each answers once the user has chosen, the page waits meanwhile.
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    const json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
    auto* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
    const auto show = name == "plugin:dialog|open" ? file_dialog_open : file_dialog_save;
    show(gtk_widget_is_toplevel(GTK_WIDGET(parent)) ? parent : nullptr, options,
         [port](json chosen) { port->resolve(std::move(chosen)); });
    return;
  }
  if (name == "plugin:clipboard-manager|read_text") {
    clipboard_text_read([port](std::optional<std::string> text) {
      port->resolve(text ? json(std::move(*text)) : json(nullptr));
    });
    return;
  }
  if (!dispatcher_->dispatch(name, std::move(args), port)) port->reject(Dispatcher::not_found_error(name));
}

void Bridge::channel_report(const json& report) {
  const bool ack = report.contains("ack");
  const json& id = ack ? report["ack"] : report["fail"];
  if (!id.is_number_unsigned()) return;
  std::shared_ptr<ChannelReports> reports;
  {
    std::lock_guard lock(channels_mutex_);
    auto it = channels_.find(id.get<std::uint64_t>());
    if (it != channels_.end()) reports = it->second.lock();
  }
  if (!reports) return;
  std::function<void(std::uint64_t)> acked;
  std::function<void(std::uint64_t, std::chrono::duration<double>)> parsed;
  std::function<void(const std::string&)> failed;
  std::string why;
  {
    std::lock_guard lock(reports->mutex);
    if (reports->failed) return;
    if (ack) {
      acked = reports->watch.acked;
      parsed = reports->watch.parsed;
    } else {
      reports->failed = true;
      failed = reports->watch.failed;
      why = report.contains("why") && report["why"].is_string() ? report["why"].get<std::string>() : "";
    }
  }
  if (report.contains("n") && report["n"].is_number_unsigned()) {
    const auto n = report["n"].get<std::uint64_t>();
    // The page's own parse time of these bytes, in ms, where it sends one.
    const bool timed = report.contains("ms") && report["ms"].is_number() && report["ms"].get<double>() >= 0;
    if (parsed && timed)
      parsed(n, std::chrono::duration<double, std::milli>(report["ms"].get<double>()));
    else if (acked)
      acked(n);
  }
  if (failed) failed(why);
}

void Bridge::add_channel(std::uint64_t id, const std::shared_ptr<ChannelReports>& reports) {
  std::lock_guard lock(channels_mutex_);
  // A reloaded page numbers its channels from 1 again: the newest channel owns the number.
  channels_[id] = reports;
}

void Bridge::drop_channel(std::uint64_t id, const ChannelReports* reports) {
  std::lock_guard lock(channels_mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  auto live = it->second.lock();
  if (!live || live.get() == reports) channels_.erase(it);
}

void Bridge::emit(std::string_view event, Json payload) {
  push(wire(Json::array({"e", event, std::move(payload)})));
}

bool Bridge::push_bounded(std::string item) {
  {
    std::lock_guard lock(mutex_);
    if (outbox_bytes_ + item.size() > kOutboxLimit) return false;
  }
  push(std::move(item));
  return true;
}

void Bridge::push(std::string item) {
  std::lock_guard lock(mutex_);
  outbox_bytes_ += item.size() + 1;  // with its '[' or ','
  // Items join the last script while it has room, so the flush on the main thread only
  // closes it and hands it over, with no copy of the bytes there.
  if (!outbox_.empty() && outbox_.back().size() + item.size() + 2 <= kMaxScript) {
    outbox_.back() += ',';
    outbox_.back() += item;
  } else {
    std::string script;
    script.reserve(std::max(item.size() + 2, kScriptStart));
    script += '[';
    script += item;
    outbox_.push_back(std::move(script));
  }
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    // An idle source, not g_main_context_invoke: on the main thread that would run the flush
    // right here, under the lock.
    g_idle_add_full(G_PRIORITY_DEFAULT, &Bridge::flush, this, nullptr);
  }
}

gboolean Bridge::flush(gpointer raw) {
  auto* self = static_cast<Bridge*>(raw);
  // One script per turn: a fast producer cannot make the page parse one huge script while
  // the window stops answering; the rest follows on the next turn.
  auto* script = new std::string;
  {
    std::lock_guard lock(self->mutex_);
    if (self->outbox_.empty()) {
      self->flush_scheduled_ = false;
      delete script;
      return G_SOURCE_REMOVE;
    }
    *script = std::move(self->outbox_.front());
    self->outbox_.pop_front();
    self->outbox_bytes_ -= std::min(self->outbox_bytes_, script->size());
    self->flush_scheduled_ = !self->outbox_.empty();
    if (self->flush_scheduled_) g_idle_add_full(G_PRIORITY_DEFAULT, &Bridge::flush, self, nullptr);
  }
  *script += ']';
  // The batch goes as an argument of one constant function, not as the text of a new script:
  // the page then compiles nothing per turn and keeps no source of it, and a flood of output
  // costs it a JSON parse instead of a script parse. Every item is well-formed UTF-8 (JSON
  // written here, with broken text replaced), so GLib need not check it again or copy it.
  GVariant* text = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, script->c_str(), script->size() + 1, TRUE,
      [](gpointer s) { delete static_cast<std::string*>(s); }, script);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "b", text);
  // The call only borrows its arguments: left floating, the dictionary and the serialised copy
  // of the batch made from it would stay for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(self->view_, kDeliver, -1, arguments, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
  return G_SOURCE_REMOVE;
}

}  // namespace zarn::shell
