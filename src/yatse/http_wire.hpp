// HTTP/1.1 on the wire, without I/O: request heads, body framing, reply heads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::yatse::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options, Other };

struct RequestHead {
  Method method = Method::Other;
  std::string path;  // percent-decoded, without query or fragment
  bool keep_alive = true;
  bool chunked = false;
  uint64_t content_length = 0;  // when not chunked
  bool expect_continue = false;
  std::string content_type;
  std::string content_encoding;  // lower case, trimmed
};

enum class HeadStatus {
  Ok,
  Bad,  // malformed or ambiguous: 400, and the connection cannot be reused
};

// The end of the head (just past its blank line) in `data`, searching from
// `from` on; npos while it is incomplete.
size_t find_head_end(std::string_view data, size_t from);

// Parses the complete request head at the start of `data`. Headers other than the
// framing, content and connection ones are skipped unread (Range, If-Range and
// Accept-Encoding among them: replies are always whole and uncompressed).
HeadStatus parse_head(std::string_view data, RequestHead& out);

// A Content-Length value: digits only, or a list of equal values ("5, 5").
// nullopt for a sign, white space inside, an empty value or values that differ.
std::optional<uint64_t> parse_content_length(std::string_view value);

// Decodes a chunked body as it arrives.
class ChunkedDecoder {
 public:
  enum class Result { NeedMore, Done, Bad, TooLarge };
  // Consumes bytes from `data` (how many in `used`), appending the payload to
  // `out`; TooLarge once `out` would pass `limit`.
  Result feed(std::string_view data, size_t& used, std::string& out, size_t limit);

 private:
  // One line of a non-data state, without its line end; NeedMore to read on.
  Result take_line(std::string_view line, size_t out_size, size_t limit);

  enum class State { Size, Data, DataEnd, Trailer } state_ = State::Size;
  std::string line_;
  uint64_t left_ = 0;
};

enum class Inflate { Ok, TooLarge, Bad };
// Undoes a gzip or deflate content encoding in place, stopping at `limit`.
Inflate inflate_body(std::string& body, size_t limit);

struct ReplyHead {
  int status = 200;
  std::string_view content_type;  // none when empty
  std::string_view allow;         // none when empty
  bool close = false;
};
// Appends the status line and headers (with the blank line) for a body of
// `body_size` bytes; `keep_alive` is the Keep-Alive value, unless `close`.
void append_reply_head(std::string& out, const ReplyHead& head, std::string_view keep_alive, size_t body_size);

// application/json or application/*+json, parameters and case aside.
bool is_json_content_type(std::string_view value);

}  // namespace quillet::yatse::http
