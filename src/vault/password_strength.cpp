// The estimator is zxcvbn-c, which answers entropy bits; the score uses zxcvbn's thresholds on
// the guesses that entropy stands for.
#include "vault/password_strength.hpp"

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "auth/stored_session.hpp"
#include "util/secret_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// zxcvbn's lists and keyboards are English: it sees no pattern in Cyrillic. The commonest
// Ukrainian passwords, in Cyrillic and as typed in Latin letters, likeliest first.
constexpr std::string_view kUkrainianWords[] = {
    "пароль",       "parol",   "gfhjkm",   "йцукен",    "кохання",  "kohannya", "kokhannia", "любов",
    "lyubov",       "liubov",  "україна",  "ukraina",   "ukrayina", "слава",    "slava",     "славаукраїні",
    "slavaukraini", "сонечко", "sonechko", "зайчик",    "zaychik",  "zaichyk",  "кицюня",    "kytsiunia",
    "котик",        "kotyk",   "привіт",   "pryvit",    "privit",   "мама",     "тато",      "київ",
    "kyiv",         "kiev",    "львів",    "lviv",      "одеса",    "odesa",    "харків",    "kharkiv",
    "дніпро",       "dnipro",  "ласкаво",  "серденько", "ангел",    "щастя",    "shchastia", "свобода"};

// The alphabet in order; every run of three letters or more in it counts as a word.
constexpr std::u32string_view kUkrainianAlphabet = U"абвгґдеєжзиіїйклмнопрстуфхцчшщьюя";

// The Ukrainian layout over the keys of the US one, so that zxcvbn's keyboard sees the rows
// and columns a Cyrillic password was typed on.
constexpr std::u32string_view kUkrainianKeys =
    U"йцукенгшщзхїфівапролджєячсмитьбюЙЦУКЕНГШЩЗХЇФІВАПРОЛДЖЄЯЧСМИТЬБЮ";
constexpr std::string_view kUsKeys = "qwertyuiop[]asdfghjkl;'zxcvbnm,.QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>";
static_assert(kUkrainianKeys.size() == kUsKeys.size());

char32_t upper_cyrillic(char32_t c) {
  if (c >= U'а' && c <= U'я') return c - 0x20;
  if (c == U'є' || c == U'і' || c == U'ї') return c - 0x50;
  if (c == U'ґ') return U'Ґ';
  return c;
}

std::string utf8_of(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Each word lower case, upper case and capitalised: zxcvbn folds only ASCII letters.
void add_cased(std::vector<std::string>& words, std::u32string_view word) {
  std::u32string upper(word), capital(word);
  for (auto& c : upper) c = upper_cyrillic(c);
  if (!capital.empty()) capital[0] = upper_cyrillic(capital[0]);
  words.push_back(utf8_of(word));
  if (upper != word) words.push_back(utf8_of(upper));
  if (capital != word && capital != upper) words.push_back(utf8_of(capital));
}

const std::vector<std::string>& ukrainian_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    for (auto w : kUkrainianWords) add_cased(out, code_points(w));
    for (std::size_t length = kUkrainianAlphabet.size(); length >= 3; --length)
      for (std::size_t at = 0; at + length <= kUkrainianAlphabet.size(); ++at)
        add_cased(out, kUkrainianAlphabet.substr(at, length));
    return out;
  }();
  return words;
}

// The keys a password was typed with when its letters are on the Ukrainian layout; empty when
// it has none of them.
SecretText us_keys_of(std::string_view password) {
  std::u32string chars = code_points(password);
  std::string out;
  bool moved = false;
  for (char32_t& c : chars) {
    if (auto at = kUkrainianKeys.find(c); at != std::u32string_view::npos) {
      out += kUsKeys[at];
      moved = true;
    } else {
      append_utf8(out, c);
    }
    c = U'\0';
  }
  if (!moved) secret_wipe(out);
  return SecretText(std::move(out));
}

double estimated_bits(const std::string& password, std::vector<const char*>& dict) {
  return ZxcvbnMatch(password.c_str(), dict.data(), nullptr);
}

}  // namespace

std::uint8_t password_score(std::string_view password, std::span<const std::string_view> user_inputs) {
  SecretText pwd{std::string(password)};
  std::vector<std::string> words(user_inputs.begin(), user_inputs.end());
  std::vector<const char*> dict;
  for (const auto& w : words) dict.push_back(w.c_str());
  for (const auto& w : ukrainian_words()) dict.push_back(w.c_str());
  dict.push_back(nullptr);
  double bits = estimated_bits(pwd.str(), dict);
  if (const SecretText typed = us_keys_of(pwd.str()); !typed.empty())
    bits = std::min(bits, estimated_bits(typed.str(), dict));
  const double log10_guesses = bits * std::log10(2.0);
  // Thresholds 10^3, 10^6, 10^8 and 10^10 guesses.
  if (log10_guesses < 3) return 0;
  if (log10_guesses < 6) return 1;
  if (log10_guesses < 8) return 2;
  if (log10_guesses < 10) return 3;
  return 4;
}

PasswordStrength passphrase_strength(std::string_view password,
                                     std::span<const std::string_view> user_inputs) {
  if (password.empty()) return {};
  PasswordStrength out;
  out.score = password_score(password, user_inputs);
  std::u32string chars = code_points(password);
  const std::size_t count = chars.size();
  std::fill(chars.begin(), chars.end(), U'\0');
  if (count < PASSWORD_MIN_CHARS) {
    out.warning = "Щонайменше " + std::to_string(PASSWORD_MIN_CHARS) + " символів";
  } else if (out.score >= PASSWORD_ACCEPT_SCORE) {
    out.acceptable = true;
  } else {
    out.warning = "Занадто простий — додайте слів або символів";
  }
  return out;
}

PasswordStrength check_password_strength(std::string_view password, const ManagedStates* states) {
  std::string email;
  if (states && states->get<AuthState>()) {
    auto session = stored_session_load(*states);
    if (session && *session) email = (*session)->account.email;
  }
  const std::string local = email.substr(0, email.find('@'));
  const std::string_view inputs[] = {email, local, "zarn", "hubra"};
  return passphrase_strength(password, inputs);
}

nlohmann::ordered_json password_strength_to_json(const PasswordStrength& strength) {
  nlohmann::ordered_json o;
  o["score"] = strength.score;
  o["acceptable"] = strength.acceptable;
  o["warning"] =
      strength.warning ? nlohmann::ordered_json(*strength.warning) : nlohmann::ordered_json(nullptr);
  return o;
}

}  // namespace zarn
