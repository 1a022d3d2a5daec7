// Decoding of EventServer datagrams at fixed offsets; no I/O.
#include "eventserver/packet.hpp"

#include <cstring>

#include "core/text.hpp"

namespace quillet::eventserver {

namespace {

// Reads the two bytes at `at` and `at + 1` as one big-endian value, so bytes 0x01 0x02 give
// 0x0102. Each byte goes through uint8_t before the shift so that a negative char cannot spread
// sign bits into the high byte. The caller must make sure both bytes lie inside `s`.
uint16_t be16(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// Reads four bytes, most significant first: bytes 0x00 0x00 0x01 0x00 give 256. As with be16, the
// caller checks the bounds.
uint32_t be32(std::string_view s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// Writes `v` high byte first, which is the byte order be16 reads back.
void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The text from `pos` up to the next NUL (or the end); `pos` moves past the NUL.
std::string_view next_text(std::string_view s, size_t& pos) {
  // A position at or past the end is pinned to the size, so every later call also returns empty
  // text.
  if (pos >= s.size()) {
    pos = s.size();
    return {};
  }
  size_t nul = s.find('\0', pos);
  if (nul == std::string_view::npos) nul = s.size();
  std::string_view t = s.substr(pos, nul - pos);
  // When no NUL was found, `nul` equals the size, so `pos` ends one past it and the check above
  // catches it on the next call.
  pos = nul + 1;
  return t;
}

}  // namespace

std::optional<Packet> decode_packet(std::string_view d) {
  // Every field read below ends by offset 22, so the 32-byte minimum keeps all of these indexes
  // inside the datagram.
  if (d.size() < kHeaderSize || d.substr(0, 4) != "XBMC") return std::nullopt;
  Packet p;
  p.header.major = static_cast<uint8_t>(d[4]);
  p.header.minor = static_cast<uint8_t>(d[5]);
  p.header.type = be16(d, 6);
  p.header.sequence = be32(d, 8);
  p.header.sequence_count = be32(d, 12);
  p.header.payload_length = be16(d, 16);
  p.header.token = be32(d, 18);
  // substr shortens the count to what is left, so a payload_length larger than the datagram is not
  // an error. A 40-byte datagram that claims 100 yields 8 payload bytes, and bytes past 32 +
  // payload_length are dropped.
  p.payload = d.substr(kHeaderSize, p.header.payload_length);
  return p;
}

std::string device_name(std::string_view payload) {
  size_t pos = 0;
  return text::sanitize_utf8(next_text(payload, pos));
}

std::optional<ButtonPayload> decode_button(std::string_view payload) {
  // The six bytes hold code, flags and amount. The two names may be missing, in which case
  // next_text returns them empty.
  if (payload.size() < 6) return std::nullopt;
  ButtonPayload b;
  b.code = be16(payload, 0);
  b.flags = be16(payload, 2);
  b.amount = be16(payload, 4);
  size_t pos = 6;
  b.map_name = text::sanitize_utf8(next_text(payload, pos));
  // Lower-cased so that it matches the lower-case rows of the button table.
  b.button_name = text::to_lower(next_text(payload, pos));
  return b;
}

std::optional<ActionPayload> decode_action(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  ActionPayload a;
  a.kind = static_cast<uint8_t>(payload[0]);
  std::string t = text::sanitize_utf8(payload.substr(1));
  // NULs left at either end are trimmed: "\0\0up\0" becomes "up", and text made only of NULs
  // becomes empty.
  size_t first = t.find_first_not_of('\0');
  if (first == std::string::npos) {
    t.clear();
  } else {
    size_t last = t.find_last_not_of('\0');
    t = t.substr(first, last - first + 1);
  }
  a.text = text::trim(t);
  return a;
}

// Zeroing first leaves bytes 22 to 31 at zero. The packet has type PING, sequence 1 of 1 and
// payload length 0, and it carries the peer's token.
void write_ping_ack(PingAck& out, uint32_t token) {
  out.fill(0);
  std::memcpy(out.data(), "XBMC", 4);
  out[4] = 2;
  out[5] = 0;
  put_be16(out.data() + 6, kTypePing);
  put_be32(out.data() + 8, 1);
  put_be32(out.data() + 12, 1);
  put_be16(out.data() + 16, 0);
  put_be32(out.data() + 18, token);
}

}  // namespace quillet::eventserver
