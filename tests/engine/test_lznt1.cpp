// The LZNT1 decoder on hand-assembled streams: stored and compressed chunks, back-references
// whose offset/length split depends on the position in the chunk, chunk placement, the end
// marker, and damaged input.
#include "engine/lznt1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/le_reader.h"

namespace vantrel {
namespace {

// Takes plain ints so that the cases below can write 0xB0 without a cast; a value above 255 would
// keep just its low eight bits.
std::vector<std::byte> Stream(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values)
    out.push_back(static_cast<std::byte>(v));
  return out;
}

void Append(std::vector<std::byte> &out, std::string_view text) {
  for (char c : text)
    out.push_back(static_cast<std::byte>(c));
}

// Low byte first, the order of both chunk headers and back-reference tokens: 0xB008 becomes 08 B0.
void AppendU16(std::vector<std::byte> &out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

// A chunk: its header (data length - 1, signature bits 0x3000, compressed flag) and data.
std::vector<std::byte> Chunk(bool compressed, const std::vector<std::byte> &data) {
  std::vector<std::byte> out;
  out.reserve(2 + data.size());
  // The data must hold 1 to 4096 bytes. Five stored bytes give 0x3004 and a full 4096 give 0x3FFF;
  // with empty data the subtraction would wrap and set every header bit.
  AppendU16(out, static_cast<std::uint16_t>((compressed ? 0xB000 : 0x3000) | (data.size() - 1)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// No bounds check: from + count must lie inside out.
std::string Text(const std::vector<std::byte> &out, std::size_t from, std::size_t count) {
  return std::string(reinterpret_cast<const char *>(out.data()) + from, count);
}

TEST(Lznt1, DecodesSmallStreams) {
  struct Case {
    const char *what;
    std::vector<std::byte> stream;
    std::string expected;
  };
  std::vector<std::byte> literals = Stream({0x00});
  Append(literals, "abcdefgh");
  // Flag bits count from the lowest. Bit 3 is the fourth item of the group, so a, b and c are
  // literals and the token follows them.
  std::vector<std::byte> overlap = Stream({0x08});
  Append(overlap, "abc");
  // The token holds offset - 1 and length - 3. Nine bytes from three back means that the copy
  // rereads bytes it has just written, so it has to go forward one byte at a time.
  AppendU16(overlap, (2 << 12) | 6); // offset 3, length 9, at position 3 (4 offset bits)
  // Seventeen literals, then at position 17 a reference with 5 offset bits: offset 17, length 3.
  std::vector<std::byte> split = Stream({0x00});
  Append(split, "ABCDEFGH");
  split.push_back(std::byte{0x00});
  Append(split, "IJKLMNOP");
  split.push_back(std::byte{0x02});
  Append(split, "Q");
  // 16 << 11 is 0x8000. Split with four offset bits it would mean offset 9 and yield "IJK" instead
  // of "ABC", so this case tells the two splits apart.
  AppendU16(split, 16 << 11);
  std::vector<std::byte> stored;
  Append(stored, "plain");
  const Case cases[] = {
      {"stored chunk", Chunk(false, stored), "plain"},
      {"literals only", Chunk(true, literals), "abcdefgh"},
      {"overlapping back-reference", Chunk(true, overlap), "abcabcabcabc"},
      {"offset field widens past position 16", Chunk(true, split), "ABCDEFGHIJKLMNOPQABC"},
  };
  for (const Case &c : cases) {
    std::vector<std::byte> out(64);
    EXPECT_EQ(Lznt1Decompress(c.stream, out), c.expected.size()) << c.what;
    EXPECT_EQ(Text(out, 0, c.expected.size()), c.expected) << c.what;
    // The buffer starts zeroed and is longer than the expected texts, so a byte written past the
    // decoded end shows here.
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(c.expected.size()), out.end(),
                            [](std::byte b) { return b == std::byte{0}; }))
        << c.what;
  }
}

TEST(Lznt1, SplitFollowsThePositionDeepInTheChunk) {
  // 1000 literals, then at position 1000 (10 offset bits, 6 length bits) a reference back to
  // the start with the longest length of that split: 63 + 3.
  std::vector<std::byte> data;
  for (int group = 0; group < 125; ++group) {
    data.push_back(std::byte{0x00});
    // The values repeat after 251 bytes, so a copy from a slightly wrong offset cannot match.
    for (int i = 0; i < 8; ++i)
      data.push_back(static_cast<std::byte>((group * 8 + i) * 7 % 251));
  }
  data.push_back(std::byte{0x01});
  AppendU16(data, static_cast<std::uint16_t>((999 << 6) | 63));
  std::vector<std::byte> out(4096);
  EXPECT_EQ(Lznt1Decompress(Chunk(true, data), out), 1066u);
  for (std::size_t i = 0; i < 66; ++i)
    EXPECT_EQ(out[1000 + i], out[i]) << i;
  EXPECT_EQ(out[1066], std::byte{0});
}

TEST(Lznt1, EachChunkFillsItsOwn4096Bytes) {
  std::vector<std::byte> full(4096);
  // Values run from 1 to 200 and are never zero, so an unwritten output byte cannot pass for data.
  for (std::size_t i = 0; i < full.size(); ++i)
    full[i] = static_cast<std::byte>(i % 200 + 1);
  std::vector<std::byte> short_data;
  Append(short_data, "short");
  std::vector<std::byte> second = Stream({0x00});
  Append(second, "xyz");
  auto stream = Chunk(false, full);
  const auto tail = Chunk(true, second);
  stream.insert(stream.end(), tail.begin(), tail.end());
  std::vector<std::byte> out(3 * 4096);
  EXPECT_EQ(Lznt1Decompress(stream, out), 4096u + 3);
  EXPECT_TRUE(std::equal(full.begin(), full.end(), out.begin()));
  EXPECT_EQ(Text(out, 4096, 3), "xyz");

  // A chunk that yields fewer than 4096 bytes leaves the rest of its part zero.
  auto gap = Chunk(false, short_data);
  gap.insert(gap.end(), tail.begin(), tail.end());
  std::vector<std::byte> out2(2 * 4096);
  // The result is the position after the last decoded byte, gap included, and not the eight bytes
  // really produced.
  EXPECT_EQ(Lznt1Decompress(gap, out2), 4096u + 3);
  EXPECT_EQ(Text(out2, 0, 5), "short");
  EXPECT_TRUE(std::all_of(out2.begin() + 5, out2.begin() + 4096,
                          [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_EQ(Text(out2, 4096, 3), "xyz");
}

TEST(Lznt1, StopsAtTheEndMarkerAndAtAFullOutput) {
  // Five literals do not fill the group of eight: the chunk's data may end inside a group without
  // being damaged.
  std::vector<std::byte> first = Stream({0x00});
  Append(first, "first");
  std::vector<std::byte> stream = Chunk(true, first);
  AppendU16(stream, 0);
  const auto more = Chunk(true, first);
  stream.insert(stream.end(), more.begin(), more.end());
  std::vector<std::byte> out(2 * 4096);
  // 5 and not 4096 + 5: the chunk behind the marker is sound, so only the marker can have stopped
  // the decoder.
  EXPECT_EQ(Lznt1Decompress(stream, out), 5u);
  EXPECT_EQ(out[4096], std::byte{0});

  std::vector<std::byte> small(3);
  EXPECT_EQ(Lznt1Decompress(Chunk(true, first), small), 3u);
  EXPECT_EQ(Text(small, 0, 3), "fir");
}

TEST(Lznt1, DamagedInputEndsTheChunkAndLeavesZeros) {
  struct Case {
    const char *what;
    std::vector<std::byte> stream;
    std::size_t reached;
  };
  std::vector<std::byte> ref_first = Stream({0x01});
  AppendU16(ref_first, 0x0005);
  std::vector<std::byte> ref_too_far = Stream({0x04});
  Append(ref_too_far, "ab");
  AppendU16(ref_too_far, (7 << 12) | 0); // offset 8 at position 2
  std::vector<std::byte> cut_token = Stream({0x04});
  Append(cut_token, "ab");
  cut_token.push_back(std::byte{0x01});                            // half a token
  // The header reads 0xBFB0; its low twelve bits are 0xFB0 = 4016, one less than the length. Only
  // the flag byte and three literals follow, and those literals still count.
  std::vector<std::byte> claims_more = Stream({0xB0, 0xBF, 0x00}); // 4017 bytes claimed
  Append(claims_more, "abc");
  const Case cases[] = {
      {"reference before any byte", Chunk(true, ref_first), 0},
      {"reference before the chunk's start", Chunk(true, ref_too_far), 2},
      {"token cut off", Chunk(true, cut_token), 2},
      {"chunk longer than the input", claims_more, 3},
      {"half a header", Stream({0x05}), 0},
      {"nothing", {}, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::byte> out(4096);
    EXPECT_EQ(Lznt1Decompress(c.stream, out), c.reached) << c.what;
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(c.reached), out.end(), [](std::byte b) {
      return b == std::byte{0};
    })) << c.what;
  }
}

} // namespace
} // namespace vantrel
