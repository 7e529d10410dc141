// The application's panels and workspaces: panel names and table values, the two
// defaults, every validation rule with its text, editing through apply and
// set_visible (all-or-nothing), and the JSON form.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/workspace.hpp"
#include "support/support.hpp"

namespace zadoziv::docking::test {
namespace {

using model::Placement;
using model::Zone;

// A parse failure is recorded without stopping the test, and the caller goes on with a
// default-constructed Workspace. The streamed message is only evaluated when the check fails, so
// error() is not called on a good result.
Workspace ws_from(std::string_view text) {
  auto w = json::from_text<Workspace>(text);
  EXPECT_TRUE(w) << text << ": " << w.error().to_string();
  return w ? *w : Workspace{};
}

std::string text_of(const Workspace& ws) { return json::to_text(ws); }

TEST(Panels, ParseIsExact) {
  for (Panel p : kPanels) EXPECT_EQ(parse_panel(name(p)), p);
  // Near misses only: wrong case, a leading or trailing space, nothing at all, and a valid name
  // with a suffix. The error repeats the input unchanged, so any trimming or case folding in
  // parse_panel would show here.
  for (std::string_view bad : {"Canvas", " canvas", "", "canvas ", "history2"})
    EXPECT_EQ(parse_panel(bad).error(), "Unknown panel: " + std::string(bad));
}

TEST(Panels, TableValues) {
  EXPECT_EQ(title(Panel::Canvas), "Session");
  EXPECT_EQ(title(Panel::Tracks), "Tracks and Groups");
  EXPECT_EQ(panel_limits(Panel::Tracks), (PanelLimits{140, 120, 520, 1'000'000}));
  EXPECT_EQ(panel_limits(Panel::Midi), (PanelLimits{420, 260, 1'000'000, 1'000'000}));
  EXPECT_EQ(panel_limits(Panel::History), (PanelLimits{200, 160, 720, 1'000'000}));
  // Canvas holds four false permissions, which agrees with the refusals in
  // ApplyRemembersAndRefuses, while Memory keeps whatever a default-constructed Permissions
  // grants.
  EXPECT_EQ(permissions(Panel::Canvas), (model::Permissions{false, false, false, false}));
  EXPECT_EQ(permissions(Panel::Memory), model::Permissions{});
  EXPECT_FALSE(in_mix(Panel::Clips));
  EXPECT_TRUE(in_mix(Panel::History));
  EXPECT_EQ(default_zone(Panel::Midi), Zone::Bottom);
}

TEST(Panels, JsonForm) {
  EXPECT_EQ(json::from_text<Panel>(R"("midi")"), Panel::Midi);
  // A panel may also be written as an object with the name as its key, but only with null as the
  // value; the 1 given for midi below is refused.
  EXPECT_EQ(json::from_text<Panel>(R"({"memory": null})"), Panel::Memory);
  EXPECT_EQ(json::from_text<Panel>(R"("Midi")").error().to_string(),
            "unknown variant `Midi`, expected one of `canvas`, `tracks`, `clips`, `midi`, `memory`, `history`");
  EXPECT_FALSE(json::from_text<Panel>(R"({"midi": 1})"));
  EXPECT_EQ(json::to_text(Panel::History), R"("history")");
}

TEST(Workspaces, EditDefault) {
  const Workspace ws = Workspace::make_default();
  EXPECT_TRUE(ws.validate());
  // The tree is read from the outside in. Midi takes a fixed 346 as the second side of the root;
  // in the area before it Tracks takes a fixed 168, and what remains is split between Canvas and
  // Clips, with 230 for Clips.
  const auto& root = *ws.layout.root->as_split();
  EXPECT_EQ(root.axis, model::SplitAxis::Vertical);
  EXPECT_EQ(root.size, model::SplitSize::fixed_second(346));
  EXPECT_EQ(*root.second, LayoutNode::tabs({Panel::Midi}));
  const auto& top = *root.first->as_split();
  EXPECT_EQ(top.size, model::SplitSize::fixed_first(168));
  EXPECT_EQ(*top.first, LayoutNode::tabs({Panel::Tracks}));
  EXPECT_EQ(*top.second, split(model::SplitAxis::Horizontal, model::SplitSizeKind::FixedSecond,
                               LayoutNode::tabs({Panel::Canvas}), LayoutNode::tabs({Panel::Clips}), 230));
  ASSERT_EQ(ws.layout.floating.size(), 2u);
  EXPECT_EQ(ws.layout.floating[0].panels, std::vector{Panel::Memory});
  EXPECT_EQ(ws.layout.floating[0].rect, (model::Rect{160, 120, 480, 280}));
  EXPECT_EQ(ws.layout.floating[1].rect, (model::Rect{680, 120, 260, 300}));
  EXPECT_TRUE(ws.hidden.empty());
  // The Edit default fails the Mix check; the Mix default passes it with the two
  // panels remembered.
  EXPECT_EQ(ws.validate_mix().error(), "Clips and MIDI panels belong to the Edit window");
  const Workspace mix = mix_default();
  EXPECT_TRUE(mix.validate_mix());
  // The order of the remembered panels is part of the expected value, because comparing workspaces
  // later, as the JSON round trip does, involves this list as well.
  ASSERT_EQ(mix.hidden.size(), 2u);
  EXPECT_EQ(mix.hidden[0].first, Panel::Clips);
  EXPECT_EQ(mix.hidden[1].first, Panel::Midi);
}

// The smallest root in these tests that passes validate(); the cases below vary one thing around
// it.
constexpr const char* kCanvasOnly = R"({"Tabs": {"panels": ["canvas"], "active": 0}})";

// The arguments are pasted in as raw JSON, so "null" becomes a null root and not a string. Doubled
// braces are how fmt writes a literal brace.
std::string with_root(std::string_view root, std::string_view floating = "[]", std::string_view hidden = "[]") {
  return fmt::format(R"({{"layout": {{"root": {}, "floating": {}}}, "hidden": {}}})", root, floating, hidden);
}

// The anchor and placement must already be JSON, so a panel name needs its own quotes. The
// remaining fields stay null or empty, which leaves these two as the only difference between
// cases.
std::string location(std::string_view anchor, std::string_view placement, std::string_view floating = "null") {
  return fmt::format(R"({{"floating": {}, "anchor": {}, "placement": {}, "size": null, "stack": null, "sibling": []}})",
                     floating, anchor, placement);
}

TEST(Workspaces, ValidationRules) {
  const std::string left_of_canvas = location(R"("canvas")", R"({"Split": "Left"})");
  const std::string tab_in_canvas = location(R"("canvas")", R"({"Tab": {"before": null}})");
  // Splitting at the centre counts as landing on the document view, so it is refused with the same
  // text as a tab there, while a split at its left is accepted.
  const std::string centre_canvas = location(R"("canvas")", R"({"Split": "Center"})");
  // Clips is not docked in the canvas-only layout. The case is still valid: a remembered anchor
  // need not be present in the layout.
  const std::string gone_anchor = location(R"("clips")", R"({"Split": "Right"})");
  // Tracks has to be docked here so that a hidden entry for it clashes with the layout; in the
  // canvas-only layout the same entry would have nothing to clash with.
  const std::string two_tracks = R"({"Split": {"axis": "Horizontal", "size": {"Ratio": 0.5},
      "first": {"Tabs": {"panels": ["tracks"], "active": 0}}, "second": )" + std::string(kCanvasOnly) + "}}";
  // The texts also pin which rule wins when several apply. A floating Canvas with only Tracks in
  // the root reports that it cannot float, not that the document view is missing, and Canvas
  // listed twice in one group reports the double location, not the shared tab group.
  struct Case {
    std::string text;
    const char* error;  // "" when valid
  } cases[] = {
      {with_root(kCanvasOnly), ""},
      {with_root("null"), "The panel layout must contain its document view and bounded hidden panels"},
      {with_root(R"({"Tabs": {"panels": ["tracks"], "active": 0}})"),
       "The panel layout must contain its document view and bounded hidden panels"},
      {with_root(R"({"Tabs": {"panels": ["canvas", "tracks"], "active": 0}})"),
       "The document view cannot share a tab group"},
      {with_root(R"({"Stack": {"entries": [{"panel": "canvas", "open": true, "height": null}]}})"),
       "The document view cannot be collapsed"},
      {with_root(R"({"Tabs": {"panels": ["tracks"], "active": 0}})",
                 R"([{"panels": ["canvas"], "active": 0, "rect": [0, 0, 10, 10]}])"),
       "The document view cannot float"},
      {with_root(R"({"Tabs": {"panels": ["canvas", "canvas"], "active": 0}})"),
       "panel occurs in more than one docking location"},
      {with_root(kCanvasOnly, "[]", "[[\"memory\", " + left_of_canvas + "]]"), ""},
      {with_root(kCanvasOnly, "[]", "[[\"memory\", " + tab_in_canvas + "]]"),
       "A hidden panel cannot restore over the document view"},
      {with_root(kCanvasOnly, "[]", "[[\"memory\", " + centre_canvas + "]]"),
       "A hidden panel cannot restore over the document view"},
      {with_root(kCanvasOnly, "[]", "[[\"memory\", " + gone_anchor + "]]"), ""},
      {with_root(kCanvasOnly, "[]", "[[\"canvas\", " + left_of_canvas + "]]"),
       "A hidden panel has an invalid or duplicate identity"},
      {with_root(two_tracks, "[]", "[[\"tracks\", " + left_of_canvas + "]]"),
       "A hidden panel has an invalid or duplicate identity"},
      {with_root(kCanvasOnly, "[]", "[[\"memory\", " + left_of_canvas + "], [\"memory\", " + left_of_canvas + "]]"),
       "A hidden panel has an invalid or duplicate identity"},
  };
  for (const auto& c : cases) {
    const Workspace ws = ws_from(c.text);
    const auto s = ws.validate();
    // The first character tells the two kinds of case apart, since "" stands for valid.
    // Substituting "valid" keeps error() from being called on a success and makes a wrongly
    // accepted layout readable in the failure output.
    if (*c.error) EXPECT_EQ(s ? std::string("valid") : s.error(), c.error) << c.text;
    else EXPECT_TRUE(s) << c.text << ": " << s.error();
  }
  // More than six hidden entries.
  Workspace many = ws_from(with_root(kCanvasOnly));
  // Seven entries for the same panel break the identity rule too, yet the expected text is the one
  // for the bound, so the count has to be checked before the entries.
  for (int i = 0; i < 7; ++i) many.hidden.emplace_back(Panel::Memory, Location{});
  EXPECT_EQ(many.validate().error(), "The panel layout must contain its document view and bounded hidden panels");
}

TEST(Workspaces, ApplyRemembersAndRefuses) {
  Workspace ws = Workspace::make_default();
  ASSERT_TRUE(ws.apply(Action::Close{Panel::Clips}));
  EXPECT_FALSE(ws.layout.contains(Panel::Clips));
  ASSERT_EQ(ws.hidden.size(), 1u);
  // In the Edit default Clips is the second side of a horizontal split with Canvas, so the
  // remembered place is a split to the right of Canvas.
  EXPECT_EQ(ws.hidden[0].second.anchor, Panel::Canvas);
  EXPECT_EQ(ws.hidden[0].second.placement, Placement<Panel>::split(Zone::Right));
  // Opening forgets the remembered place.
  ASSERT_TRUE(ws.apply(Action::Open{Panel::Clips, Panel::Tracks}));
  EXPECT_TRUE(ws.hidden.empty());
  // The document view allows nothing, and a refused action changes nothing.
  const Workspace before = ws;
  // The first two actions act on Canvas itself; the other two drop Tracks onto it, as a tab and as
  // a centre split. Comparing with the same copy after each one also means that every action
  // starts from an unchanged workspace.
  for (const Action& a : {Action(Action::Close{Panel::Canvas}),
                          Action(Action::Float{Panel::Canvas, {0, 0, 100, 100}}),
                          Action(Action::Move{Panel::Tracks, Panel::Canvas, Placement<Panel>::tab()}),
                          Action(Action::Move{Panel::Tracks, Panel::Canvas, Placement<Panel>::split(Zone::Center)})}) {
    EXPECT_EQ(ws.apply(a).error(), "this panel does not allow the requested docking operation");
    EXPECT_EQ(ws, before);
  }
  // An invalid workspace refuses every action with its own error.
  Workspace bad = ws;
  // Tracks is still docked, so a hidden entry for it is a duplicate. The Activate below must
  // report that rather than succeed or give the permission text.
  bad.hidden.emplace_back(Panel::Tracks, Location{});
  EXPECT_EQ(bad.apply(Action::Activate{Panel::Tracks}).error(), "A hidden panel has an invalid or duplicate identity");
}

TEST(Workspaces, SetVisible) {
  Workspace ws = Workspace::make_default();
  const Workspace before = ws;
  // Asking for the state a panel already has succeeds and changes nothing. Hiding Clips twice
  // below relies on the same rule: the second call must not lose or repeat the remembered place.
  EXPECT_TRUE(ws.set_visible(Panel::Tracks, true));
  EXPECT_EQ(ws, before);
  // Hide and show again: the same place.
  ASSERT_TRUE(ws.set_visible(Panel::Clips, false));
  EXPECT_TRUE(ws.set_visible(Panel::Clips, false));
  ASSERT_TRUE(ws.set_visible(Panel::Clips, true));
  EXPECT_EQ(ws, before);
  // A floating panel comes back floating at its rectangle.
  ASSERT_TRUE(ws.set_visible(Panel::Memory, false));
  ASSERT_TRUE(ws.set_visible(Panel::Memory, true));
  ASSERT_EQ(ws.layout.floating.size(), 2u);
  // Memory was the first floating group and comes back as the last one, so only its rectangle is
  // compared here and not the whole workspace.
  EXPECT_EQ(ws.layout.floating.back().rect, (model::Rect{160, 120, 480, 280}));
  // A panel never held opens beside the document view on its side.
  Workspace bare = ws_from(with_root(kCanvasOnly));
  ASSERT_TRUE(bare.set_visible(Panel::Midi, true));
  const auto* s = bare.layout.root->as_split();
  ASSERT_NE(s, nullptr);
  // Midi has Bottom as its default zone, which gives a vertical split with Canvas first and Midi
  // second.
  EXPECT_EQ(s->axis, model::SplitAxis::Vertical);
  EXPECT_EQ(*s->first, LayoutNode::tabs({Panel::Canvas}));
  EXPECT_EQ(*s->second, LayoutNode::tabs({Panel::Midi}));
  EXPECT_EQ(s->size, model::SplitSize::fixed_second(346)) << "its first size, not half the window";
  // Tracks and Clips hidden, then shown in the order the flags apply: Tracks no longer
  // finds the Canvas and Clips beside it, opens beside the Canvas alone and keeps its width.
  for (const bool clips_first : {false, true}) {
    // Only the order of hiding differs between the two rounds; both show Tracks before Clips.
    SCOPED_TRACE(clips_first);
    Workspace w = Workspace::make_default();
    ASSERT_TRUE(w.set_visible(clips_first ? Panel::Clips : Panel::Tracks, false));
    ASSERT_TRUE(w.set_visible(clips_first ? Panel::Tracks : Panel::Clips, false));
    ASSERT_TRUE(w.set_visible(Panel::Tracks, true));
    ASSERT_TRUE(w.set_visible(Panel::Clips, true));
    // Midi is never hidden in this loop, so the root is still its split and the first side is the
    // area above it.
    const auto* top = w.layout.root->as_split()->first->as_split();
    ASSERT_NE(top, nullptr);
    // Clips may return inside the second side of the Tracks split or around the pair of Tracks and
    // Canvas. In the first shape top starts with a tab group and is itself the wanted split; in
    // the second it starts with a split, which is the wanted one.
    const auto* tracks_side = top->first->as_tabs() ? top : top->first->as_split();
    ASSERT_NE(tracks_side, nullptr);
    EXPECT_EQ(*tracks_side->first, LayoutNode::tabs({Panel::Tracks}));
    EXPECT_EQ(tracks_side->size, model::SplitSize::fixed_first(168));
  }
}

TEST(Workspaces, JsonForm) {
  const Workspace mix = mix_default();
  const std::string text = text_of(mix);
  EXPECT_EQ(text.find("\"layout\""), 4u);
  // The writer must keep this key order; sorting the keys by name would put hidden before layout.
  EXPECT_LT(text.find("\"layout\""), text.find("\"hidden\""));
  EXPECT_EQ(ws_from(text), mix);
  // Missing keys take the Edit default; an array reads by position; too long fails.
  EXPECT_EQ(ws_from("{}"), Workspace::make_default());
  // An unknown key in an object is ignored, whereas a surplus element in an array is an error, as
  // the three-element case below shows.
  const Workspace only_hidden = ws_from(R"({"hidden": [], "extra": 1})");
  EXPECT_EQ(only_hidden, Workspace::make_default());
  // With only hidden given, the layout is still the Edit default, and its docked Clips and Midi
  // are what the Mix check refuses.
  EXPECT_EQ(ws_from(R"({"hidden": []})").validate_mix().error(), "Clips and MIDI panels belong to the Edit window");
  // The array holds the layout alone, so hidden is not taken from mix and only the layouts can be
  // compared.
  EXPECT_EQ(ws_from("[" + json::to_text(mix.layout) + "]").layout, mix.layout);
  EXPECT_EQ(json::from_text<Workspace>(R"([{"root": null, "floating": []}, [], 3])").error().to_string(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(json::from_text<Workspace>("7").error().to_string(), "invalid type: integer `7`, expected struct Workspace");
  // A hidden entry is a pair of panel and location, so a lone name is not enough.
  EXPECT_FALSE(json::from_text<Workspace>(R"({"hidden": [["memory"]]})"));
}

}  // namespace
}  // namespace zadoziv::docking::test
