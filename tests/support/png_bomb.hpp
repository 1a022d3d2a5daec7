// A decompression bomb: a PNG that claims a huge all-black picture in a few hundred
// kilobytes (8000 x 8000 RGB deflates to about 190 KB). Streams the rows, so making
// one costs no memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::testing {

inline std::string png_bomb(uint32_t width, uint32_t height, int level = Z_BEST_COMPRESSION) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  auto chunk = [&](const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, not interlaced
  chunk("IHDR", ihdr);

  z_stream z{};
  deflateInit(&z, level);
  std::vector<uint8_t> row(1 + static_cast<size_t>(width) * 3, 0);  // filter byte 0, black
  std::string idat;
  std::vector<uint8_t> buf(1 << 16);
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = last ? nullptr : row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    int rc;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", "");
  return out;
}

}  // namespace quillet::testing
