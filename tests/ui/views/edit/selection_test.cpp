// Track selection clicks, the track filters and the edit columns, as tables of cases.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_support.hpp"
#include "model/edit_state.hpp"
#include "ui/views/edit/columns.hpp"
#include "ui/views/edit/selection.hpp"

namespace zadoziv::test {
namespace {

using edit_window::new_selection;
using ids::TrackId;

std::vector<TrackId> ids_of(std::initializer_list<std::uint64_t> v) {
  std::vector<TrackId> out;
  for (auto x : v) out.push_back(TrackId{x});
  return out;
}

TEST(EditColumns, EnabledColumnsFollowTheFlagsInTableOrder) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string_view> keys;
    float width;
  };
  // The widths add up per column: 75 for each of the first five, 94 for "io" and 112 for
  // "comments". "edit_view.all" turns on all seven without counting "io" twice. Flags match
  // exactly, so other letter case or a trailing space enables nothing.
  const Case cases[] = {
      {{}, {}, 0},
      {{"edit_view.io", "edit_view.instruments"}, {"instruments", "io"}, 169},
      {{"edit_view.all", "edit_view.io"},
       {"instruments", "inserts_ae", "inserts_fj", "sends_ae", "sends_fj", "io", "comments"},
       75 * 5 + 94 + 112},
      {{"edit_view.IO", "Edit_view.comments", "edit_view.ALL", "edit_view.io "}, {}, 0},
      {{"edit_view.comments", "edit_view.sends_fj"}, {"sends_fj", "comments"}, 187},
  };
  for (const Case& c : cases) {
    session::EditState e;
    for (const auto& f : c.flags) e.flags.insert(f);
    const auto cols = edit_window::edit_columns(e);
    std::vector<std::string_view> keys;
    for (const auto& col : cols) keys.push_back(col.key);
    EXPECT_EQ(keys, c.keys) << ::testing::PrintToString(c.flags);
    EXPECT_EQ(edit_window::columns_width(cols), c.width);
    EXPECT_EQ(edit_window::min_body_width(cols), 200 + c.width);
  }
  // The indexes are places in the column table, the same order the "edit_view.all" case lists.
  EXPECT_EQ(edit_window::kEditColumns[5].label, "I/O");
  EXPECT_EQ(edit_window::kEditColumns[0].heading, "INSTRUMENT");
}

TEST(TrackSelection, NewSelectionByModifiers) {
  const auto shown = ids_of({1, 2, 3, 4, 5, 6});
  struct Case {
    const char* what;
    std::vector<TrackId> current;
    std::uint64_t clicked;
    gui::Modifiers mods;
    std::vector<TrackId> want;
  };
  const gui::Modifiers none{}, shift{.shift = true}, cmd{.command = true}, both{.shift = true, .command = true};
  // Shift keeps the current selection and appends the whole range in shown order, so the anchor
  // and other tracks may occur twice: from {2}, a click on 4 gives 2, then 2, 3, 4. The anchor is
  // the nearest selected track that is shown; on a tie, the one listed first. Without an anchor,
  // or on an unshown track, the click selects that track alone.
  const Case cases[] = {
      {"plain", ids_of({2, 3}), 5, none, ids_of({5})},
      {"shift from the second to the fourth", ids_of({2}), 4, shift, ids_of({2, 2, 3, 4})},
      {"shift upward", ids_of({5}), 2, shift, ids_of({5, 2, 3, 4, 5})},
      {"shift with only unshown selected", ids_of({9, 10}), 3, shift, ids_of({3})},
      {"shift on an unshown track", ids_of({2}), 9, shift, ids_of({9})},
      {"shift with nothing selected", {}, 3, shift, ids_of({3})},
      {"tie: positions 1 and 5, in that order", ids_of({1, 5}), 3, shift, ids_of({1, 5, 1, 2, 3})},
      {"tie: positions 5 and 1, in that order", ids_of({5, 1}), 3, shift, ids_of({5, 1, 3, 4, 5})},
      {"nearer wins over earlier", ids_of({1, 4}), 5, shift, ids_of({1, 4, 4, 5})},
      {"command adds at the end", ids_of({3, 1}), 2, cmd, ids_of({3, 1, 2})},
      {"command removes every occurrence", ids_of({2, 3, 2}), 2, cmd, ids_of({3})},
      {"command on the only one empties", ids_of({4}), 4, cmd, {}},
      {"command wins over shift", ids_of({1}), 3, both, ids_of({1, 3})},
      {"shift clicking a selected track", ids_of({3}), 3, shift, ids_of({3, 3})},
  };
  for (const Case& c : cases) EXPECT_EQ(new_selection(c.current, shown, TrackId{c.clicked}, c.mods), c.want) << c.what;
}

// A session: 1 Audio, 2 Folder (closed) holding 3 Folder (open) holding 4 Audio, 5 Audio
// hidden, 6 Video, 7 Folder (open) holding 8 Audio, 9 Audio in a folder that loops.
struct Filters : ::testing::Test {
  EditFixture f;
  // Indexed from 0, so t[i] is the track numbered i + 1 in the list above: t[1] is the closed
  // folder and t[4] the hidden track. The numbers given to pick() and tr() are these indexes, not
  // track ids.
  std::vector<TrackId> t;
  void SetUp() override {
    using K = track::TrackKind;
    for (K k : {K::Audio, K::Folder, K::Folder, K::Audio, K::Audio, K::Video, K::Folder, K::Audio, K::Audio})
      t.push_back(f.add(k));
    // The folder links name other tracks by id, so all tracks are added before this edit sets
    // them.
    f.edit([&](session::Session& s) {
      auto tr = [&](int i) -> track::Track& { return f.track_mut(s, t[static_cast<std::size_t>(i)]); };
      tr(1).folder_open = false;
      tr(2).folder = t[1];
      tr(3).folder = t[2];
      tr(4).hidden = true;
      tr(7).folder = t[6];
      tr(8).folder = t[8];  // its own folder: the walk stops after 64 levels
    });
  }
  // Keeps the order given, which lets the tests check the order of a result as well as its
  // members.
  std::vector<TrackId> pick(std::initializer_list<int> is) {
    std::vector<TrackId> v;
    for (int i : is) v.push_back(t[static_cast<std::size_t>(i)]);
    return v;
  }
};

TEST_F(Filters, ShownTracksOfEachList) {
  const auto& s = f.session();
  // Tracks 2 and 3 are missing because folder 1 is closed. Track 3 sits in the open folder 2, so
  // the check has to climb past its direct parent. Track 8, its own folder, still counts as shown.
  EXPECT_EQ(edit_window::shown_tracks(s, edit_window::in_edit_window), pick({0, 1, 5, 6, 7, 8}));
  // The mix list leaves out the video track and the hidden one, but a closed folder does not
  // remove its contents here.
  EXPECT_EQ(edit_window::shown_tracks(s, edit_window::in_mix_window), pick({0, 1, 2, 3, 6, 7, 8}));
  EXPECT_EQ(edit_window::shown_tracks(s, edit_window::in_tracks_list), t);
  EXPECT_EQ(edit_window::universe(s), pick({0, 1, 2, 3, 5, 6, 7, 8}));
  // Track 2 is a folder itself but is left out, being the one asked about; the other two folders
  // come back with their names.
  EXPECT_EQ(edit_window::folder_list(s, pick({2})),
            (std::vector<std::pair<TrackId, std::string>>{{t[1], s.track(t[1])->name}, {t[6], s.track(t[6])->name}}));
}

TEST_F(Filters, HeightTargets) {
  // Selected in reverse order on purpose: the alt+shift result below comes back in session order.
  f.edit([&](session::Session& s) { s.edit.selected_tracks = pick({7, 0}); });
  const auto& s = f.session();
  const gui::Modifiers none{}, alt{.alt = true}, alt_shift{.alt = true, .shift = true}, shift{.shift = true};
  EXPECT_EQ(edit_window::height_targets(s, t[3], none), pick({3}));
  EXPECT_EQ(edit_window::height_targets(s, t[3], shift), pick({3}));
  // Alt takes the tracks shown in the edit window plus the clicked one, here track 3, which the
  // closed folder keeps out of that window.
  EXPECT_EQ(edit_window::height_targets(s, t[3], alt), pick({0, 1, 3, 5, 6, 7, 8}));
  EXPECT_EQ(edit_window::height_targets(s, t[3], alt_shift), pick({0, 3, 7}));
  f.edit([&](session::Session& s2) { s2.edit.selected_tracks.clear(); });
  // With nothing selected, alt+shift still resizes the clicked track.
  EXPECT_EQ(edit_window::height_targets(f.session(), t[5], alt_shift), pick({5}));
}

// Each click from a set selection: the "edit.select" it sends, over the list's filter.
TEST_F(Filters, ClickTrackRunsEditSelectOverTheShownTracks) {
  // The brace lists held here live as long as the `cases` array they initialize. A Case copied out
  // to outlive that array would point at dead storage.
  struct Case {
    std::initializer_list<int> selected;
    int clicked;
    gui::Modifiers mods;
    edit_window::ShownFilter filter;
    std::initializer_list<int> want;
  };
  // Distance is counted in places of the filtered list, not in track numbers. In the mix list 0,
  // 1, 2, 3, 6, 7, 8, track 6 is one place from 3 while track 1 is two away, so the appended range
  // is 3, 6.
  const Case cases[] = {
      // Edit window: shown 0, 1, 5, 6, 7, 8 (the closed folder's tracks and the hidden one left out).
      {{0}, 6, {.shift = true}, edit_window::in_edit_window, {0, 0, 1, 5, 6}},
      // Mix window: shown 0, 1, 2, 3, 6, 7, 8; the anchor is 6 (nearer than 1).
      {{0, 1, 6}, 3, {.shift = true}, edit_window::in_mix_window, {0, 1, 6, 3, 6}},
      // Tracks list: every track.
      {{0}, 4, {.shift = true}, edit_window::in_tracks_list, {0, 0, 1, 2, 3, 4}},
      // Only a track in the closed folder selected: no range in the edit window.
      {{3}, 6, {.shift = true}, edit_window::in_edit_window, {6}},
      {{2, 0}, 2, {}, edit_window::in_edit_window, {2}},
      {{2}, 2, {.command = true}, edit_window::in_edit_window, {}},
  };
  for (const Case& c : cases) {
    // Each case sets its own selection, so the cases do not depend on their order.
    f.edit([&](session::Session& s) { s.edit.selected_tracks = pick(c.selected); });
    auto v = f.view();
    edit_window::click_track(v, t[static_cast<std::size_t>(c.clicked)], c.mods, c.filter);
    std::string list;
    for (TrackId id : pick(c.want)) list += (list.empty() ? "" : ",") + std::to_string(id.value);
    // Exactly one command per click, carrying track ids rather than indexes. Emptying the
    // selection is sent too, as an empty list.
    EXPECT_EQ(f.take_sent(), std::vector<std::string>{"edit.select {\"tracks\":[" + list + "]}"}) << c.clicked;
  }
  EXPECT_EQ(f.app.state.status, "");
}

}  // namespace
}  // namespace zadoziv::test
