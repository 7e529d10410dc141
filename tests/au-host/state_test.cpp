// Class-info state: our binary property lists checked against python3's plistlib in
// both directions, save and load through the host with the session's base64 form, the
// 64 MiB limits, state readers that outlive their instance, and hostile bytes.
#include "fixture.hpp"
#include "model/b64.hpp"
#include "support/support.hpp"

#include <fmt/core.h>

#include <cmath>
#include <limits>

namespace zadoziv::au_host::testing {
namespace {

namespace zs = zadoziv::testing;
using Bytes = std::vector<std::uint8_t>;

// Tree builders: each takes over the references it is given.
cf::CFTypeRef str(std::string_view s) { return cf::CFStringCreateWithBytes(s); }
cf::CFTypeRef num(std::int64_t v) { return cf::CFNumberCreate(cf::kCFNumberSInt64Type, &v); }
cf::CFTypeRef real_number(double v) { return cf::CFNumberCreate(cf::kCFNumberFloat64Type, &v); }
cf::CFTypeRef blob(const Bytes& b) { return cf::CFDataCreate(b.data(), static_cast<cf::CFIndex>(b.size())); }
// The two boolean constants are shared objects, so one is retained here to give the caller a
// reference that arr or dict can release like that of a fresh object.
cf::CFTypeRef boolean(bool v) { return cf::CFRetain(v ? cf::kCFBooleanTrue : cf::kCFBooleanFalse); }
// Passing an item ends the caller's claim on it: the array keeps its own reference and the passed
// one is released here. An item needed afterwards must be retained first.
cf::CFTypeRef arr(std::vector<cf::CFTypeRef> items) {
  const auto a = cf::CFArrayCreate(items.data(), static_cast<cf::CFIndex>(items.size()));
  for (auto i : items) cf::CFRelease(i);
  return a;
}
// Keys and values go into two parallel vectors, so entry n of one belongs to entry n of the other.
// The keys are made here and released here along with the values passed in.
cf::CFTypeRef dict(std::vector<std::pair<std::string, cf::CFTypeRef>> entries) {
  std::vector<cf::CFTypeRef> keys, values;
  for (auto& [k, v] : entries) {
    keys.push_back(str(k));
    values.push_back(v);
  }
  const auto d = cf::CFDictionaryCreate(keys.data(), values.data(), static_cast<cf::CFIndex>(keys.size()));
  for (auto k : keys) cf::CFRelease(k);
  for (auto v : values) cf::CFRelease(v);
  return d;
}

// A list that cannot be written gives empty bytes. The bytes are copied out because the data
// object goes away with its owner at the return.
Bytes to_bytes(cf::CFPropertyListRef list) {
  const cf::Owned d(cf::CFPropertyListCreateData(list, cf::kCFPropertyListBinaryFormat_v1_0));
  if (!d) return {};
  return Bytes(cf::CFDataGetBytePtr(d.get()), cf::CFDataGetBytePtr(d.get()) + cf::CFDataGetLength(d.get()));
}
// The result is null when the bytes are refused, which is what the refusal tests check for.
cf::Owned from_bytes(const Bytes& b) {
  const cf::Owned d(cf::CFDataCreate(b.data(), static_cast<cf::CFIndex>(b.size())));
  return cf::Owned(cf::CFPropertyListCreateWithData(d.get(), cf::kCFPropertyListImmutable));
}

// One tree in both forms: built here, and as a python expression.
struct Tree {
  const char* what;
  // Returns a reference the caller must own; the round-trip test puts it straight into a
  // cf::Owned.
  cf::CFTypeRef (*build)();
  // Must describe the same tree as build, types included: 3.0 and 3 count as different, since the
  // comparison pairs each value with its type name.
  const char* python;
};

// The dictionary the fake units report as their class info (gain 1).
constexpr const char* kUnitInfoPython =
    "{'version': 3, 'name': 'Unit \\u00e9\\u2603 \\U0001F3B9', 'values': [1.0], 'flags': [True, False], "
    "'blob': bytes(range(10)), 'nested': {'depth': 2, 'list': [1, -5, 1.5, 'x']}, 'big': 1 << 40}";

const Tree kTrees[] = {
    {"scalars at the size boundaries",
     [] {
       // The integers sit on both sides of each width: 255 and 256, 65535 and 65536, 4294967295
       // and 4294967296, then negatives and both 64-bit extremes.
       return dict({{"ints", arr({num(0), num(255), num(256), num(65535), num(65536), num(4294967295), num(4294967296),
                                  num(-1), num(std::numeric_limits<std::int64_t>::min()),
                                  num(std::numeric_limits<std::int64_t>::max())})},
                    {"reals", arr({real_number(0.1), real_number(-0.0), real_number(1e300), real_number(-2.5), real_number(3.0)})},
                    {"empty", arr({str(""), blob({}), arr({}), dict({})})},
                    {"zero inside", str(std::string_view("a\0b", 3))},
                    {"bools", arr({boolean(true), boolean(false)})}});
     },
     "{'ints': [0, 255, 256, 65535, 65536, 4294967295, 4294967296, -1, -2**63, 2**63 - 1], "
     "'reals': [0.1, -0.0, 1e300, -2.5, 3.0], 'empty': ['', b'', [], {}], 'zero inside': 'a\\x00b', 'bools': [True, False]}"},
    {"long counts, two-byte references and four-byte offsets",
     [] {
       std::vector<cf::CFTypeRef> many;
       // With 300 strings there are more than 256 objects, so one byte can no longer number them.
       // The zero-padded text must match '%03d' in the python expression.
       for (int i = 0; i < 300; ++i) many.push_back(str(fmt::format("item number {:03}", i)));
       Bytes big(70000);
       // The cast keeps the low eight bits, as % 256 does in python: byte 37 is 259 - 256 = 3. At
       // 70000 bytes the blob pushes later offsets past 65535.
       for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
       return dict({{"many", arr(std::move(many))},
                    {"a key longer than fifteen bytes", blob(big)},
                    {"unicode \xC3\xA9t\xC3\xA9", str("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x8E\xB9 text")}});
     },
     "{'many': ['item number %03d' % i for i in range(300)], "
     "'a key longer than fifteen bytes': bytes((i * 7) % 256 for i in range(70000)), "
     "'unicode \\u00e9t\\u00e9': '\\u65e5\\u672c\\u8a9e \\U0001F3B9 text'}"},
    {"nesting",
     [] {
       cf::CFTypeRef inner = dict({{"leaf", num(1)}});
       // Each round hands the tree so far to a new two-element array, so level 0 ends up innermost
       // and level 19 outermost, as nest(20) builds it.
       for (int i = 0; i < 20; ++i) inner = arr({inner, dict({{"level", num(i)}})});
       return dict({{"deep", inner}});
     },
     "nest(20)"},
};

// What the python scripts share: a comparison that includes the types, and the
// nesting tree.
constexpr const char* kPreamble =
    "import plistlib, sys\n"
    "def canon(x):\n"
    "    if isinstance(x, dict): return ('dict', sorted((k, canon(v)) for k, v in x.items()))\n"
    "    if isinstance(x, list): return ('list', [canon(v) for v in x])\n"
    "    return (type(x).__name__, x)\n"
    "def nest(n):\n"
    "    inner = {'leaf': 1}\n"
    "    for i in range(n): inner = [inner, {'level': i}]\n"
    "    return {'deep': inner}\n";

// One python3 run for every case: case k compares "ours-k.plist" with expression k
// (types included) and writes expression k to "theirs-k.plist". The cases that differ
// are printed; the exit status is their count.
int python_cases(const std::filesystem::path& dir, const std::vector<std::string>& expressions) {
  std::string script = std::string(kPreamble) + "import os\nd = sys.argv[1]\nbad = 0\ncases = [\n";
  // Expressions are pasted in as python source, one list element each, so their order here fixes
  // the k in both file names.
  for (const auto& e : expressions) script += "    " + e + ",\n";
  script +=
      "]\n"
      "for k, want in enumerate(cases):\n"
      "    got = plistlib.loads(open(os.path.join(d, 'ours-%d.plist' % k), 'rb').read(), fmt=plistlib.FMT_BINARY)\n"
      "    if canon(got) != canon(want):\n"
      "        bad += 1\n"
      "        print(k, canon(got))\n"
      "    open(os.path.join(d, 'theirs-%d.plist' % k), 'wb').write(plistlib.dumps(want, fmt=plistlib.FMT_BINARY))\n"
      "sys.exit(bad)\n";
  zs::write_text(dir / "check.py", script);
  // A script that stops on an exception also exits with a nonzero status, and may leave later
  // "theirs" files unwritten.
  const auto r = zs::run("python3 " + zs::shell_quote((dir / "check.py").string()) + " " + zs::shell_quote(dir.string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r.status;
}

class State : public UnitTest {};

TEST_F(State, OurPropertyListsReadByPlistlibAndTheirsReadByUs) {
  const auto dir = zs::scratch_dir("au-plist");
  auto p = make(kGain);
  ASSERT_TRUE(p);
  // Case 0: the unit's class info as the host saves it; then the trees.
  std::vector<cf::Owned> trees;
  // From here trees, expressions and ours grow together: index k must mean the same case in all
  // three, and in the file names.
  trees.emplace_back(fake(*p).class_info());
  std::vector<std::string> expressions = {kUnitInfoPython};
  // A failed save turns into an empty file here, which then fails the comparisons for case 0
  // instead of stopping the setup.
  std::vector<Bytes> ours = {p->save_state().value_or(Bytes{})};
  for (const Tree& t : kTrees) {
    trees.emplace_back(t.build());
    expressions.emplace_back(t.python);
    ours.push_back(to_bytes(trees.back().get()));
  }
  for (std::size_t k = 0; k < ours.size(); ++k) {
    zs::write_file(dir / fmt::format("ours-{}.plist", k), ours[k].data(), ours[k].size());
    EXPECT_TRUE(cf::CFEqual(from_bytes(ours[k]).get(), trees[k].get())) << k << ": our own round trip";
  }
  // This has to be fatal, because the loop below reads files that exist only once the script has
  // run through every case.
  ASSERT_EQ(python_cases(dir, expressions), 0);
  for (std::size_t k = 0; k < ours.size(); ++k) {
    const cf::Owned theirs = from_bytes(zs::read_file(dir / fmt::format("theirs-{}.plist", k)));
    EXPECT_TRUE(cf::CFEqual(theirs.get(), trees[k].get())) << k << ": written by plistlib";
  }
}

TEST_F(State, SavedThroughBase64AndLoadedIntoAnotherInstance) {
  auto a = make(kGain);
  auto b = make(kGain);
  ASSERT_TRUE(a && b);
  a->set_param("0", 2.5f);
  const auto saved = a->save_state();
  ASSERT_TRUE(saved);
  const std::string text = b64::encode(*saved);
  const auto decoded = b64::decode(text);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(b->load_state(*decoded));
  EXPECT_EQ(b->param("0"), 2.5f) << "read back from the unit";
  // Equal optionals with a value in saved mean that the second instance saved successfully and
  // produced the same bytes as the first.
  EXPECT_EQ(b->save_state(), saved);

  // A dictionary the unit refuses, roots of other kinds and bytes that are no list.
  const cf::Owned wrong(dict({{"values", arr({})}}));
  // The dictionary inside is of the kind a unit holds, so what is wrong here is the array at the
  // root.
  const cf::Owned root_array(arr({dict({{"values", arr({real_number(1.0)})}})}));
  const Bytes refused[] = {{}, to_bytes(wrong.get()), to_bytes(root_array.get()), {'b', 'p', 'l', 'i', 's', 't'},
                           Bytes(100, 0)};
  for (const Bytes& r : refused) {
    EXPECT_FALSE(b->load_state(r)) << r.size();
    // Checked after each attempt, so a refused load must leave the value from the earlier good
    // load in place.
    EXPECT_EQ(b->param("0"), 2.5f);
  }
}

TEST_F(State, SixtyFourMebibytesAtMostEachWay) {
  constexpr std::size_t kLimit = 64u * 1024 * 1024;
  auto p = make(kGain);
  ASSERT_TRUE(p);
  FakeUnit& f = fake(*p);
  // The list's size beyond the padding, with every size field as wide as at the limit;
  // then padding that makes the list exactly the limit.
  f.pad = 100000;
  // If the save came to 100300 bytes, for example, the overhead would be 300 and the padding below
  // 67108864 - 300 = 67108564. This holds only while the size fields keep their width between the
  // two paddings.
  const std::size_t overhead = p->save_state().value_or(Bytes{}).size() - f.pad;
  f.pad = kLimit - overhead;
  auto exact = p->save_state();
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kLimit);
  f.pad += 1;
  EXPECT_FALSE(p->save_state()) << "one byte over";

  auto q = make(kGain);
  ASSERT_TRUE(q);
  fake(*q).pad = 1;  // the unit reads only "values"
  EXPECT_TRUE(q->load_state(*exact));
  // The input is now 67108865 bytes, one more than the list that was just accepted.
  exact->push_back(0);
  EXPECT_FALSE(q->load_state(*exact));
}

TEST_F(State, AReaderKeptPastItsInstanceGivesNone) {
  auto p = make(kSynth);
  ASSERT_TRUE(p);
  const auto reader = p->state_reader();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->save_state(), p->save_state());
  // Without this, the comparison above would also pass if both saves had given nothing.
  EXPECT_TRUE(reader->save_state());
  // Destroys the instance while the reader is still held. The reader must notice this and return
  // nothing.
  p.reset();
  EXPECT_FALSE(reader->save_state());
}

// A list with one object table entry per object, written by hand.
Bytes hand_list(std::vector<Bytes> objects, std::uint64_t top = 0, std::uint8_t ref_size = 1,
                std::uint8_t offset_size = 1) {
  // The layout is an 8-byte header, the objects, the offset table and a 32-byte trailer. For the
  // single object {0x10, 1} the object starts at 8, the table at 10 and the trailer at 11, giving
  // 43 bytes in all. The edits in the tests below count on these positions.
  Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets;
  for (const Bytes& o : objects) {
    offsets.push_back(out.size());
    out.insert(out.end(), o.begin(), o.end());
  }
  const std::uint64_t table = out.size();
  // Offsets are written high byte first and cut to offset_size bytes, so with the default of 1
  // every object must start below 256.
  for (auto o : offsets)
    for (int i = offset_size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(o >> (8 * i)));
  out.insert(out.end(), 6, 0);
  out.push_back(offset_size);
  out.push_back(ref_size);
  // Object count, top object and table position, eight bytes each with the high byte first. With
  // the eight bytes before them they make up the 32-byte trailer.
  for (std::uint64_t v : {static_cast<std::uint64_t>(objects.size()), top, table})
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

TEST(AuPlist, HostileBytesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes bad_sizes = hand_list({{0x10, 1}});
  // The trailer starts 32 bytes from the end and the offset size follows its six zero bytes, hence
  // 32 - 6 = 26.
  bad_sizes[bad_sizes.size() - 26] = 0;  // offset size 0
  // One object exists, so 0 is the sole valid index for the top and 1 is just past it.
  Bytes top_out = hand_list({{0x10, 1}}, 1);
  Bytes table_past = hand_list({{0x10, 1}});
  // The last byte is the low end of the table position, which changes from 10 to 240 in a list of
  // 43 bytes.
  table_past.back() = 0xF0;
  // In an object's first byte the high half gives the kind and the low half a count or width. So
  // {0xA1, 0} is an array whose one element is object 0, itself, and {0xA9, 0} claims nine
  // references but holds one. In the last case size() - 33 is the single table entry, moved from 8
  // to 3.
  const Case cases[] = {
      {"too short", Bytes(39, 0)},
      {"wrong magic", [] { auto b = hand_list({{0x10, 1}}); b[7] = '1'; return b; }()},
      {"offset size 0", bad_sizes},
      {"top beyond the objects", top_out},
      {"table past the end", table_past},
      {"an array inside itself", hand_list({{0xA1, 0}})},
      {"two arrays inside each other", hand_list({{0xA1, 1}, {0xA1, 0}})},
      {"a reference past the objects", hand_list({{0xA1, 5}})},
      {"a count past the bytes", hand_list({{0xA9, 0}})},
      {"a data length past the bytes", hand_list({{0x4F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF}})},
      {"a long count of a bad width", hand_list({{0x5F, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}})},
      {"a 128-bit integer", hand_list({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"a date", hand_list({{0x33, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"an identifier", hand_list({{0x80, 1}})},
      {"a number as a key", hand_list({{0xD1, 1, 2}, {0x10, 1}, {0x10, 2}})},
      {"a truncated integer", hand_list({{0x13, 0, 0}})},
      {"an offset inside the header", [] { auto b = hand_list({{0x10, 1}}); b[b.size() - 33] = 3; return b; }()},
  };
  for (const Case& c : cases) EXPECT_FALSE(from_bytes(c.bytes)) << c.what;
  // Shows that hand_list makes readable lists, so the refusals above come from the damage in each
  // case. Object 0 maps object 1, the key "k", to object 2, the integer 1.
  EXPECT_TRUE(from_bytes(hand_list({{0xD1, 1, 2}, {0x51, 'k'}, {0x10, 1}}))) << "the well-formed control";
}

TEST(AuPlist, SharedReferencesAreReadOnce) {
  // Each array holds the next one twice: read as a tree, 2^60 leaves.
  std::vector<Bytes> objects;
  // Array i refers twice to object i + 1, and array 59 to the integer added below. At three bytes
  // each the objects end at offset 188, so one-byte offsets are enough.
  for (std::uint8_t i = 0; i < 60; ++i) objects.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
  objects.push_back({0x10, 7});
  const cf::Owned read = from_bytes(hand_list(objects));
  ASSERT_TRUE(read);
  // Compares pointers, not contents: both elements must be the very same object, so the reader has
  // to reuse what it built for a reference it has already met.
  EXPECT_EQ(cf::CFArrayGetValueAtIndex(read.get(), 0), cf::CFArrayGetValueAtIndex(read.get(), 1));
}

}  // namespace
}  // namespace zadoziv::au_host::testing
