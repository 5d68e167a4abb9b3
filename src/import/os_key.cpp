/*
 * Turns a distribution id into an OS key by cleaning it up and comparing it with a fixed table in
 * which several ids can share one key.
 */
#include "import/os_key.hpp"

#include <array>
#include <utility>

#include "util/text.hpp"

namespace zarn {
namespace {

// Distribution id -> OS key. Keys are only outputs: "alma" or "mint" given back is unknown.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kDistroKeys{{
    {"ubuntu", "ubuntu"},
    {"debian", "debian"},
    {"rhel", "redhat"},
    {"redhat", "redhat"},
    {"centos", "centos"},
    {"fedora", "fedora"},
    {"rocky", "rocky"},
    {"almalinux", "alma"},
    {"alpine", "alpine"},
    {"arch", "arch"},
    {"archarm", "arch"},
    {"manjaro", "manjaro"},
    {"manjaro-arm", "manjaro"},
    {"gentoo", "gentoo"},
    {"nixos", "nixos"},
    {"kali", "kali"},
    {"linuxmint", "mint"},
    {"pop", "popos"},
    {"raspbian", "raspberrypi"},
    {"opensuse", "opensuse"},
    {"opensuse-leap", "opensuse"},
    {"opensuse-tumbleweed", "opensuse"},
    {"opensuse-microos", "opensuse"},
    {"sles", "suse"},
    {"sled", "suse"},
    {"suse", "suse"},
    {"openwrt", "openwrt"},
    {"freebsd", "freebsd"},
    {"openbsd", "openbsd"},
    {"truenas", "truenas"},
    {"pfsense", "pfsense"},
}};

}  // namespace

std::optional<std::string> os_key_from_distro(std::string_view id) {
  // Must stay a named local: `s` is a view into it, and so is whatever the quote stripping leaves.
  const std::string trimmed = trim(id);
  std::string_view s = trimmed;
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::string lower(s);
  // Changes ASCII letters only, so the result doesn't depend on the locale. An id written as RHEL
  // in double quotes becomes "rhel" and gives "redhat".
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Compares whole ids, so "opensuse-leap" needs its own row.
  for (const auto& [distro, key] : kDistroKeys)
    if (distro == lower) return std::string(key);
  return std::nullopt;
}

}  // namespace zarn
