// The serial ports present on this computer, from sysfs: each terminal device that sits on a
// bus (a USB adapter, a PCI card, a Bluetooth link, a built-in UART that is really there),
// with a short description for people. Ports that sysfs doesn't show (pseudo-terminals,
// socat links) are typed by path and open just the same. Cheap enough to take every 2 s.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosts/host_types.hpp"

namespace zarn {

// Where the listing looks: the sysfs root and the folder its names live in. Tests place one
// with a fixture tree; the program uses the system's.
struct SerialSystem {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

struct SerialPortDescription {
  enum class Kind : std::uint8_t { usb, pci, bluetooth, other };
  std::string name;
  Kind kind = Kind::other;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

struct SerialPortInfo {
  std::string name;
  std::string label;
  bool operator==(const SerialPortInfo&) const = default;
};

// Every tty of `class/tty` that has a device behind it, in directory order; ttyS entries whose
// UART type is 0 (no chip there) are left out. Empty when the folder can't be read.
std::vector<SerialPortDescription> serial_port_enumerate(const SerialSystem& system);

std::string serial_port_label(const SerialPortDescription& d);
std::pair<std::string, std::uint64_t> port_sort_key(const std::string& name);

// Labelled, sorted by port_sort_key (stable) and without repeated names.
std::vector<SerialPortInfo> serial_port_list(const SerialSystem& system);

ordered_json to_json(const SerialPortInfo& p);

}  // namespace zarn
