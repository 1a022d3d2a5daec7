// Fuzz target: the EventServer datagram decoder and the name lookups behind it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "eventserver/packet.hpp"
#include "eventserver/remote.hpp"

using namespace quillet;
using namespace quillet::eventserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loop never hands over more than its buffer holds.
  if (size > kReceiveBufferSize) size = kReceiveBufferSize;
  std::string_view d(reinterpret_cast<const char*>(data), size);
  auto p = decode_packet(d);
  if (!p) return 0;
  if (p->payload.size() > p->header.payload_length || p->payload.size() > size - kHeaderSize)
    std::abort();
  if (p->payload.data() != d.data() + kHeaderSize) std::abort();

  std::string name = device_name(p->payload);
  if (!text::valid_utf8(name)) std::abort();
  (void)text::escape_control(name);

  if (auto b = decode_button(p->payload)) {
    if (!text::valid_utf8(b->map_name) || !text::valid_utf8(b->button_name)) std::abort();
    (void)button_acted_upon(b->flags);
    (void)text::escape_control(b->button_name);
    if (!button_result(b->button_name)) (void)key_code_result(b->code);
  }
  if (auto a = decode_action(p->payload)) {
    if (!text::valid_utf8(a->text)) std::abort();
    if (!a->text.empty() && (a->text.front() == '\0' || a->text.back() == '\0')) {
      // Only white space may have hidden a NUL at an end.
      if (text::trim(a->text) != a->text) std::abort();
    }
    (void)action_result(a->text);
  }
  PingAck ack;
  write_ping_ack(ack, p->header.token);
  if (!decode_packet(std::string_view(reinterpret_cast<const char*>(ack.data()), ack.size())))
    std::abort();
  return 0;
}
