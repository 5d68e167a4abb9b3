// Reading a provider's JSON reply by key, strictly: a required key missing, or a value of the
// wrong type, marks the whole reply unreadable. Repeated keys are refused by the parser.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

class CloudReplyReader {
 public:
  // required: present and of the type. optional: absent or null is none. defaulted: absent is
  // none, null is wrong.
  enum class Need { required, optional, defaulted };

  bool ok() const { return ok_; }

  const nlohmann::json* object(const nlohmann::json& in, std::string_view key, Need need) {
    return typed(in, key, need, [](const nlohmann::json& v) { return v.is_object(); });
  }
  const nlohmann::json* array(const nlohmann::json& in, std::string_view key, Need need) {
    return typed(in, key, need, [](const nlohmann::json& v) { return v.is_array(); });
  }
  std::optional<std::string> text(const nlohmann::json& in, std::string_view key, Need need) {
    const nlohmann::json* v = typed(in, key, need, [](const nlohmann::json& j) { return j.is_string(); });
    if (!v) return std::nullopt;
    return v->get<std::string>();
  }
  // A value that must itself be of one type (an array element, a map value).
  bool expect(bool fits) {
    if (!fits) ok_ = false;
    return fits && ok_;
  }

 private:
  template <typename Fits>
  const nlohmann::json* typed(const nlohmann::json& in, std::string_view key, Need need, Fits fits) {
    if (!ok_ || !in.is_object()) return ok_ = false, nullptr;
    const auto it = in.find(key);
    if (it == in.end()) {
      if (need == Need::required) ok_ = false;
      return nullptr;
    }
    if (it->is_null() && need == Need::optional) return nullptr;
    if (!fits(*it)) return ok_ = false, nullptr;
    return &*it;
  }

  bool ok_ = true;
};

}  // namespace zarn
