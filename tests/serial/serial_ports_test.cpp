// The port listing over sysfs fixture trees laid out the way the kernel lays them out:
// /sys/class/tty/<name> links into /sys/devices, `device` links to the port's device, buses
// named by `subsystem` links, USB descriptors in the USB device's folder.
#include "serial/serial_ports.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class SysfsTree {
 public:
  SysfsTree() {
    for (const char* bus : {"usb", "usb-serial", "pci", "bluetooth", "platform", "pnp"})
      fs::create_directories(root() / "bus" / bus);
    fs::create_directories(root() / "class" / "tty");
  }
  fs::path root() const { return dir_.path() / "sys"; }

  // A device folder under /sys/devices, on `bus`.
  fs::path device(const std::string& path, const std::string& bus) {
    const fs::path d = root() / "devices" / path;
    fs::create_directories(d);
    if (!fs::is_symlink(d / "subsystem"))
      fs::create_symlink(fs::relative(root() / "bus" / bus, d), d / "subsystem");
    return d;
  }
  fs::path usb_device(const std::string& path, const std::string& vendor, const std::string& product,
                      const char* maker, const char* name) {
    const fs::path d = device(path, "usb");
    write_file(d / "idVendor", vendor + "\n");
    write_file(d / "idProduct", product + "\n");
    if (maker) write_file(d / "manufacturer", std::string(maker) + "\n");
    if (name) write_file(d / "product", std::string(name) + "\n");
    return d;
  }
  // The tty's own folder under its device, linked from class/tty, with `device` pointing up.
  void tty(const std::string& name, const fs::path& device, const char* type = nullptr) {
    const fs::path t = device / "tty" / name;
    fs::create_directories(t);
    if (type) write_file(t / "type", std::string(type) + "\n");
    fs::create_symlink(fs::relative(device, t), t / "device");
    fs::create_symlink(fs::relative(t, root() / "class" / "tty"), root() / "class" / "tty" / name);
  }
  // A virtual terminal: no device behind it.
  void virtual_tty(const std::string& name) {
    const fs::path t = root() / "devices" / "virtual" / "tty" / name;
    fs::create_directories(t);
    fs::create_symlink(fs::relative(t, root() / "class" / "tty"), root() / "class" / "tty" / name);
  }
  SerialSystem system() const { return {root(), "/dev"}; }

 private:
  test::TempDir dir_;
};

TEST(SerialPorts, UsbPciBluetoothAndUartsFromSysfs) {
  SysfsTree t;
  const std::string hub = "pci0000:00/0000:00:14.0/usb1/";
  // FTDI adapter with both texts; a CH340 with a maker only; a PL2303 with none, and one with
  // blank texts; a CDC-ACM modem (the tty hangs off the interface, the ids are one up).
  auto ftdi = t.usb_device(hub + "1-1", "0403", "6001", "FTDI", "FT232R USB UART");
  t.tty("ttyUSB10", t.device(hub + "1-1/1-1:1.0/ttyUSB10", "usb-serial"));
  t.usb_device(hub + "1-2", "1a86", "7523", "QinHeng", nullptr);
  t.tty("ttyUSB2", t.device(hub + "1-2/1-2:1.0/ttyUSB2", "usb-serial"));
  t.usb_device(hub + "1-3", "0403", "6001", nullptr, nullptr);
  t.tty("ttyUSB3", t.device(hub + "1-3/1-3:1.0/ttyUSB3", "usb-serial"));
  t.usb_device(hub + "1-4", "067b", "2303", " \t", "  ");
  t.tty("ttyUSB4", t.device(hub + "1-4/1-4:1.0/ttyUSB4", "usb-serial"));
  t.usb_device(hub + "1-5", "2341", "0043", "Arduino", "Uno");
  t.tty("ttyACM0", t.device(hub + "1-5/1-5:1.0", "usb"));
  // A PCI serial card, a Bluetooth link, a real UART and the ones with no chip.
  t.tty("ttyS4", t.device("pci0000:00/0000:00:16.3", "pci"), "4");
  t.tty("rfcomm0", t.device("pci0000:00/0000:00:14.0/usb1/1-7/1-7:1.0/bluetooth/hci0/hci0:1", "bluetooth"));
  t.tty("ttyS0", t.device("pnp0/00:04", "pnp"), "4");
  t.tty("ttyS1", t.device("platform/serial8250", "platform"), "0");
  t.tty("ttyS2", t.device("platform/serial8250", "platform"), "0");
  t.virtual_tty("tty0");
  t.virtual_tty("ptmx");
  (void)ftdi;

  const std::vector<SerialPortInfo> want = {
      {"/dev/rfcomm0", "Bluetooth"},
      {"/dev/ttyACM0", "Uno · Arduino"},
      {"/dev/ttyS0", ""},
      {"/dev/ttyS4", "PCI"},
      {"/dev/ttyUSB2", "QinHeng"},
      {"/dev/ttyUSB3", "USB 0403:6001"},
      {"/dev/ttyUSB4", "USB 067b:2303"},
      {"/dev/ttyUSB10", "FT232R USB UART · FTDI"},
  };
  EXPECT_EQ(serial_port_list(t.system()), want);
  EXPECT_EQ(to_json(want[1]).dump(), R"({"name":"/dev/ttyACM0","label":"Uno · Arduino"})");
}

TEST(SerialPorts, NamesLiveInTheDevFolderGiven) {
  SysfsTree t;
  t.tty("ttyUSB0", t.device("platform/x", "platform"));
  EXPECT_EQ(serial_port_list({t.root(), "/tmp/devs"}),
            (std::vector<SerialPortInfo>{{"/tmp/devs/ttyUSB0", ""}}));
}

TEST(SerialPorts, NoTreeGivesNoPorts) {
  test::TempDir empty;
  EXPECT_TRUE(serial_port_list({empty.path() / "nothing", "/dev"}).empty());
  EXPECT_TRUE(serial_port_list({empty.path(), "/dev"}).empty());
}

TEST(SerialPorts, LabelRules) {
  using K = SerialPortDescription::Kind;
  struct Case {
    SerialPortDescription d;
    std::string label;
  };
  const Case cases[] = {
      {{"", K::usb, 0xab, 0xc0d, "M", "P"}, "P · M"},
      {{"", K::usb, 0xab, 0xc0d, " ", "P"}, "P"},
      {{"", K::usb, 0xab, 0xc0d, "M", std::nullopt}, "M"},
      {{"", K::usb, 0xab, 0xc0d, "M", "\u00a0"}, "M"},  // Unicode white space is blank
      {{"", K::usb, 0xab, 0xc0d, std::nullopt, std::nullopt}, "USB 00ab:0c0d"},
      {{"", K::usb, 0, 0, " M ", " P "}, " P  ·  M "},  // used with its white space untouched
      {{"", K::pci}, "PCI"},
      {{"", K::bluetooth}, "Bluetooth"},
      {{"", K::other}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_port_label(c.d), c.label);
}

TEST(SerialPorts, SortKeysAndOrder) {
  using Key = std::pair<std::string, std::uint64_t>;
  EXPECT_EQ(port_sort_key("COM10"), (Key{"COM", 10}));
  EXPECT_EQ(port_sort_key("COM"), (Key{"COM", 0}));
  EXPECT_EQ(port_sort_key("COM03"), (Key{"COM", 3}));
  EXPECT_EQ(port_sort_key("X99999999999999999999999"), (Key{"X", 0}));  // past 64 bits
  EXPECT_LT(port_sort_key("COM"), port_sort_key("COM1"));
  EXPECT_LT(port_sort_key("COM2"), port_sort_key("COM10"));
  EXPECT_LT(port_sort_key("COM10"), port_sort_key("TTY1"));
  EXPECT_LT(port_sort_key("/dev/ttyS9"), port_sort_key("/dev/ttyUSB0"));
}

}  // namespace
}  // namespace zarn
