/*
 * Finds serial ports by reading sysfs and turns them into sorted, labelled entries for display.
 * serial_port_list drives the work: enumeration walks class/tty and drops names without a device,
 * classify climbs from each device to the bus that describes it, and label and sort key are
 * derived from the result. Nothing is cached and no port is opened, so each call sees the tree as
 * it is then. A missing attribute leads to a plainer label, not to an error.
 */
#include "serial/serial_ports.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute without its closing line break; nothing when it can't be read.
std::optional<std::string> attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::optional<std::uint16_t> hex16(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const std::string t = trim(*s);
  std::uint16_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
  // The whole text must be hex digits that fit 16 bits: "0403" gives 0x0403, while "0x0403" stops
  // at the x and "10000" overflows, so both give nothing.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  const fs::path link = fs::canonical(dir / "subsystem", ec);
  return ec ? std::string() : link.filename().string();
}

// The nearest bus the device hangs from, walking up its parents inside the sysfs tree.
void classify(SerialPortDescription& d, const fs::path& device, const fs::path& root) {
  // Device and root are both resolved paths, so dir can meet root exactly. The root_path test is
  // the backstop: the parent of "/" is "/" again, and the loop would never end.
  for (fs::path dir = device; !dir.empty() && dir != root && dir != dir.root_path();
       dir = dir.parent_path()) {
    const std::string subsystem = subsystem_of(dir);
    // The climb decides by nearness: a Bluetooth link is met before the USB adapter that carries
    // it, and a USB device before the PCI controller above it. The folder of a USB interface has
    // no idVendor, so the climb goes on to the device itself.
    if (subsystem == "bluetooth") {
      d.kind = SerialPortDescription::Kind::bluetooth;
      return;
    }
    const auto vendor = hex16(attribute(dir / "idVendor"));
    const auto product = hex16(attribute(dir / "idProduct"));
    if (vendor && product) {
      d.kind = SerialPortDescription::Kind::usb;
      d.vendor_id = *vendor;
      d.product_id = *product;
      d.manufacturer = attribute(dir / "manufacturer");
      d.product = attribute(dir / "product");
      return;
    }
    if (subsystem == "pci") {
      d.kind = SerialPortDescription::Kind::pci;
      return;
    }
  }
}

bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

}  // namespace

std::vector<SerialPortDescription> serial_port_enumerate(const SerialSystem& system) {
  std::vector<SerialPortDescription> out;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(system.sysfs, ec);
  fs::directory_iterator it(system.sysfs / "class" / "tty", ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    std::error_code e;
    // Consoles, virtual terminals and ptmx have no device behind them.
    const fs::path device = fs::canonical(entry.path() / "device", e);
    if (e) continue;
    // Every 8250 driver registers its ttyS lines; type 0 means no UART answers there.
    if (name.starts_with("ttyS") && trim(attribute(entry.path() / "type").value_or("0")) == "0") continue;
    SerialPortDescription d;
    d.name = (system.dev / name).string();
    classify(d, device, root);
    out.push_back(std::move(d));
  }
  return out;
}

std::string serial_port_label(const SerialPortDescription& d) {
  char buffer[24];
  switch (d.kind) {
    case SerialPortDescription::Kind::usb:
      if (!blank(d.product)) return blank(d.manufacturer) ? *d.product : *d.product + " · " + *d.manufacturer;
      if (!blank(d.manufacturer)) return *d.manufacturer;
      // Four hex digits keep leading zeros, as in "USB 0403:6001": 13 characters and the
      // terminator, which fit the buffer.
      std::snprintf(buffer, sizeof buffer, "USB %04x:%04x", d.vendor_id, d.product_id);
      return buffer;
    case SerialPortDescription::Kind::pci:
      return "PCI";
    case SerialPortDescription::Kind::bluetooth:
      return "Bluetooth";
    case SerialPortDescription::Kind::other:
      break;
  }
  return {};
}

std::pair<std::string, std::uint64_t> port_sort_key(const std::string& name) {
  // Trailing digits count as a number, so "/dev/ttyUSB2", keyed ("/dev/ttyUSB", 2), sorts before
  // "/dev/ttyUSB10". A name without digits, or with a number too large for 64 bits, gets 0.
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  std::uint64_t number = 0;
  if (start < name.size()) {
    auto [end, ec] = std::from_chars(name.data() + start, name.data() + name.size(), number);
    if (ec != std::errc()) number = 0;
  }
  return {name.substr(0, start), number};
}

std::vector<SerialPortInfo> serial_port_list(const SerialSystem& system) {
  std::vector<SerialPortInfo> list;
  for (const auto& d : serial_port_enumerate(system)) list.push_back({d.name, serial_port_label(d)});
  std::stable_sort(list.begin(), list.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return port_sort_key(a.name) < port_sort_key(b.name);
  });
  // std::unique drops only neighbours, so it has to follow the sort.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.name == b.name; }),
             list.end());
  return list;
}

ordered_json to_json(const SerialPortInfo& p) {
  ordered_json o;
  o["name"] = p.name;
  o["label"] = p.label;
  return o;
}

}  // namespace zarn
