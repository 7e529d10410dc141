// The automation and clip-gain clipboard handlers through Engine::execute: the rows of
// the edit block that use them ("edit.cut_all_automation", "edit.cut_clip_gain"), and the
// special edit rows as given for them, in a test table beside the edit block.

#include "edit_fixture.hpp"
#include "commands/edit.hpp"
#include "commands/edit_special.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zadoziv::edit_special_test {
namespace {

using edit_test::clip_id;
using edit_test::clip_named;
using edit_test::refuse;
using edit_test::run;
using edit_test::track_id;
using edit_test::Value;
namespace more = cmd::edit_special;

// The edit block and the special rows of automation and clip gain.
cmd::CommandTable table() {
  // Built on the first call and kept until the program ends, so the table made from these rows
  // cannot outlive them.
  static const std::vector<cmd::CommandSpec> rows = [] {
    std::vector<cmd::CommandSpec> out = cmd::edit::specs();
    const std::vector<std::string_view> cut = {"Edit", "Cut Special"};
    const std::vector<std::string_view> copy = {"Edit", "Copy Special"};
    const std::vector<std::string_view> clear = {"Edit", "Clear Special"};
    const std::vector<std::string_view> paste = {"Edit", "Paste Special"};
    const std::vector<std::string_view> autom = {"Edit", "Automation"};
    // Turns one shared handler into a row's `run` function. The arguments are captured by value
    // because the closure outlives this call; `id` views a string literal, so it stays valid. The
    // id is handed on so that a refusal can name the command that was called.
    const auto copier = [](more::LaneKind kind, bool is_cut, std::string_view id) {
      return [=](Engine& e, const Value& p) { return more::auto_copy(kind, is_cut, id, e, p); };
    };
    // Both flags are false for the trim row and both are true for the pan glide row; one handler
    // serves the two.
    const auto glider = [](bool glide, bool pan, std::string_view id) {
      return [=](Engine& e, const Value& p) { return more::trim_glide(glide, pan, id, e, p); };
    };
    // The first flag is true for the copy and cut rows, the second for the cut and clear rows, so
    // cutting is both steps in one call.
    const auto fx = [](bool c, bool r, std::string_view id) {
      return [=](Engine& e, const Value& p) { return more::clip_effects(c, r, id, e, p); };
    };
    // clang-format off
    std::vector<cmd::CommandSpec> more_rows = {
        {.id = "edit.cut_pan_automation", .label = "Pan Automation", .menu = cut,
         .params = "{tracks?, start?, end?} \u2014 cuts pan automation only to the clipboard", .available = cmd::has_range,
         .run = copier(more::LaneKind::Pan, true, "edit.cut_pan_automation"), .log = true, .undo = true},
        {.id = "edit.copy_all_automation", .label = "All Automation", .menu = copy,
         .params = "{tracks?, start?, end?} \u2014 copies automation only (no clips)", .available = cmd::has_range,
         .run = copier(more::LaneKind::All, false, "edit.copy_all_automation"), .log = true},
        {.id = "edit.copy_pan_automation", .label = "Pan Automation", .menu = copy,
         .params = "{tracks?, start?, end?}", .available = cmd::has_range,
         .run = copier(more::LaneKind::Pan, false, "edit.copy_pan_automation"), .log = true},
        {.id = "edit.copy_clip_gain", .label = "Clip Gain", .menu = copy,
         .params = "{tracks?, start?, end?} \u2014 copies the clip gain curve under the selection",
         .available = cmd::has_range,
         .run = [](Engine& e, const Value& p) { return more::copy_clip_gain("edit.copy_clip_gain", e, p); }, .log = true},
        {.id = "edit.paste_clip_gain", .label = "Paste Clip Gain",
         .params = "{tracks?, at?} \u2014 pastes copied clip gain onto the clips under the paste range",
         .available = more::has_clip_gain_clipboard, .run = more::paste_clip_gain, .log = true, .undo = true},
        {.id = "edit.copy_clip_effects", .label = "Clip Effects", .menu = copy,
         .params = "{clips?} \u2014 copies the first clip's clip-effect settings", .available = cmd::has_selection,
         .run = fx(true, false, "edit.copy_clip_effects"), .log = true},
        {.id = "edit.cut_clip_effects", .label = "Clip Effects", .menu = cut,
         .params = "{clips?} \u2014 copies then removes clip-effect settings", .available = cmd::has_selection,
         .run = fx(true, true, "edit.cut_clip_effects"), .log = true, .undo = true},
        {.id = "edit.clear_clip_effects", .label = "Clip Effects", .menu = clear,
         .params = "{clips?} \u2014 removes clip-effect settings (and bypass)", .available = cmd::has_selection,
         .run = fx(false, true, "edit.clear_clip_effects"), .log = true, .undo = true},
        {.id = "edit.paste_clip_effects", .label = "Paste Clip Effects", .params = "{clips?}",
         .available = more::has_clip_effects_clipboard, .run = more::paste_clip_effects, .log = true, .undo = true},
        {.id = "edit.paste_to_current_automation", .label = "To Current Automation Type", .menu = paste,
         .params = "{tracks?, at?, param?}", .available = more::has_automation_clipboard,
         .run = more::paste_to_current_automation, .log = true, .undo = true},
        {.id = "edit.automation_coalesce_clip_gain_to_volume", .label = "Coalesce Clip Gain to Volume Automation",
         .menu = autom, .params = "{tracks?}", .available = cmd::has_selection,
         .run = more::coalesce_clip_gain_to_volume, .log = true, .undo = true},
        {.id = "edit.automation_coalesce_volume_to_clip_gain", .label = "Coalesce Volume Automation to Clip Gain",
         .menu = autom, .params = "{tracks?}", .available = cmd::has_selection,
         .run = more::coalesce_volume_to_clip_gain, .log = true, .undo = true},
        {.id = "edit.automation_trim_to_all", .label = "Trim to All Enabled", .menu = autom,
         .params = "{tracks?, start?, end?}", .available = cmd::has_range,
         .run = glider(false, false, "edit.automation_trim_to_all"), .log = true, .undo = true},
        {.id = "edit.automation_glide_pan", .label = "Glide Pan Only", .menu = autom,
         .params = "{tracks?, start?, end?}", .available = cmd::has_range,
         .run = glider(true, true, "edit.automation_glide_pan"), .log = true, .undo = true},
    };
    // clang-format on
    std::move(more_rows.begin(), more_rows.end(), std::back_inserter(out));
    // Rows that just fill the clipboard leave `.undo` unset, and the tests expect an empty undo
    // history after them. A new row that changes the session needs it set.
    return out;
  }();
  return rows;
}

// Takes the session by value, so a test can alter it first and move it in; such changes are then
// part of the starting state and leave no undo entry. Unlike the fixture's own engine, this one
// runs on the table above.
Engine engine(session::Session s = edit_test::edit_session()) { return Engine(std::move(s), table()); }

// `tracks` takes a list of ids, so even a single track is wrapped in an array.
Value one(const session::Session& s, std::string_view track) { return Value::array({track_id(s, track).value}); }

// Gives null when the track has no lane for the parameter, but the track itself must exist. The
// pointer leads into the session, so look the lane up again after a command that may replace it.
const automation::AutomationLane* lane(const Engine& e, std::string_view track, const automation::AutoParam& p) {
  return e.session().track_by_name(track)->lane(p);
}

// Copies a stretch of pan, cuts the whole pan lane, then cuts across every lane, checking each
// time which lanes lost points.
TEST(EditMoreAutomation, PanCopyCutAndTheAutomationOnlyClipboard) {
  Engine e = engine();
  const Value a1 = one(e.session(), "A1");
  EXPECT_EQ(run(e, "edit.copy_pan_automation", Value{{"tracks", a1}, {"start", 1000}, {"end", 2000}}),
            (Value{{"lanes", 1}, {"length", 1000}}));
  EXPECT_TRUE(e.undo_history().empty());
  // The outer index picks the copied track, the inner one the lane within it.
  const auto& copied = e.clipboard().automation.at(0).at(0);
  ASSERT_EQ(copied.points->size(), 2u);  // the lane's values at 0 and 999 (no point inside)
  // Times on the clipboard count from the start of the copied range. The range 1000 to 2000
  // excludes its end, so its last sample, 1999, is stored as 999.
  EXPECT_EQ((*copied.points)[1].at, 999);
  EXPECT_TRUE(e.clipboard().automation_only);
  // The end is exclusive, so 96001 is needed to take in a point at 96000.
  run(e, "edit.cut_pan_automation", Value{{"tracks", a1}, {"start", 0}, {"end", 96001}});
  EXPECT_EQ(e.undo_history().back().label, "Pan Automation");
  // Cutting empties the lane but leaves the lane itself on the track, so the pointer is not null
  // here.
  EXPECT_TRUE(lane(e, "A1", automation::AutoParam::pan(0))->points->empty());
  EXPECT_EQ(lane(e, "A1", automation::AutoParam::volume())->points->size(), 3u);
  // The edit block's row cuts every lane.
  run(e, "edit.cut_all_automation", Value{{"tracks", a1}, {"start", 0}, {"end", 60000}});
  // The volume points at 0 and 50000 fall inside the cut range; the third, at 100000, stays.
  EXPECT_EQ(lane(e, "A1", automation::AutoParam::volume())->points->size(), 1u);
  // A start without an end is an empty range at 10, which leaves nothing to copy.
  EXPECT_EQ(refuse(e, "edit.copy_all_automation", Value{{"tracks", a1}, {"start", 10}}),
            "bad parameters for `edit.copy_all_automation`: the selection is empty");
}

// Pastes a single copied value onto a lane of another kind, first one whose number is kept and
// then one that is rescaled.
TEST(EditMoreAutomation, PasteRescalesToTheTargetRange) {
  session::Session s = edit_test::edit_session();
  // With the pan lane gone, copying all automation from A1 puts one lane on the clipboard, so the
  // later paste has a single value to place.
  s.tracks[0].mut().automation.pop_back();  // A1 keeps its volume lane alone
  Engine e = engine(std::move(s));
  // A copied plug-in value onto volume keeps its number, clamped to the volume range.
  run(e, "edit.copy_all_automation", Value{{"tracks", one(e.session(), "A2")}, {"start", 10000}, {"end", 10001}});
  // `param` names the target lane explicitly, and `at` places the value at sample 5.
  run(e, "edit.paste_to_current_automation", Value{{"tracks", one(e.session(), "M1")}, {"at", 5}, {"param", "volume"}});
  EXPECT_FLOAT_EQ(lane(e, "M1", automation::AutoParam::volume())->value_at(5, 9.0f), 0.25f);
  // Volume reads 0 dB at 50000 on A1; the paste lands on A2's pan.
  run(e, "edit.copy_all_automation", Value{{"tracks", one(e.session(), "A1")}, {"start", 50000}, {"end", 50001}});
  // The refusal leaves the clipboard as it was, so the paste that follows still has the copied
  // volume.
  EXPECT_EQ(refuse(e, "edit.paste_to_current_automation", Value{{"tracks", one(e.session(), "A2")}, {"param", "pan9"}}),
            "bad parameters for `edit.paste_to_current_automation`: unknown automation param `pan9`");
  EXPECT_EQ(run(e, "edit.paste_to_current_automation",
                Value{{"tracks", one(e.session(), "A2")}, {"at", 1000}, {"param", "pan"}}),
            (Value{{"points", 1}}));
  const auto* pan = lane(e, "A2", automation::AutoParam::pan(0));
  ASSERT_NE(pan, nullptr);
  // 0 dB lies 144 dB above the bottom of a volume range 156 dB wide, which is 0.923 of the way up.
  // The same fraction of pan's range from -1 to 1 gives -1 + 2 × 0.923 = 0.846.
  EXPECT_NEAR(pan->value_at(1000, 9.0f), -1.0 + 2.0 * 144.0 / 156.0, 1e-6);
  EXPECT_NEAR(pan->value_at(1000, 9.0f), 0.846, 1e-3);
}

// Trimming shifts a range by the gap between the fader and the curve at its start; gliding writes
// points around the range.
TEST(EditMoreAutomation, TrimAndGlide) {
  session::Session s = edit_test::edit_session();
  s.tracks[0].mut().mixer.volume_db = -4.0f;
  Engine e = engine(std::move(s));
  // A1's volume reads -6 dB at 0; the fader stands at -4 dB: the range rises by 2 dB.
  EXPECT_EQ(run(e, "edit.automation_trim_to_all", Value{{"tracks", one(e.session(), "A1")}, {"start", 0}, {"end", 60000}}),
            (Value{{"lanes", 2}}));
  const auto* vol = lane(e, "A1", automation::AutoParam::volume());
  // -6 dB plus the 2 dB trim gives the fader's -4 dB.
  EXPECT_FLOAT_EQ(vol->value_at(0, 0.0f), -4.0f);
  // The curve stood at 0 dB here, so the same 2 dB lift leaves 2 dB: the trim shifts the curve and
  // keeps its shape.
  EXPECT_FLOAT_EQ(vol->value_at(50000, 0.0f), 2.0f);
  // The line from 0 dB at 50000 to -3 dB at 100000 passes -0.6 dB at 60000. The end of the range
  // is exclusive, so this sample keeps its old value.
  EXPECT_FLOAT_EQ(vol->value_at(60000, 0.0f), -0.6f);  // outside the range: unchanged
  // Glide Pan Only on a mono track without a pan lane makes one at the current pan.
  EXPECT_EQ(run(e, "edit.automation_glide_pan", Value{{"tracks", one(e.session(), "A2")}, {"start", 100}, {"end", 200}}),
            (Value{{"lanes", 1}}));
  const auto* pan = lane(e, "A2", automation::AutoParam::pan(0));
  ASSERT_NE(pan, nullptr);
  std::vector<std::int64_t> at;
  for (const auto& p : *pan->points) at.push_back(p.at);
  // The points at 100 and 200 carry the glide. Those one sample outside pin the value on either
  // side, so that automation beyond the range does not slope into it.
  EXPECT_EQ(at, (std::vector<std::int64_t>{99, 100, 200, 201}));
}

// Follows one -6 dB clip gain through copying, pasting onto other clips and cutting.
TEST(EditMoreGain, CopyCutAndPasteClipGain) {
  session::Session s = edit_test::edit_session();
  // This pointer leads into `s` and is used before `s` is moved into the engine, not after.
  clip::Clip* a1 = s.find_clip_mut(clip_id(s, "a1"));
  a1->gain_db = -6.0f;
  Engine e = engine(std::move(s));
  const Value a1t = one(e.session(), "A1");
  EXPECT_EQ(refuse(e, "edit.copy_clip_gain", Value{{"tracks", a1t}, {"start", 100}}),
            "bad parameters for `edit.copy_clip_gain`: the selection is empty");
  // Puts clips on the clipboard first. The gain copy that follows must replace them, which the
  // refused `edit.paste` then proves.
  run(e, "edit.copy", Value{{"tracks", a1t}, {"start", 0}, {"end", 10}});
  // A constant curve needs just two points, one at each end of the copied range.
  EXPECT_EQ(run(e, "edit.copy_clip_gain", Value{{"tracks", a1t}, {"start", 0}, {"end", 1000}}),
            (Value{{"length", 1000}, {"points", 2}}));
  EXPECT_EQ(refuse(e, "edit.paste"), "`edit.paste` is not available: the clipboard is empty");
  // A flat curve over a whole clip becomes its gain.
  EXPECT_EQ(run(e, "edit.paste_clip_gain", Value{{"tracks", one(e.session(), "M1")}, {"at", 0}}), (Value{{"clips", 1}}));
  // b3 starts at 120000, so pasting at 130000 puts the 1000-sample curve at 10000 to 11000 inside
  // the clip. The checks below use those clip-relative positions.
  EXPECT_EQ(run(e, "edit.paste_clip_gain", Value{{"tracks", one(e.session(), "A2")}, {"at", 130000}}),
            (Value{{"clips", 1}}));
  const clip::Clip& b3 = clip_named(e.session(), "b3");
  EXPECT_FLOAT_EQ(cmd::handler_util::clip_db(b3, 10000), -6.0f);
  // The samples just before the pasted range and at its exclusive end keep 0 dB, so the pasted
  // gain does not ramp into its surroundings.
  EXPECT_FLOAT_EQ(cmd::handler_util::clip_db(b3, 9999), 0.0f);
  EXPECT_FLOAT_EQ(cmd::handler_util::clip_db(b3, 11000), 0.0f);
  // The edit block's cut copies and then resets the whole clips.
  run(e, "edit.cut_clip_gain", Value{{"tracks", a1t}, {"start", 0}, {"end", 1000}, {"clips", Value::array({clip_id(e.session(), "a1").value})}});
  // The range covers 1000 samples, but the listed clip loses its gain over its whole length.
  EXPECT_EQ(clip_named(e.session(), "a1").gain_db, 0.0f);
  // The clipboard still holds the old -6 dB, so the copy has to come before the reset.
  EXPECT_EQ(e.clipboard().clip_gain.at(0).front().second, -6.0f);
}

// Effect settings live in the session's edit values under keys that hold the clip id, with bypass
// as a separate flag. The test moves them from a1 to a2 and then clears them.
TEST(EditMoreGain, ClipEffectsThroughTheClipboard) {
  session::Session s = edit_test::edit_session();
  const std::uint64_t a1 = clip_id(s, "a1").value;
  const std::uint64_t a2 = clip_id(s, "a2").value;
  s.edit.values[fmt::format("clip_fx.{}.eq_gain", a1)] = 3.0;
  s.edit.values[fmt::format("clip_fx.{}.comp", a1)] = 0.5;
  // a2 starts with a setting that a1 lacks and with bypass on, so the test can tell replacing from
  // merging.
  s.edit.values[fmt::format("clip_fx.{}.old", a2)] = 1.0;
  s.edit.flags.insert(fmt::format("clip_fx.bypass.{}", a2));
  Engine e = engine(std::move(s));
  // A refused copy leaves nothing on the clipboard, which is why the paste after it is still
  // unavailable.
  EXPECT_EQ(refuse(e, "edit.copy_clip_effects", Value{{"clips", Value::array({clip_id(e.session(), "b1").value})}}),
            "bad parameters for `edit.copy_clip_effects`: the clip has no clip effects");
  EXPECT_EQ(refuse(e, "edit.paste_clip_effects", Value::object()),
            "`edit.paste_clip_effects` is not available: no clip effects have been copied");
  // Both clips are counted, but the settings come from the first one alone: the 2 copied are a1's
  // `eq_gain` and `comp`.
  EXPECT_EQ(run(e, "edit.copy_clip_effects", Value{{"clips", Value::array({a1, a2})}}),
            (Value{{"clips", 2}, {"copied", 2}, {"removed", 0}}));
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_EQ(run(e, "edit.paste_clip_effects", Value{{"clips", Value::array({a2})}}), (Value{{"clips", 1}}));
  const auto& values = e.session().edit.values;
  // Pasting replaces the whole set, so the setting that a2 had before is gone.
  EXPECT_EQ(values.count(fmt::format("clip_fx.{}.old", a2)), 0u);
  EXPECT_EQ(values.at(fmt::format("clip_fx.{}.eq_gain", a2)), 3.0);
  // The bypass flag set on a2 beforehand survives the paste.
  EXPECT_TRUE(e.session().edit.flag(fmt::format("clip_fx.bypass.{}", a2)));
  // The 2 removed are the settings just pasted. The bypass flag goes as well but is not part of
  // the count.
  EXPECT_EQ(run(e, "edit.clear_clip_effects", Value{{"clips", Value::array({a2})}}),
            (Value{{"clips", 1}, {"copied", 2}, {"removed", 2}}));
  EXPECT_FALSE(e.session().edit.flag(fmt::format("clip_fx.bypass.{}", a2)));
}

// Moves clip gain into the volume lane and then the whole lane back into the clips, checking that
// the level adds up each time.
TEST(EditMoreGain, CoalescingBothWays) {
  session::Session s = edit_test::edit_session();
  s.find_clip_mut(clip_id(s, "a1"))->gain_db = -2.0f;
  Engine e = engine(std::move(s));
  const Value a1 = one(e.session(), "A1");
  // Only a1 has a gain to move, so one clip is counted.
  EXPECT_EQ(run(e, "edit.automation_coalesce_clip_gain_to_volume", Value{{"tracks", a1}}), (Value{{"clips", 1}}));
  const auto* vol = lane(e, "A1", automation::AutoParam::volume());
  // The lane's -6 dB and the clip's -2 dB add up to -8 dB.
  EXPECT_FLOAT_EQ(vol->value_at(0, 0.0f), -8.0f);
  // This point lies beyond the end of a1 at 48000, so a1's gain must not touch it.
  EXPECT_FLOAT_EQ(vol->value_at(100000, 0.0f), -3.0f);
  EXPECT_EQ(clip_named(e.session(), "a1").gain_db, 0.0f);
  EXPECT_EQ(run(e, "edit.automation_coalesce_volume_to_clip_gain", Value{{"tracks", a1}}), (Value{{"clips", 3}}));
  // Once the clips carry the level, the lane is removed and the fader stands at 0 dB; otherwise
  // the volume would count twice.
  EXPECT_EQ(lane(e, "A1", automation::AutoParam::volume()), nullptr);
  EXPECT_EQ(e.session().track_by_name("A1")->mixer.volume_db, 0.0f);
  // The curve inside a1 starts at the -8 dB summed before, so nothing is lost on the way back.
  EXPECT_FLOAT_EQ(cmd::handler_util::clip_db(clip_named(e.session(), "a1"), 0), -8.0f);
  EXPECT_FLOAT_EQ(clip_named(e.session(), "a3").gain_db, -3.0f);  // flat past the last point
  // MIDI tracks are left alone.
  EXPECT_EQ(run(e, "edit.automation_coalesce_volume_to_clip_gain", Value{{"tracks", one(e.session(), "M1")}}),
            (Value{{"clips", 0}}));
}

}  // namespace
}  // namespace zadoziv::edit_special_test
