// Feeds arbitrary server bytes to the SFTP packet reader and every reply parser. The first
// byte steers the split. Besides not crashing: the packets are the same whole and split, none
// is over the reader's cap, and a parsed name list never holds more entries than bytes allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sftp/detail/sftp_packet.hpp"

namespace {

using namespace zarn;
using namespace zarn::sftp;

void parse_every_way(const Packet& p) {
  if (p.body.size() + 1 > kMaxIncoming) std::abort();
  Version v;
  if (p.type == kVersion) parse_version(p.body, v);
  // Each reply parser over the body after the id, whatever the type says.
  wire::Reader id(p.body);
  std::uint32_t request = 0;
  if (!id.u32(request)) return;
  const std::span<const unsigned char> rest(p.body.data() + 4, p.body.size() - 4);
  {
    wire::Reader r(rest);
    Status s;
    parse_status(r, s);
  }
  {
    wire::Reader r(rest);
    std::string h;
    parse_handle(r, h);
  }
  {
    wire::Reader r(rest);
    std::span<const unsigned char> d;
    if (parse_data(r, d) && d.size() > rest.size()) std::abort();
  }
  {
    wire::Reader r(rest);
    std::vector<NameEntry> names;
    if (parse_names(r, names) && names.size() > rest.size() / 12) std::abort();
  }
  {
    wire::Reader r(rest);
    Attrs a;
    read_attrs(r, a);
  }
  {
    wire::Reader r(rest);
    Limits l;
    parse_limits(r, l);
  }
}

std::vector<Packet> drain(PacketReader& r, bool& bad) {
  std::vector<Packet> out;
  Packet p;
  for (;;) {
    const auto n = r.next(p);
    if (n == PacketReader::Next::none) break;
    if (n == PacketReader::Next::bad) {
      bad = true;
      break;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 61;
  const std::span<const unsigned char> in(data + 1, size - 1);

  PacketReader whole;
  whole.feed(in);
  bool whole_bad = false;
  const auto expected = drain(whole, whole_bad);
  for (const auto& p : expected) parse_every_way(p);

  PacketReader split;
  bool split_bad = false;
  std::vector<Packet> got;
  for (std::size_t at = 0; at < in.size() && !split_bad; at += step) {
    split.feed(in.subspan(at, std::min(step, in.size() - at)));
    auto more = drain(split, split_bad);
    got.insert(got.end(), more.begin(), more.end());
  }
  if (got.size() != expected.size() || split_bad != whole_bad) std::abort();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].type != expected[i].type || got[i].body != expected[i].body) std::abort();
  return 0;
}
