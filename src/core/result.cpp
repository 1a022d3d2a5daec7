/*
 * Builds the two renderings of an Error: the readable message and a diagnostic form, with
 * quote_debug escaping text into a double-quoted literal. msg quotes its own message, io turns an
 * errno into its strerror text plus a structured diagnostic that names a kind, and with_debug
 * takes both forms as given.
 */
#include "core/result.hpp"

#include <cstdio>
#include <cstring>

namespace quillet {

std::string quote_debug(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Error Error::msg(std::string message) {
  std::string debug = quote_debug(message);
  return Error(std::move(message), std::move(debug));
}

namespace {
const char* errno_kind(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES: case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EPIPE: return "BrokenPipe";
    case ETIMEDOUT: return "TimedOut";
    case EINVAL: return "InvalidInput";
    case EILSEQ: return "InvalidData";
    // Any code not listed here, including unknown ones, reports the kind Other.
    default: return "Other";
  }
}
}  // namespace

Error Error::io(int code) {
  std::string message = std::strerror(code);
  std::string debug = "IoError { errno: " + std::to_string(code) + ", kind: " + errno_kind(code) +
                      ", message: " + quote_debug(message) + " }";
  // Code 2, for example, displays as its strerror text followed by " (os error 2)".
  return Error(message + " (os error " + std::to_string(code) + ")", std::move(debug));
}

Error Error::with_debug(std::string message, std::string debug) {
  return Error(std::move(message), std::move(debug));
}

}  // namespace quillet
