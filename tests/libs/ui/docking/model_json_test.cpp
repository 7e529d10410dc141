// JSON forms of the dock layout model: what the readers accept and refuse (with the
// exact messages), what both writers produce, and text -> read -> write identity.

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "docking/model_value.hpp"
#include "docking_support.hpp"
#include "support/support.hpp"

namespace zadoziv::docking::test {
namespace {

// Feeds JSON text to the model's readers and compares the resulting value or error string, then
// runs hand-built model values through the two writers. The longer runs of refusals sit in tables
// of this record, a text and its exact expected message, which a loop passes to read_error one row
// at a time. text() writes fields in the order that the array form of a record uses, while
// model::to_value() gives a value that dumps with sorted keys, so the same layout has two expected
// strings. The test cases share no variables and can run in any order.
struct ReadCase {
  const char* text;
  const char* error;  // "" when the text reads
};

// These records read from an object or from an array in field order. In an object, unknown keys
// such as zoom are skipped, and root or an entry's height may be left out; an array needs each
// position, so ["a", true] is refused with length 2 where 3 are expected. A struct variant such as
// Tabs takes the object form only. Types are checked, not sense: active 5 over a single panel
// still reads. Fields that are present are read before a missing one is reported, so a bad second
// is named even though axis is missing too.
TEST(DockingJson, LayoutReads) {
  const ReadCase cases[] = {
      {R"({"root": null, "floating": []})", ""},
      {R"({"floating": []})", ""},
      {R"([null, []])", ""},
      {R"({"floating": [], "zoom": {"x": 1}})", ""},
      {R"({"root": null})", "missing field `floating`"},
      {R"([null])", "invalid length 1, expected struct Layout with 2 elements"},
      {R"([])", "invalid length 0, expected struct Layout with 2 elements"},
      {R"([null, [], 0])", "invalid length 3, expected fewer elements in array"},
      {R"("layout")", "invalid type: string \"layout\", expected struct Layout"},
      {R"({"root": {"Tabs": {"panels": ["canvas"], "active": 5}}, "floating": []})", ""},
      {R"({"root": "Tabs", "floating": []})", "invalid type: unit variant, expected struct variant"},
      {R"({"root": {"Tabs": ["canvas"]}, "floating": []})", "invalid type: sequence, expected struct variant"},
      {R"({"root": {"Tabs": {}, "Stack": {}}, "floating": []})", "invalid value: map, expected map with a single key"},
      {R"({"root": {"tabs": {}}, "floating": []})", "unknown variant `tabs`, expected one of `Split`, `Tabs`, `Stack`"},
      {R"({"root": 3, "floating": []})", "invalid type: integer `3`, expected string or map"},
      {R"({"root": {"Tabs": {"panels": [], "active": 1.0}}, "floating": []})",
       "invalid type: floating point `1.0`, expected usize"},
      {R"({"root": {"Tabs": {"panels": [], "active": -1}}, "floating": []})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"root": {"Tabs": {"panels": "x", "active": 0}}, "floating": []})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"root": {"Tabs": {"panels": []}}, "floating": []})", "missing field `active`"},
      {R"({"root": {"Stack": {"entries": [{"panel": "a", "open": 1}]}}, "floating": []})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"root": {"Stack": {"entries": [{"panel": "a", "open": true}]}}, "floating": []})", ""},
      {R"({"root": {"Stack": {"entries": [["a", true]]}}, "floating": []})",
       "invalid length 2, expected struct StackEntry with 3 elements"},
      {R"({"root": {"Stack": {"entries": [["a", true, null]]}}, "floating": []})", ""},
      {R"({"root": {"Stack": {"entries": [7]}}, "floating": []})", "invalid type: integer `7`, expected struct StackEntry"},
      {R"({"floating": [{"panels": ["a"], "active": 0, "rect": [0, 0, 300]}]})",
       "invalid length 3, expected an array of length 4"},
      {R"({"floating": [{"panels": ["a"], "active": 0, "rect": [0, 0, 300, 200, 1]}]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"floating": [{"panels": ["a"], "active": 0, "rect": {}}]})", "invalid type: map, expected an array of length 4"},
      {R"({"floating": [{"panels": ["a"], "active": 0, "rect": [0, 0, null, 1]}]})",
       "invalid type: unit value, expected f32"},
      {R"({"floating": [true]})", "invalid type: boolean `true`, expected struct Floating"},
      {R"({"floating": [["a"]]})", "invalid type: string \"a\", expected a sequence"},
      {R"({"floating": [[["a"], 0]]})", "invalid length 2, expected struct Floating with 3 elements"},
      {R"({"floating": {}})", "invalid type: map, expected a sequence"},
      // Keys are taken in byte order: axis, first, second, size.
      {R"({"root": {"Split": {"axis": "Horizontal", "size": {"Ratio": true}, "first": 1, "second": {}}}, "floating": []})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"root": {"Split": {"size": {"Ratio": true}, "second": 5}}, "floating": []})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"root": {"Split": {"first": {"Tabs": {"panels": [], "active": 0}}, "second": {"Tabs": {"panels": [], "active": 0}}}}, "floating": []})",
       "missing field `axis`"},
      {R"({"root": {"Split": {"axis": "horizontal"}}, "floating": []})",
       "unknown variant `horizontal`, expected `Horizontal` or `Vertical`"},
  };
  // read_error gives an empty string for text that reads, so accepted and refused rows share one
  // comparison. The text is streamed because a failure would not otherwise say which row it came
  // from.
  for (const auto& c : cases) EXPECT_EQ(read_error<L>(c.text), c.error) << c.text;
}

// An enum value with a payload is an object whose single key is the variant name, matched with its
// case. A variant without a payload may also be a bare string.
TEST(DockingJson, VariantsAndValues) {
  // An integer is accepted where a float is expected, so 1 reads as 1.0f. The reverse does not
  // hold: the layout table refuses 1.0 for the integer field active.
  EXPECT_EQ(from<SplitSize>(R"({"Ratio": 1})"), SplitSize::ratio(1.0f));
  EXPECT_EQ(from<SplitSize>(R"({"FixedSecond": 120.5})"), SplitSize::fixed_second(120.5f));
  // A boolean is refused, not converted to 1.
  EXPECT_EQ(read_error<SplitSize>(R"({"Ratio": true})"), "invalid type: boolean `true`, expected f32");
  EXPECT_EQ(read_error<SplitSize>(R"("Ratio")"), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(read_error<SplitSize>(R"({"ratio": 1})"),
            "unknown variant `ratio`, expected one of `Ratio`, `FixedFirst`, `FixedSecond`");
  // A magnitude beyond the 32-bit range is an error, never an infinite size.
  EXPECT_EQ(read_error<SplitSize>(R"({"FixedFirst": 1e39})"), "invalid value: floating point `1e39`, expected f32");

  // The object form of a variant without a payload must carry null; the 1 two lines below is
  // refused as not being a unit.
  EXPECT_EQ(from<Zone>(R"({"Left": null})"), Zone::Left);
  EXPECT_EQ(from<Zone>(R"("Bottom")"), Zone::Bottom);
  EXPECT_EQ(read_error<Zone>(R"({"Left": 1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read_error<Zone>(R"("left")"), "unknown variant `left`, expected one of `Center`, `Left`, `Right`, `Top`, `Bottom`");

  // A missing before is the same as no successor, so an empty object gives the plain Pl::tab().
  EXPECT_EQ(from<Pl>(R"({"Tab": {}})"), Pl::tab());
  EXPECT_EQ(from<Pl>(R"({"Tab": {"before": "midi"}})"), Pl::tab("midi"));
  EXPECT_EQ(from<Pl>(R"({"Split": "Top"})"), Pl::split(Zone::Top));
  // A bare name is refused for both variants, but the message tells them apart: Tab holds named
  // fields, Split wraps one value.
  EXPECT_EQ(read_error<Pl>(R"("Tab")"), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(read_error<Pl>(R"("Split")"), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(read_error<Pl>(R"({"Splat": "Top"})"), "unknown variant `Splat`, expected `Tab` or `Split`");
  EXPECT_EQ(read_error<Pl>(R"({"Tab": []})"), "invalid type: sequence, expected struct variant");
}

// Texts are compared byte for byte, so a change in field order, spacing or number format fails
// here even when the layout still reads the same.
TEST(DockingJson, TextWriterFormsAndRoundTrip) {
  // The example of a quarter-width tracks list beside the document view.
  const std::string example =
      R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.25},"first":{"Tabs":{"panels":["tracks"],"active":0}},)"
      R"("second":{"Tabs":{"panels":["canvas"],"active":0}}}},"floating":[]})";
  const L l = layout(example);
  // Checking the value as well as the text catches a reader and writer that agree with each other
  // but put a field in the wrong place. 0.25 is exact in binary, so float equality holds.
  EXPECT_EQ(l.root, hsplit(tabs({"tracks"}), tabs({"canvas"}), 0.25f));
  EXPECT_EQ(text(l), example);

  // Floats: shortest text that reads back, whole values with ".0"; non-finite as null.
  L f;
  // One entry for each height case: absent, a fraction with no exact binary form, a whole number,
  // and NaN. The expected text shows them as null, 0.1, 300.0 and null.
  f.root = N::stack({E{"midi", false, std::nullopt}, E{"clips", true, 0.1f}, E{"memory", true, 300.0f},
                     E{"history", true, std::numeric_limits<float>::quiet_NaN()}});
  // The rectangle covers zero, a negative value and one small enough for exponent form, written
  // 1e-7.
  f.floating.push_back({{"a", "b"}, 1, {0.0f, -0.5f, 300.0f, 1e-7f}});
  const std::string t = text(f);
  EXPECT_EQ(t,
            R"({"root":{"Stack":{"entries":[{"panel":"midi","open":false,"height":null},)"
            R"({"panel":"clips","open":true,"height":0.1},{"panel":"memory","open":true,"height":300.0},)"
            R"({"panel":"history","open":true,"height":null}]}},)"
            R"("floating":[{"panels":["a","b"],"active":1,"rect":[0.0,-0.5,300.0,1e-7]}]})");
  const L back = layout(t);
  // 0.1 must come back as the same 32-bit float, not merely a close one.
  EXPECT_EQ(back.root->as_stack()->entries[1].height, 0.1f);
  EXPECT_FALSE(back.root->as_stack()->entries[3].height.has_value());  // a NaN height comes back absent
  // The texts are compared, not the layouts: the NaN height has become an absent one, so back
  // differs from f, yet both write null.
  EXPECT_EQ(text(back), t);

  // A non-finite split size is written as null and then cannot be read.
  L bad;
  // Null is accepted for a height because a height is optional. A split size is not, so the null
  // written for infinity is refused on reading.
  bad.root = hsplit(tabs({"a"}), tabs({"b"}), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_error<L>(text(bad)), "invalid type: unit value, expected f32");

  // Pretty text is the layer's two-space form.
  EXPECT_EQ(json::to_text(layout(R"({"floating": []})")), "{\n  \"root\": null,\n  \"floating\": []\n}");
}

TEST(DockingJson, ValueWriterSortsKeysAndWidensFloats) {
  const L l = layout(R"({"root":{"Split":{"axis":"Vertical","size":{"FixedFirst":0.1},"first":{"Tabs":{"panels":["a"],"active":0}},)"
                     R"("second":{"Stack":{"entries":[{"panel":"b","open":true,"height":null}]}}}},"floating":[]})");
  // The input names size before first and panels before active; the dump has them in byte order,
  // at each level of nesting.
  const json::Value v = model::to_value(l);
  // The value form holds doubles. 0.1f widened to a double is 0.10000000149011612, where the text
  // writer would give 0.1.
  EXPECT_EQ(v.dump(),
            R"({"floating":[],"root":{"Split":{"axis":"Vertical","first":{"Tabs":{"active":0,"panels":["a"]}},)"
            R"("second":{"Stack":{"entries":[{"height":null,"open":true,"panel":"b"}]}},"size":{"FixedFirst":0.10000000149011612}}}})");
  // The value reads back to the same layout.
  auto r = json::from_value<L>(v);
  ASSERT_TRUE(r) << r.error().to_string();
  // Narrowing the widened 0.1 back to 32 bits loses nothing, so exact equality holds.
  EXPECT_EQ(*r, l);
}

// Printed value forms are already in the order `jq -S` gives them.
TEST(DockingJson, ValueFormIsUnchangedByJqSort) {
  // jq is an outside program, so a machine without it skips this test and does not fail it.
  if (!zadoziv::testing::have_tool("jq")) GTEST_SKIP() << "jq missing";
  L l;
  // Nests a split, a tab group and a stack, so that key order is checked inside each kind of node
  // and not just at the top level.
  l.root = vsplit(hsplit(tabs({"tracks", "clips"}, 1), N::stack({E{"midi", false, 12.5f}})), tabs({"canvas"}), 0.7f);
  l.floating.push_back({{"memory", "history"}, 0, {10, 20, 300, 200}});
  const A action = A::Move{"clips", "canvas", Pl::tab("canvas")};
  // The optional fields are filled here, except size and the stack height, so that their nested
  // forms are sorted too.
  Loc loc;
  loc.floating = model::Rect{1, 2, 3, 4};
  loc.anchor = "memory";
  loc.stack = model::StackState{true, std::nullopt};
  loc.sibling = {"a", "b"};
  const auto dir = zadoziv::testing::scratch_dir("docking_jq");
  const std::string values[] = {model::to_value(l).dump(2), model::to_value(action).dump(2), model::to_value(loc).dump(2)};
  for (const auto& v : values) {
    // The same file is overwritten for each value, so both jq runs must finish before the next
    // pass.
    zadoziv::testing::write_text(dir / "v.json", v);
    const auto sorted = zadoziv::testing::run("jq -S . " + (dir / "v.json").string());
    // The baseline also goes through jq, which may change spacing or number format. Both outputs
    // then get the same treatment, and only a difference in key order can separate them.
    const auto plain = zadoziv::testing::run("jq . " + (dir / "v.json").string());
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    EXPECT_EQ(sorted.out, plain.out) << v;
  }
}

TEST(DockingJson, ActionReads) {
  EXPECT_EQ(from<A>(R"({"Close": {"panel": "history"}})"), A(A::Close{"history"}));
  // Unknown keys inside a variant's fields are skipped, as they are in a layout.
  EXPECT_EQ(from<A>(R"({"Close": {"panel": "history", "extra": 1}})"), A(A::Close{"history"}));
  // An absent anchor and a null one both give an empty optional. Move differs: the table below
  // refuses it without an anchor.
  EXPECT_EQ(from<A>(R"({"Open": {"panel": "memory"}})"), A(A::Open{"memory", std::nullopt}));
  EXPECT_EQ(from<A>(R"({"Open": {"panel": "memory", "anchor": null}})"), A(A::Open{"memory", std::nullopt}));
  // Keys may come in any order, but the braces on the right are positional: panel first, then
  // anchor.
  EXPECT_EQ(from<A>(R"({"Open": {"anchor": "tracks", "panel": "clips"}})"), A(A::Open{"clips", "tracks"}));
  EXPECT_EQ(from<A>(R"({"ResizeSplit": {"path": [], "size": {"Ratio": 0.25}}})"),
            A(A::ResizeSplit{{}, SplitSize::ratio(0.25f)}));
  EXPECT_EQ(from<A>(R"({"Move": {"anchor": "canvas", "panel": "clips", "placement": {"Split": "Left"}}})"),
            A(A::Move{"clips", "canvas", Pl::split(Zone::Left)}));
  EXPECT_EQ(from<A>(R"({"ResizeStack": {"panel": "tracks"}})"), A(A::ResizeStack{"tracks", std::nullopt}));

  // The two Move rows with a bad placement show the reading order: panel comes before placement in
  // byte order, so with both wrong the panel is reported. Both also lack an anchor, which is
  // reported only once the fields present have read.
  const ReadCase errors[] = {
      {R"({"close": {"panel": "history"}})",
       "unknown variant `close`, expected one of `Move`, `Float`, `Close`, `Activate`, `Open`, `OpenAt`, "
       "`MoveFloating`, `ResizeSplit`, `SetStackOpen`, `ResizeStack`"},
      {R"({"OpenAt": {"panel": "memory", "anchor": "tracks"}})", "missing field `placement`"},
      {R"({"Float": {"panel": "clips", "rect": [0, 0, 300]}})", "invalid length 3, expected an array of length 4"},
      {R"({"Close": {"panel": "a"}, "Open": {"panel": "a"}})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"("Close")", "invalid type: unit variant, expected struct variant"},
      {R"({"Close": ["history"]})", "invalid type: sequence, expected struct variant"},
      {R"({"ResizeSplit": {"path": [0], "size": {"Ratio": 0.25}}})", "invalid type: integer `0`, expected a boolean"},
      {R"({"SetStackOpen": {"panel": "a", "open": "yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"Move": {"panel": 1, "placement": 2}})", "invalid type: integer `1`, expected a string"},
      {R"({"Move": {"panel": "a", "placement": 2}})", "invalid type: integer `2`, expected string or map"},
      {R"({"Move": {"panel": "a", "placement": "Tab"}})", "invalid type: unit variant, expected struct variant"},
      {R"({"Move": {"panel": "a"}})", "missing field `anchor`"},
      // A key repeated in the text is refused by the parser for every record.
      {R"({"Close": {"panel": "a", "panel": "b"}})", "duplicate field `panel` at line 1 column 32"},
  };
  // The last row is the one message with a position, since it comes from the parser. Column 32 is
  // the closing quote of the second "panel" key, so the repeat is refused before its value is
  // seen.
  for (const auto& c : errors) EXPECT_EQ(read_error<A>(c.text), c.error) << c.text;
}

// An absent optional is written as null, not left out, by both writers.
TEST(DockingJson, ActionWriters) {
  EXPECT_EQ(model::to_value(A(A::ResizeStack{"tracks", std::nullopt})).dump(),
            R"({"ResizeStack":{"height":null,"panel":"tracks"}})");
  EXPECT_EQ(model::to_value(A(A::Move{"clips", "canvas", Pl::split(Zone::Left)})).dump(),
            R"({"Move":{"anchor":"canvas","panel":"clips","placement":{"Split":"Left"}}})");
  EXPECT_EQ(model::to_value(A(A::Open{"clips", "tracks"})).dump(), R"({"Open":{"anchor":"tracks","panel":"clips"}})");
  // The text writer puts panel before anchor, the reverse of the sorted value form just above.
  EXPECT_EQ(text(A(A::Open{"clips", std::nullopt})), R"({"Open":{"panel":"clips","anchor":null}})");
  // Every variant survives text -> read -> text.
  const A all[] = {A::Move{"a", "b", Pl::tab("c")},
                   A::Float{"a", {1, 2, 3, 4}},
                   A::Close{"a"},
                   A::Activate{"a"},
                   A::Open{"a", "b"},
                   A::OpenAt{"a", "b", Pl::split(Zone::Bottom)},
                   A::MoveFloating{"a", {0.5f, 0, 10, 10}},
                   A::ResizeSplit{{true, false, true}, SplitSize::fixed_first(200)},
                   A::SetStackOpen{"a", false},
                   A::ResizeStack{"a", 96.0f}};
  // The list is kept by hand and matches the ten names in the unknown variant message. A new
  // variant has to be added here, or its round trip goes untested.
  for (const A& a : all) {
    const std::string t = text(a);
    EXPECT_EQ(from<A>(t), a) << t;
    // Equality of the value alone would miss a writer whose output varies for equal actions; this
    // also pins the text.
    EXPECT_EQ(text(from<A>(t)), t);
  }
}

// In an object only placement is required. The array order is floating, anchor, placement, size,
// stack, sibling.
TEST(DockingJson, LocationReadsAndWrites) {
  Loc only;
  only.placement = Pl::tab();
  EXPECT_EQ(from<Loc>(R"({"placement": {"Tab": {"before": null}}})"), only);
  EXPECT_EQ(read_error<Loc>(R"({"anchor": "a"})"), "missing field `placement`");
  // Five elements are enough because sibling, the last, falls back to an empty list. The expected
  // value sets just the anchor, which works because a default location already has the plain Tab
  // placement.
  EXPECT_EQ(from<Loc>(R"([null, "a", {"Tab": {}}, null, null])"), [] {
    Loc l;
    l.anchor = "a";
    return l;
  }());
  // With four elements stack is missing. It may be null, but in the array form its position must
  // be there, unlike sibling's.
  EXPECT_EQ(read_error<Loc>(R"([null, "a", {"Tab": {}}, null])"), "invalid length 4, expected struct Location with 6 elements");
  EXPECT_EQ(read_error<Loc>(R"([null, "a", {"Tab": {}}, null, null, [], 1])"),
            "invalid length 7, expected fewer elements in array");
  // Sibling is a list with a default, not an optional: leaving it out gives an empty list, while
  // null is an error.
  EXPECT_EQ(read_error<Loc>(R"({"placement": {"Tab": {}}, "sibling": null})"), "invalid type: unit value, expected a sequence");
  EXPECT_EQ(read_error<Loc>(R"(5)"), "invalid type: integer `5`, expected struct Location");
  // The stack state is a pair of open flag and height. Here the height may not be left out,
  // although a stack entry in object form may omit it.
  EXPECT_EQ(read_error<Loc>(R"({"placement": {"Tab": {}}, "stack": [true]})"), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(read_error<Loc>(R"({"placement": {"Tab": {}}, "stack": [true, 1, 2]})"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read_error<Loc>(R"({"placement": {"Tab": {}}, "stack": [1, 2]})"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_error<Loc>(R"({"placement": {"Tab": {}}, "floating": [1, 2, 3]})"),
            "invalid length 3, expected an array of length 4");

  // A panel that sat in a floating window: rectangle, Tab, null size and stack.
  L l;
  // clips has midi after it in the same window, so midi is expected both as the anchor and as the
  // tab to go before.
  l.floating.push_back({{"clips", "midi"}, 0, {10, 20, 300, 200}});
  const auto loc = l.location("clips");
  // Stops the test before loc is dereferenced below if no location was found.
  ASSERT_TRUE(loc);
  EXPECT_EQ(text(*loc),
            R"({"floating":[10.0,20.0,300.0,200.0],"anchor":"midi","placement":{"Tab":{"before":"midi"}},"size":null,"stack":null,"sibling":[]})");
  EXPECT_EQ(model::to_value(*loc).dump(),
            R"({"anchor":"midi","floating":[10.0,20.0,300.0,200.0],"placement":{"Tab":{"before":"midi"}},"sibling":[],"size":null,"stack":null})");
  // Fills the fields that were null or empty in the location above, and leaves floating unset, so
  // the two cases together cover both states of size, stack and sibling.
  Loc full;
  full.anchor = "a";
  full.placement = Pl::split(Zone::Right);
  full.size = SplitSize::fixed_second(250);
  full.stack = model::StackState{false, 40.0f};
  full.sibling = {"a", "b"};
  EXPECT_EQ(from<Loc>(text(full)), full);
}

}  // namespace
}  // namespace zadoziv::docking::test
