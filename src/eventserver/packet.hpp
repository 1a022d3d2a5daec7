// Kodi EventServer packets: a pure decoder of datagrams and the PING-ACK writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::eventserver {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kReceiveBufferSize = 2048;

inline constexpr uint16_t kTypeHelo = 0x01;
inline constexpr uint16_t kTypeBye = 0x02;
inline constexpr uint16_t kTypeButton = 0x03;
inline constexpr uint16_t kTypePing = 0x05;
inline constexpr uint16_t kTypeAction = 0x0A;

inline constexpr uint16_t kFlagDown = 0x02;  // BTN_DOWN
inline constexpr uint16_t kFlagUp = 0x04;    // BTN_UP

struct PacketHeader {
  uint8_t major = 0;
  uint8_t minor = 0;
  uint16_t type = 0;
  uint32_t sequence = 0;
  uint32_t sequence_count = 0;
  uint16_t payload_length = 0;  // as received; never trusted
  uint32_t token = 0;
};

struct Packet {
  PacketHeader header;
  // From offset 32 up to 32 + payload_length, or the end of the datagram if shorter.
  std::string_view payload;
};

// Nothing for a datagram under 32 bytes or without the "XBMC" signature.
std::optional<Packet> decode_packet(std::string_view datagram);

// HELO and PING: the payload up to its first NUL, as valid UTF-8.
std::string device_name(std::string_view payload);

struct ButtonPayload {
  uint16_t code = 0;
  uint16_t flags = 0;
  uint16_t amount = 0;
  std::string map_name;     // as received (valid UTF-8)
  std::string button_name;  // lower-cased
};

// Nothing when the payload is shorter than 6 bytes.
std::optional<ButtonPayload> decode_button(std::string_view payload);

// A press is acted upon unless it carries the key-up bit without the key-down bit.
constexpr bool button_acted_upon(uint16_t flags) {
  return (flags & kFlagDown) != 0 || (flags & kFlagUp) == 0;
}

struct ActionPayload {
  uint8_t kind = 0;
  std::string text;  // NULs, then white space stripped at both ends; case kept
};

// Nothing when the payload is shorter than 2 bytes.
std::optional<ActionPayload> decode_action(std::string_view payload);

using PingAck = std::array<uint8_t, kHeaderSize>;
// The 32-byte PING (version 2.0, sequence 1 of 1, no payload) echoing `token`.
void write_ping_ack(PingAck& out, uint32_t token);

}  // namespace quillet::eventserver
