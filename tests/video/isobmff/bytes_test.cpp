// Byte sources, the cursor, box headers and box iteration, and the demuxer's error texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <memory>

#include "box_writer.hpp"
#include "support/support.hpp"
#include "video/isobmff/bytes.hpp"
#include "video/isobmff/source.hpp"

using namespace zadoziv::isobmff;
using namespace zadoziv::isobmff::testing;
using bytes::FourCc;
using error::Error;

namespace {

// Byte 0xA9 is read as Latin-1 and printed as two UTF-8 bytes, and each control byte becomes a
// question mark. Trailing spaces belong to the code and are kept.
TEST(FourCc, DisplayForm) {
  EXPECT_EQ(FourCc::from_u32(0xA96E616D).to_string_lossy(), "\xC2\xA9nam");
  EXPECT_EQ(FourCc::from_u32(0x00010203).to_string_lossy(), "????");
  EXPECT_EQ(FourCc("qt  ").to_string_lossy(), "qt  ");
  EXPECT_EQ(FourCc::from_u32(FourCc("moov").value()), FourCc("moov"));
}

TEST(Errors, DisplayTexts) {
  const std::pair<Error, const char*> cases[] = {
      {Error::io(source::IoError{source::IoError::Kind::UnexpectedEof, 0, "failed to fill whole buffer"}),
       "I/O error: failed to fill whole buffer"},
      {Error::truncated("stbl child"), "truncated data while reading stbl child"},
      {Error::invalid("traf without tfhd"), "invalid data: traf without tfhd"},
      {Error::unsupported("compressed movie header (cmov)"), "unsupported: compressed movie header (cmov)"},
      {Error::limit_exceeded("sample count"), "size limit exceeded: sample count"},
      {Error::no_moov(), "no moov box found"},
      {Error::track_index(3), "track index 3 out of range"},
      {Error::sample_index(12), "sample index 12 out of range"},
  };
  // The texts are compared in full, so a change of wording in the error module has to be made here
  // too.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);
  EXPECT_EQ(error::kind_name(Error::Kind::LimitExceeded), "limit_exceeded");
}

TEST(BoxHeader, Forms) {
  // Seven bytes are one short of the smallest header, the 32-bit size and the type.
  EXPECT_EQ(bytes::parse_box_header(Bytes(7, 0)).error().to_string(), "truncated data while reading box header");
  // 64-bit size needs 16 bytes
  EXPECT_EQ(bytes::parse_box_header(W().u32(1).cc("mdat").u32(0)).error().to_string(),
            "truncated data while reading box header");
  auto big = bytes::parse_box_header(W().u32(1).cc("mdat").u64(0x100000000ull));
  ASSERT_TRUE(big.has_value());
  // The header parser takes a size of 4 GiB although only 16 bytes are given. Checking the size
  // against the container is left to the box iteration.
  EXPECT_EQ(*big->size, 0x100000000ull);
  EXPECT_EQ(big->header_len, 16u);
  auto zero = bytes::parse_box_header(W().u32(0).cc("mdat"));
  ASSERT_TRUE(zero.has_value());
  // Size 0 is reported as no size, since the header alone cannot tell where the container ends.
  EXPECT_FALSE(zero->size.has_value());
  // uuid: 16 more bytes, and its declared size must hold the 24-byte header
  Bytes uuid = W().u32(20).cc("uuid").zeros(16);
  // All 24 header bytes are there, so it is the declared size of 20 that fails. The next case is
  // the reverse: a large enough size, but only 16 bytes of data.
  EXPECT_EQ(bytes::parse_box_header(uuid).error().to_string(), "invalid data: box 'uuid' size 20 smaller than its header");
  EXPECT_EQ(bytes::parse_box_header(W().u32(40).cc("uuid").zeros(8)).error().to_string(),
            "truncated data while reading box header");
  // A size of exactly 24 is the smallest valid one and leaves an empty payload.
  auto u = bytes::parse_box_header(W().u32(24).cc("uuid").u32(0x11223344).zeros(12));
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->header_len, 24u);
  EXPECT_EQ((*u->user_type)[0], 0x11);
  EXPECT_EQ(bytes::parse_box_header(W().u32(7).cc("free")).error().to_string(),
            "invalid data: box 'free' size 7 smaller than its header");
}

// Lists each box as type and payload size. An error goes to the caller's string, if there is one,
// and the string is left untouched otherwise. The loop goes on after an error, so it relies on the
// iterator returning nothing from then on.
std::vector<std::string> walk(const Bytes& data, std::string* error = nullptr) {
  std::vector<std::string> out;
  bytes::Boxes it(data);
  while (auto b = it.next()) {
    if (!*b) {
      if (error) *error = b->error().to_string();
      continue;
    }
    out.push_back((*b)->fourcc.to_string_lossy() + ":" + std::to_string((*b)->payload.size()));
  }
  return out;
}

TEST(Boxes, Iteration) {
  // zero padding shorter than a header ends quietly; a non-zero tail is an error
  std::string err;
  EXPECT_EQ(walk(cat({box("free", Bytes(3, 1)), Bytes(7, 0)}), &err), (std::vector<std::string>{"free:3"}));
  EXPECT_EQ(err, "");
  Bytes tail(7, 0);
  // A single non-zero byte turns the padding into a cut-off header.
  tail[3] = 1;
  EXPECT_EQ(walk(cat({box("free", {}), tail}), &err), (std::vector<std::string>{"free:0"}));
  EXPECT_EQ(err, "truncated data while reading box header");
  // a 64-bit size: the payload starts at byte 16
  EXPECT_EQ(walk(cat({box64("mdat", Bytes(5, 9)), box("free", {})})), (std::vector<std::string>{"mdat:5", "free:0"}));
  // size 0 takes all that remains
  EXPECT_EQ(walk(cat({box("ftyp", Bytes(4, 0)), box0("mdat", Bytes(10, 1))})),
            (std::vector<std::string>{"ftyp:4", "mdat:10"}));
  // a box larger than its container ends the iteration with an error
  Bytes over = cat({W().u32(100).cc("moov").zeros(44), box("free", {})});
  // The 60 bytes in the message are counted from the start of the box: 8 of header, 44 of payload
  // and the 8 of the box behind it. That second box is not reached.
  EXPECT_EQ(walk(over, &err), std::vector<std::string>{});
  EXPECT_EQ(err, "invalid data: box 'moov' size 100 exceeds its container (60 bytes left)");
  // find
  const Bytes two = cat({box("a   ", Bytes{1}), box("b   ", Bytes{2, 3})});
  ASSERT_TRUE(bytes::find(two, FourCc("b   ")).has_value());
  EXPECT_EQ(bytes::find(two, FourCc("b   "))->size(), 2u);
  EXPECT_FALSE(bytes::find(two, FourCc("c   ")).has_value());
  // The search stops at the oversized box and reports nothing found, not the error.
  EXPECT_FALSE(bytes::find(over, FourCc("free")).has_value());
}

// These reads return a result each. The data is 19 bytes long, and the typed reads use up exactly
// that.
TEST(Cur, ReadsAndBounds) {
  const Bytes d = W().u8(0x80).u16(0xFFFE).u32(0xFFFFFFFF).u64(0x3FF0000000000000ull).cc("abcd");
  bytes::Cur c(d, "test box");
  EXPECT_EQ(c.i8().value(), -128);
  EXPECT_EQ(c.i16().value(), -2);
  EXPECT_EQ(c.i32().value(), -1);
  EXPECT_EQ(c.f64().value(), 1.0);
  EXPECT_EQ(c.fourcc().value(), FourCc("abcd"));
  // A failed read leaves the position where it was, here at the end.
  EXPECT_EQ(c.u8().error().to_string(), "truncated data while reading test box");
  EXPECT_EQ(c.position(), d.size());
  bytes::Cur c2(d, "x");
  // Adding this count to a position above zero would wrap around, so the bound has to be checked
  // against what remains. The failed skip does not move the cursor.
  EXPECT_FALSE(c2.skip(std::numeric_limits<std::uint64_t>::max()).has_value());
  EXPECT_EQ(c2.position(), 0u);
  EXPECT_EQ(c2.bytes(3).value().size(), 3u);
  // After 3 bytes, two reads of 8 end exactly at byte 19.
  EXPECT_TRUE(c2.u64().has_value() && c2.u64().has_value());
  EXPECT_FALSE(c2.u8().has_value());
}

// The take functions return plain values and record a failure in the cursor, so a caller can read
// several fields and check the status once at the end. A value of 0 proves nothing until then.
TEST(Cur, StickyReads) {
  const Bytes d = W().u16(0x1234).u32(0xFFFFFFFE).u8(7);
  bytes::Cur c(d, "test box");
  EXPECT_EQ(c.take_u16(), 0x1234u);
  EXPECT_EQ(c.take_i32(), -2);
  EXPECT_TRUE(c.status().has_value());
  EXPECT_EQ(c.take_u16(), 0u);  // one byte left: fails, and the cursor moves to the end
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.remaining(), 0u);
  EXPECT_EQ(c.take_u8(), 0u);
  EXPECT_TRUE(c.take_bytes(1).empty());
  EXPECT_EQ(c.status().error().to_string(), "truncated data while reading test box");
  bytes::Cur c2(d, "x");
  // Taking all 7 bytes is no failure; only the read after them is.
  EXPECT_EQ(c2.take_bytes(7).size(), 7u);
  EXPECT_EQ(c2.take_u64(), 0u);
  EXPECT_FALSE(c2.ok());
}

TEST(ByteSource, Memory) {
  source::BytesSource src(Bytes(100, 7));
  EXPECT_EQ(src.len(), 100u);
  EXPECT_FALSE(src.is_empty());
  std::uint8_t buf[10];
  // Bytes 95 to 104 are asked for and the source ends at 100, so the read fails as a whole.
  auto r = src.read_at(95, buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "read past end of byte source");
  EXPECT_EQ(r.error().kind, source::IoError::Kind::UnexpectedEof);
  // In 64 bits this offset plus 10 wraps around to 6, which a plain comparison of the sum with the
  // length would accept.
  EXPECT_FALSE(src.read_at(std::numeric_limits<std::uint64_t>::max() - 3, buf).has_value());
  EXPECT_TRUE(src.read_at(90, buf).has_value());
  // An empty read may start at the very end but not beyond it.
  EXPECT_TRUE(src.read_at(100, std::span<std::uint8_t>()).has_value());
  EXPECT_FALSE(src.read_at(101, std::span<std::uint8_t>()).has_value());
  EXPECT_TRUE(source::BytesSource(Bytes{}).is_empty());
}

TEST(ByteSource, File) {
  const auto dir = zadoziv::testing::scratch_dir("isobmff-file-source");
  const auto path = dir / "data.bin";
  Bytes content(1000);
  // Multiplying by 7 gives 256 different values in a row before the pattern repeats, so a read
  // from a slightly wrong offset does not match.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = std::uint8_t(i * 7);
  zadoziv::testing::write_file(path, content.data(), content.size());
  auto opened = source::FileSource::open(path);
  ASSERT_TRUE(opened.has_value());
  // From here the file is used through the base interface, as shared read-only data.
  std::shared_ptr<const source::ByteSource> src = *opened;
  EXPECT_EQ(src->len(), 1000u);
  std::uint8_t buf[16];
  ASSERT_TRUE(src->read_at(500, buf).has_value());
  EXPECT_TRUE(std::equal(buf, buf + 16, content.begin() + 500));
  // Only 10 of the 16 bytes exist. A partial read counts as a failure.
  auto past = src->read_at(990, buf);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text, "failed to fill whole buffer");
  // Unlike the memory source, the file source accepts an empty read at any offset, even the
  // largest.
  EXPECT_TRUE(src->read_at(std::numeric_limits<std::uint64_t>::max(), std::span<std::uint8_t>()).has_value());
  // A file that shrinks while it is open fails to fill the buffer.
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  // The length follows the file as it is now, not as it was when it was opened.
  EXPECT_EQ(src->len(), 100u);
  auto shrunk = src->read_at(90, buf);
  ASSERT_FALSE(shrunk.has_value());
  EXPECT_EQ(Error::io(shrunk.error()).to_string(), "I/O error: failed to fill whole buffer");
  auto missing = source::FileSource::open(dir / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ENOENT);
}

}  // namespace
