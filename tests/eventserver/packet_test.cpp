// The pure decoder: header, payload bounds, button and action payloads, PING-ACK bytes.
#include <gtest/gtest.h>

#include "es_helpers.hpp"
#include "eventserver/packet.hpp"

namespace quillet::eventserver {
namespace {

using testing::button_payload;
using testing::datagram;
using testing::Hdr;

TEST(Packet, RejectsShortAndUnsignedDatagrams) {
  // A header with an empty payload is exactly 32 bytes. One byte fewer, an empty string or a
  // changed signature byte (offset 3) must each fail to decode.
  std::string good = datagram(Hdr{.type = kTypeHelo}, "");
  ASSERT_EQ(good.size(), 32u);
  EXPECT_TRUE(decode_packet(good));
  EXPECT_FALSE(decode_packet(good.substr(0, 31)));
  EXPECT_FALSE(decode_packet(""));
  std::string wrong = good;
  wrong[3] = 'X';
  EXPECT_FALSE(decode_packet(wrong));
}

TEST(Packet, DecodesHeaderFieldsAtFixedOffsets) {
  // Every field gets a non-default value, so a misplaced offset shows up. A length of 7 over an
  // 8-byte payload makes the decoder keep only 7 bytes.
  auto p = decode_packet(datagram(Hdr{.type = 0x0123, .length = 7, .major = 3, .minor = 9,
                                      .token = 0x01020304},
                                  "abcdefgh"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->header.major, 3);
  EXPECT_EQ(p->header.minor, 9);
  EXPECT_EQ(p->header.type, 0x0123);
  EXPECT_EQ(p->header.sequence, 1u);
  EXPECT_EQ(p->header.sequence_count, 1u);
  EXPECT_EQ(p->header.payload_length, 7);
  EXPECT_EQ(p->header.token, 0x01020304u);
  EXPECT_EQ(p->payload, "abcdefg");  // the byte after the length is not payload
}

TEST(Packet, PayloadNeverExceedsWhatArrived) {
  // The header claims 100 bytes but only 10 arrived. The payload holds what arrived, while
  // payload_length still reports the claim.
  auto p = decode_packet(datagram(Hdr{.length = 100}, std::string(10, 'x')));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload.size(), 10u);
  EXPECT_EQ(p->header.payload_length, 100);

  // A length of 4 on a 20-byte BUTTON payload leaves too little for a button.
  auto cut = decode_packet(datagram(Hdr{.length = 4}, std::string(20, 'y')));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->payload.size(), 4u);
  EXPECT_FALSE(decode_button(cut->payload));
}

TEST(Packet, DeviceNameStopsAtFirstNul) {
  EXPECT_EQ(device_name(""), "");
  EXPECT_EQ(device_name("Yatse"), "Yatse");
  // Everything after the first NUL is dropped. In the next case an invalid byte comes back as the
  // UTF-8 replacement character EF BF BD.
  EXPECT_EQ(device_name(std::string("Yatse\0icon-bytes", 16)), "Yatse");
  EXPECT_EQ(device_name("bad\xFF"), "bad\xEF\xBF\xBD");
}

TEST(Packet, ButtonPayloads) {
  auto b = decode_button(button_payload(0xF010, 0x0006, "R1", "Up"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->code, 0xF010);
  EXPECT_EQ(b->flags, 0x0006);
  EXPECT_EQ(b->map_name, "R1");
  EXPECT_EQ(b->button_name, "up");

  // Exactly six bytes: both texts empty.
  auto bare = decode_button(std::string("\x00\x0D\x00\x02\x00\x00", 6));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->code, 13);
  EXPECT_EQ(bare->map_name, "");
  EXPECT_EQ(bare->button_name, "");
  EXPECT_FALSE(decode_button(std::string(5, '\0')));

  // Map name kept as sent; button name fully lower-cased; further texts ignored.
  std::string p = button_payload(0, 2, "KB", "\xC3\x84VOLUME") + "extra";
  auto u = decode_button(p);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->map_name, "KB");
  EXPECT_EQ(u->button_name, "\xC3\xA4volume");

  // Missing button text (no NUL after the map).
  auto m = decode_button(std::string("\x00\x00\x00\x02\x00\x00KB", 8));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->map_name, "KB");
  EXPECT_EQ(m->button_name, "");
}

TEST(Packet, ButtonFlagsDecideWhetherToAct) {
  struct Case {
    uint16_t flags;
    bool acted;
  } cases[] = {{0x0004, false}, {0x0006, true}, {0x0002, true}, {0x0000, true},
               {0x0001, true},  {0x003B, true}, {0x0024, false}, {0xFFFB, true}};
  // Every case that sets bit 0x0004 (0x0004, 0x0024) expects no action. Every case without it
  // expects one, including 0xFFFB, which sets all the other bits.
  for (const auto& c : cases) EXPECT_EQ(button_acted_upon(c.flags), c.acted) << c.flags;
}

TEST(Packet, ActionTextStripping) {
  struct Case {
    std::string payload;
    std::string text;
  } cases[] = {
      {std::string("\x02PlayPause\0", 11), "PlayPause"},
      {std::string("\x01\0 Select \0", 10), "Select"},
      {std::string("\x01 \0Select", 9), std::string("\0Select", 7)},
      {std::string("\x01Sel\0ect", 8), std::string("Sel\0ect", 7)},
      {std::string("\x01\0\0", 3), ""},
      {std::string("\x01\t up \n", 7), "up"},
  };
  // The first byte is the kind. The cases fit NULs being dropped from both ends before blanks are
  // trimmed: in the third case the blank goes but the NUL behind it stays, and a NUL inside the
  // text is never removed.
  for (const auto& c : cases) {
    auto a = decode_action(c.payload);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, c.text);
  }
  // The kind is kept as a plain number up to 255. A payload made of the kind byte alone has no
  // text and fails.
  auto kind = decode_action(std::string("\xFFx", 2));
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->kind, 255);
  EXPECT_FALSE(decode_action("\x01"));
}

TEST(Packet, PingAckBytes) {
  PingAck ack;
  ack.fill(0xAA);
  write_ping_ack(ack, 0xDEADBEEF);
  // 32 bytes: type 0x0005 at offset 6, sequence and count 1, length 0, the given token at offset
  // 18, then ten zero bytes. The 0xAA fill proves that every byte is written.
  const std::string expected("XBMC\x02\x00\x00\x05\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00"
                             "\xDE\xAD\xBE\xEF\0\0\0\0\0\0\0\0\0\0",
                             32);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ack.data()), ack.size()), expected);
}

}  // namespace
}  // namespace quillet::eventserver
