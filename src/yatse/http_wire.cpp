// HTTP/1.1 request heads, chunked bodies, content decoding and reply heads.
#include "yatse/http_wire.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quillet::yatse::http {

namespace {

// ASCII-only lowering: bytes outside A–Z, UTF-8 bytes among them, pass unchanged, so the header
// comparisons below do not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive equality for header names and options: "content-length" matches
// "Content-Length", and strings of different length never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The token characters of HTTP are letters, digits and the listed symbols. The '\0' test is needed
// because strchr also finds the string's own terminator, which would make a NUL byte count as a
// token character.
bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// An empty string is no token, so a request line starting with a blank or a header line starting
// with ':' is refused.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

// Only spaces and tabs are stripped, the optional white space HTTP allows around values and list
// elements.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls f on each trimmed, non-empty element of a comma-separated list.
template <class F>
void for_each_element(std::string_view list, F f) {
  // Empty elements are skipped, so "chunked,, ," gives one call for "chunked" and a list of only
  // commas gives none; take_header counts the calls to tell such a list apart.
  while (true) {
    size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    if (!item.empty()) f(item);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// The value of a hex digit in either case, or -1 for anything else, which callers take as "not
// hex".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Cuts the target at the first '?' or '#', then turns each "%hh" into its byte: "/a%20b?x=1" gives
// "/a b". A '%' without two hex digits after it, as in "/100%" or "/%zz", is kept as it is.
std::string decode_path(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    // The bound makes sure both hex digits lie inside the target before they are read.
    if (target[i] == '%' && i + 2 < target.size()) {
      int hi = hex_value(target[i + 1]);
      int lo = hex_value(target[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(target[i]);
  }
  return out;
}

// Methods are matched case-sensitively; "get" or any other token becomes Other rather than failing
// the parse.
Method method_of(std::string_view m) {
  if (m == "GET") return Method::Get;
  if (m == "POST") return Method::Post;
  if (m == "HEAD") return Method::Head;
  if (m == "PUT") return Method::Put;
  if (m == "PATCH") return Method::Patch;
  if (m == "DELETE") return Method::Delete;
  if (m == "OPTIONS") return Method::Options;
  return Method::Other;
}

// The next line of `data` from `pos` (without CR LF); false at the end.
bool next_line(std::string_view data, size_t& pos, std::string_view& line) {
  size_t nl = data.find('\n', pos);
  // Without a line feed the line is incomplete and nothing is returned; parse_head then calls the
  // head malformed.
  if (nl == std::string_view::npos) return false;
  line = data.substr(pos, nl - pos);
  // Only one CR directly before the LF is removed, so CRLF and bare LF line ends are both
  // accepted; any other CR stays in the line for clean_line to refuse.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = nl + 1;
  return true;
}

// A CR or a NUL inside a line makes it malformed.
bool clean_line(std::string_view line) {
  for (char c : line)
    if (c == '\r' || c == '\0') return false;
  return true;
}

}  // namespace

size_t find_head_end(std::string_view data, size_t from) {
  // A blank line is "\n\n" or "\n\r\n"; step back so a split one is found.
  size_t start = from > 2 ? from - 2 : 0;
  // Example: with "GET / HTTP/1.1\r\n\r" already searched (from = 17) and "\n" arriving, the
  // search restarts at index 15, the LF ending the request line, finds CR LF after it and returns
  // 18.
  for (size_t i = data.find('\n', start); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    // "\n\n" ends just past the second LF, at i + 2; "\n\r\n" ends at i + 3.
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// Each comma-separated value must be all digits and equal to the others: "5, 5" gives 5, while "5,
// 6", "+5", "5 5" and "5," give nullopt (the empty element after the trailing comma fails).
std::optional<uint64_t> parse_content_length(std::string_view value) {
  std::optional<uint64_t> result;
  while (true) {
    size_t comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    // Digits only: no sign, no blank inside, nothing empty.
    if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    uint64_t n = 0;
    for (char c : item)
      n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(c - '0');
    // Values in one header line must agree; take_header compares the values of separate
    // Content-Length lines.
    if (result && *result != n) return std::nullopt;
    result = n;
    if (comma == std::string_view::npos) return result;
    value.remove_prefix(comma + 1);
  }
}

namespace {

// "method SP target SP version", single blanks; false when malformed.
bool parse_request_line(std::string_view line, RequestHead& out, bool& http10) {
  // Any third space, as in a double blank or a target with an unencoded blank, makes the line
  // malformed.
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  // A tab in the target is refused as well, since only spaces were taken as separators.
  if (!is_token(method) || target.empty() || target.find('\t') != std::string_view::npos) return false;
  // Only 1.0 and 1.1 pass; http10 later decides the keep-alive default, whether Expect counts and
  // whether chunked framing is allowed.
  if (version == "HTTP/1.1") {
    http10 = false;
  } else if (version == "HTTP/1.0") {
    http10 = true;
  } else {
    return false;
  }
  out.method = method_of(method);
  out.path = decode_path(target);
  return true;
}

// What the header fields seen so far say, for the checks after the last one.
struct HeaderFacts {
  bool http10 = false;
  bool has_length = false;
  bool has_te = false;
  // te_ok starts true and is only ever cleared, so one refused Transfer-Encoding line spoils the
  // whole request.
  bool te_ok = true;
  bool conn_close = false;
  bool conn_keep = false;
  bool has_type = false;
  bool has_encoding = false;
};

// One header field; false when it makes the request malformed.
bool take_header(std::string_view name, std::string_view value, HeaderFacts& f, RequestHead& out) {
  // Content-Length lines that differ make the request malformed rather than letting one of them
  // win.
  if (iequals(name, "Content-Length")) {
    auto n = parse_content_length(value);
    if (!n || (f.has_length && *n != out.content_length)) return false;
    out.content_length = *n;
    f.has_length = true;
  } else if (iequals(name, "Transfer-Encoding")) {
    // Only "chunked" is understood; any other coding leaves the length unknown.
    f.has_te = true;
    // All Transfer-Encoding lines together must hold exactly one "chunked": "gzip, chunked" fails
    // on gzip, a second "chunked" fails because out.chunked is already set, and an empty value
    // counts no elements. parse_head refuses these cases.
    size_t count = 0;
    for_each_element(value, [&](std::string_view coding) {
      ++count;
      if (!iequals(coding, "chunked") || out.chunked) f.te_ok = false;
      out.chunked = true;
    });
    if (count == 0) f.te_ok = false;
  } else if (iequals(name, "Content-Type")) {
    // The first Content-Type wins; later ones are ignored.
    if (!f.has_type) out.content_type = std::string(value);
    f.has_type = true;
  } else if (iequals(name, "Content-Encoding")) {
    // Repeated Content-Encoding lines are joined into one lower-case list: "GZip" then "br" give
    // "gzip, br".
    if (f.has_encoding) out.content_encoding += ", ";
    for (char c : value) out.content_encoding.push_back(lower(c));
    f.has_encoding = true;
  } else if (iequals(name, "Connection")) {
    // When both close and keep-alive appear, close wins in parse_head.
    for_each_element(value, [&](std::string_view option) {
      if (iequals(option, "close")) f.conn_close = true;
      if (iequals(option, "keep-alive")) f.conn_keep = true;
    });
  } else if (iequals(name, "Expect")) {
    // The whole trimmed value is compared; expect_continue stays false for HTTP/1.0, whose version
    // is already known from the request line.
    if (iequals(value, "100-continue")) out.expect_continue = !f.http10;
  }
  return true;
}

// The hex size at the start of a chunk line (extensions after ";" ignored), or
// nullopt when it is not one.
std::optional<uint64_t> chunk_size(std::string_view line) {
  // Example: "1A;ext=x" gives 26.
  std::string_view size = trim(line.substr(0, line.find(';')));
  // At most 15 hex digits keeps the value below 2^60, so n * 16 cannot overflow.
  if (size.empty() || size.size() > 15) return std::nullopt;
  uint64_t n = 0;
  for (char c : size) {
    int v = hex_value(c);
    if (v < 0) return std::nullopt;
    n = n * 16 + static_cast<uint64_t>(v);
  }
  return n;
}

}  // namespace

HeadStatus parse_head(std::string_view data, RequestHead& out) {
  // The output is reset first, so fields of an earlier request never carry over, even when parsing
  // fails partway.
  out = RequestHead{};
  size_t pos = 0;
  std::string_view line;
  // The data must start with a whole request line free of CR and NUL; anything else is Bad.
  if (!next_line(data, pos, line) || !clean_line(line)) return HeadStatus::Bad;
  HeaderFacts f;
  if (!parse_request_line(line, out, f.http10)) return HeadStatus::Bad;

  while (true) {
    // Running out of lines before the blank one means the head was not complete.
    if (!next_line(data, pos, line)) return HeadStatus::Bad;
    if (line.empty()) break;
    if (!clean_line(line)) return HeadStatus::Bad;
    // Folded continuation lines are obsolete and refused.
    if (line.front() == ' ' || line.front() == '\t') return HeadStatus::Bad;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeadStatus::Bad;
    std::string_view name = line.substr(0, colon);
    // A blank before the colon, as in "Host :", makes the name no token and the head Bad.
    if (!is_token(name)) return HeadStatus::Bad;
    if (!take_header(name, trim(line.substr(colon + 1)), f, out)) return HeadStatus::Bad;
  }
  // Transfer-Encoding together with Content-Length, with a refused coding or in HTTP/1.0 is
  // ambiguous framing and refused.
  if (f.has_te && (!f.te_ok || f.has_length || f.http10)) return HeadStatus::Bad;
  if (!f.has_te) out.chunked = false;
  // HTTP/1.1 stays open unless "close" is given; HTTP/1.0 stays open only with "keep-alive";
  // "close" overrides both.
  out.keep_alive = !f.conn_close && (!f.http10 || f.conn_keep);
  return HeadStatus::Ok;
}

// line_ keeps an unfinished line between calls, so a size line split across reads is joined;
// `used` counts only what this call consumed.
ChunkedDecoder::Result ChunkedDecoder::feed(std::string_view data, size_t& used, std::string& out,
                                            size_t limit) {
  constexpr size_t kMaxLine = 1024;
  used = 0;
  while (used < data.size()) {
    if (state_ == State::Data) {
      // In Data, payload bytes are copied without scanning for line ends, up to what the chunk
      // still owes.
      size_t take = static_cast<size_t>(std::min<uint64_t>(left_, data.size() - used));
      if (out.size() + take > limit) return Result::TooLarge;
      out.append(data.data() + used, take);
      used += take;
      left_ -= take;
      if (left_ == 0) state_ = State::DataEnd;
      continue;
    }
    // The other states read one line.
    size_t nl = data.find('\n', used);
    size_t end = nl == std::string_view::npos ? data.size() : nl;
    line_.append(data.data() + used, end - used);
    // Size, chunk-end and trailer lines are capped at 1024 bytes, counting what earlier calls left
    // in line_, so an endless line ends in Bad instead of growing the buffer.
    if (line_.size() > kMaxLine) return Result::Bad;
    // An unfinished line takes all the input and waits in line_ for the next call.
    if (nl == std::string_view::npos) {
      used = data.size();
      return Result::NeedMore;
    }
    used = nl + 1;
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!clean_line(line)) return Result::Bad;
    // take_line answers NeedMore to go on with the next line; any other result ends this call at
    // once.
    if (Result r = take_line(line, out.size(), limit); r != Result::NeedMore) return r;
    line_.clear();
  }
  return Result::NeedMore;
}

ChunkedDecoder::Result ChunkedDecoder::take_line(std::string_view line, size_t out_size,
                                                 size_t limit) {
  // Example: "4\r\nWiki\r\n0\r\n\r\n" goes Size (4), Data, DataEnd on the empty line, Size (0),
  // Trailer, and Done on the last empty line.
  switch (state_) {
    case State::Size: {
      std::optional<uint64_t> n = chunk_size(line);
      if (!n) return Result::Bad;
      // The room left is the limit minus what is already out, floored at zero, so a chunk that
      // cannot fit is refused before its bytes arrive: with limit 10 and 8 bytes out, a size of 3
      // is TooLarge.
      if (*n > limit - std::min(limit, out_size)) return Result::TooLarge;
      left_ = *n;
      state_ = *n == 0 ? State::Trailer : State::Data;
      break;
    }
    case State::DataEnd:
      // The line after chunk data must be empty; bytes there make the body Bad.
      if (!line.empty()) return Result::Bad;
      state_ = State::Size;
      break;
    case State::Trailer:
      if (line.empty()) {
        line_.clear();
        return Result::Done;
      }
      // Trailer fields are read and dropped.
      break;
    // Data lines never arrive here, because feed copies data directly.
    case State::Data:
      break;
  }
  return Result::NeedMore;
}

// body is replaced only on Ok; on Bad or TooLarge it keeps its encoded bytes.
Inflate inflate_body(std::string& body, size_t limit) {
  // One inflate pass with the given window bits; each 16 KiB of output is checked against the
  // limit before it is appended.
  auto run = [&](int window_bits, std::string& out) -> Inflate {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return Inflate::Bad;
    zs.next_in = reinterpret_cast<Bytef*>(body.data());
    zs.avail_in = static_cast<uInt>(body.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        inflateEnd(&zs);
        return Inflate::Bad;
      }
      size_t got = sizeof buf - zs.avail_out;
      if (out.size() + got > limit) {
        inflateEnd(&zs);
        return Inflate::TooLarge;
      }
      out.append(buf, got);
      if (rc == Z_OK && zs.avail_in == 0 && got == 0) break;  // truncated stream
    }
    inflateEnd(&zs);
    // Only a stream that reached its end counts; bytes after that end are not examined.
    return rc == Z_STREAM_END ? Inflate::Ok : Inflate::Bad;
  };
  std::string out;
  // 15 + 32: a zlib or a gzip header, told apart by zlib itself.
  Inflate r = run(15 + 32, out);
  // Only a Bad first pass is retried as raw deflate; TooLarge is final.
  if (r == Inflate::Bad) {
    out.clear();
    r = run(-15, out);  // "deflate" sent without its zlib wrapper
  }
  if (r == Inflate::Ok) body = std::move(out);
  return r;
}

namespace {
// Reason phrases for the statuses listed; any other code gets "Unknown".
std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}
}  // namespace

void append_reply_head(std::string& out, const ReplyHead& head, std::string_view keep_alive, size_t body_size) {
  char num[24];
  out += "HTTP/1.1 ";
  // "%d " writes the code with the blank before the reason, giving e.g. "HTTP/1.1 404 Not Found".
  int n = std::snprintf(num, sizeof num, "%d ", head.status);
  out.append(num, static_cast<size_t>(n));
  out += reason(head.status);
  out += "\r\n";
  // Names in the order the replies always had: sorted.
  if (!head.allow.empty()) {
    out += "Allow: ";
    out += head.allow;
    out += "\r\n";
  }
  if (head.close) out += "Connection: close\r\n";
  // Content-Length is always written, 0 for an empty body.
  n = std::snprintf(num, sizeof num, "%zu", body_size);
  out += "Content-Length: ";
  out.append(num, static_cast<size_t>(n));
  out += "\r\n";
  if (!head.content_type.empty()) {
    out += "Content-Type: ";
    out += head.content_type;
    out += "\r\n";
  }
  // Keep-Alive is left out of closing replies, which carry "Connection: close".
  if (!head.close && !keep_alive.empty()) {
    out += "Keep-Alive: ";
    out += keep_alive;
    out += "\r\n";
  }
  out += "\r\n";
}

bool is_json_content_type(std::string_view value) {
  // Parameters after ';' are cut, blanks trimmed and case lowered: "Application/JSON;
  // charset=utf-8" gives "application/json".
  std::string type(trim(value.substr(0, value.find(';'))));
  for (char& c : type) c = lower(c);
  if (type == "application/json") return true;
  constexpr std::string_view prefix = "application/";
  constexpr std::string_view suffix = "+json";
  // A suffix type needs a non-empty subtype before "+json" and no further '/':
  // "application/vnd.x+json" passes, "application/+json" and "application/a/b+json" do not.
  return type.size() > prefix.size() + suffix.size() && type.starts_with(prefix) && type.ends_with(suffix) &&
         type.find('/', prefix.size()) == std::string::npos;
}

}  // namespace quillet::yatse::http
