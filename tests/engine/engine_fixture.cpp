/*
 * Supplies the engine tests with a small, predictable session and a table of commands whose
 * handlers succeed, return errors, throw or wait on demand. build() assembles the rows,
 * test_table() keeps them in a function-local static, and make_engine() joins that table to a
 * session it takes over by move. Handlers change the session through Engine::session_mut() and
 * read their switches from the JSON parameters, so a test picks a path by what it passes to
 * execute(). The log, undo and view flags tell the engine how to record a run; no handler here
 * pushes an undo step or journal entry itself.
 */
#include "engine_fixture.hpp"

#include "base/work.hpp"

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace zadoziv::engine_test {

// Clip c of a track covers 2000 * c up to 2000 * c + 1000, so clips 0 and 1 take 0 to 1000 and
// 2000 to 3000 with a gap of 1000 between them. Zero is valid for either count and gives no
// tracks, or tracks without clips.
session::Session make_session(int tracks, int clips) {
  session::Session s = session::Session::make("Fixture", 48000);
  for (int t = 0; t < tracks; ++t) {
    auto id = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    auto& tr = s.tracks.back().mut();
    tr.name = fmt::format("Track {}", t + 1);
    (void)id;
    for (int c = 0; c < clips; ++c) {
      clip::Clip clip;
      clip.id = ids::ClipId(*ids::allocate(s.next_id));
      clip.name = fmt::format("c{}-{}", t, c);
      clip.start = 2000 * c;
      clip.length = 1000;
      tr.playlists.front().clips.push_back(clip);
    }
  }
  return s;
}

namespace {

cmd::Result ok() { return Value::object(); }

// Empty parameters still produce a real change, because "renamed" differs from the fixture's own
// name.
std::string name_param(const Value& p) { return p.is_object() && p.contains("name") ? p["name"].get<std::string>() : "renamed"; }

std::vector<cmd::CommandSpec> build() {
  std::vector<cmd::CommandSpec> rows;
  auto row = [&](std::string_view id, bool log, bool undo, bool view, cmd::Check check, cmd::Handler run) {
    cmd::CommandSpec row;
    row.id = id;
    row.label = id;
    row.params = "{}";
    row.available = std::move(check);
    row.run = std::move(run);
    row.log = log;
    row.undo = undo;
    row.view = view;
    rows.push_back(std::move(row));
  };
  row("test.rename", true, true, false, cmd::always, [](Engine& e, const Value& p) -> cmd::Result {
    e.session_mut().name = name_param(p);
    return ok();
  });
  row("test.noop", true, true, false, cmd::always, [](Engine&, const Value&) { return ok(); });
  row("test.log_change", true, false, false, cmd::always, [](Engine& e, const Value& p) -> cmd::Result {
    e.session_mut().name = name_param(p);
    return ok();
  });
  row("test.change_fail", true, true, false, cmd::always, [](Engine& e, const Value&) -> cmd::Result {
    // The session write comes first and the error last, so the engine meets a failure with a
    // change to roll back and side effects outside the session.
    e.session_mut().name = "half done";
    e.requests().push_back(PlayerRequest::of(PlayerRequest::Code::Stop));
    e.message("left behind");
    e.clipboard().clips.push_back({});
    e.set_path("/somewhere.rirav");
    return std::unexpected(EngineError::failed("refused"));
  });
  row("test.fail", true, true, false, cmd::always,
      [](Engine&, const Value&) -> cmd::Result { return std::unexpected(cmd::bad("test.fail", "no good")); });
  row("test.throw", true, true, false, cmd::always, [](Engine& e, const Value& p) -> cmd::Result {
    const int times = p.is_object() && p.contains("times") ? p["times"].get<int>() : 1;
    // Each pass calls session_mut() again and so raises the revision once more; with times 0 the
    // throw happens with the session untouched.
    for (int i = 0; i < times; ++i) e.session_mut().name = fmt::format("thrown {}", i);
    if (p.is_object() && p.contains("ask_dirty")) (void)e.is_dirty();
    throw std::runtime_error(fmt::format("boom {}", times));
  });
  // An int is no std::exception, so there is no what() text to carry into the error message.
  row("test.throw_int", true, true, false, cmd::always, [](Engine&, const Value&) -> cmd::Result { throw 42; });
  row("test.throw_text", true, true, false, cmd::always,
      [](Engine&, const Value&) -> cmd::Result { throw "static text"; });
  row("test.select", true, false, false, cmd::always, [](Engine& e, const Value& p) -> cmd::Result {
    // The writable session is taken before any key is looked at, so even empty parameters count as
    // a change.
    auto& edit = e.session_mut().edit;
    if (p.contains("start")) edit.selection.start = p["start"].get<std::int64_t>();
    if (p.contains("end")) edit.selection.end = p["end"].get<std::int64_t>();
    if (p.contains("tracks")) {
      edit.selected_tracks.clear();
      for (const auto& t : p["tracks"]) edit.selected_tracks.emplace_back(t.get<std::uint64_t>());
    }
    if (p.contains("clips")) {
      edit.selected_clips.clear();
      for (const auto& c : p["clips"]) edit.selected_clips.emplace_back(c.get<std::uint64_t>());
    }
    if (p.contains("playhead")) edit.playhead = p["playhead"].get<std::int64_t>();
    if (p.contains("timeline")) edit.timeline_selection = {0, p["timeline"].get<std::int64_t>()};
    return ok();
  });
  row("test.edit", true, true, false, cmd::always, [](Engine& e, const Value& p) -> cmd::Result {
    auto& edit = e.session_mut().edit;
    if (p.contains("mode")) edit.edit_mode = *session::edit_mode_from_id(p["mode"].get<std::string>());
    if (p.contains("flag")) edit.flags.insert(p["flag"].get<std::string>());
    if (p.contains("tool")) edit.tool = *session::tool_from_id(p["tool"].get<std::string>());
    // Sources are appended, whereas test.select replaces its track and clip lists.
    if (p.contains("source")) edit.selected_sources.emplace_back(p["source"].get<std::uint64_t>());
    if (p.contains("zoom")) edit.zoom.samples_per_px = p["zoom"].get<double>();
    return ok();
  });
  row("test.needs_sel", true, true, false, cmd::has_selection, [](Engine& e, const Value& p) -> cmd::Result {
    e.session_mut().name = name_param(p);
    return ok();
  });
  row("test.until_stopped", true, true, false, cmd::always, [](Engine& e, const Value&) -> cmd::Result {
    e.session_mut().name = "half done";
    e.message("started");
    // Nothing in the loop ends it, so the stop request has to come from outside this handler;
    // yielding lets other threads run meanwhile.
    while (!work::stopped()) {
      work::advance(1);
      std::this_thread::yield();
    }
    return std::unexpected(EngineError::failed("cancelled"));
  });
  row("view.zoom_in", false, false, true, cmd::always, [](Engine& e, const Value& p) -> cmd::Result {
    auto& zoom = e.session_mut().edit.zoom;
    // NaN takes the place of the halving. The scroll moves in both cases, so a later failure
    // leaves two zoom fields to restore.
    if (p.contains("nan")) zoom.samples_per_px = std::numeric_limits<double>::quiet_NaN();
    else zoom.samples_per_px /= 2;
    zoom.scroll += 100;
    if (p.contains("throw")) throw std::logic_error("zoom exploded");
    if (p.contains("fail")) return std::unexpected(EngineError::failed("zoom failed"));
    return ok();
  });
  row("session.open", true, false, false, cmd::has_selection, [](Engine&, const Value&) { return ok(); });
  row("session.save", true, false, false, cmd::always, [](Engine&, const Value&) { return ok(); });
  row("test.save_as", true, false, false, cmd::always, [](Engine& e, const Value& p) -> cmd::Result {
    // The rename has to precede mark_saved(), otherwise the saved session would keep the old name.
    e.session_mut().name = p["name"].get<std::string>();
    e.mark_saved(p["path"].get<std::string>());
    return ok();
  });
  row("app.quit", true, false, false, cmd::always, [](Engine&, const Value&) { return ok(); });
  row("edit.undo", true, false, false, cmd::can_undo, [](Engine& e, const Value&) -> cmd::Result {
    e.undo();
    return ok();
  });
  row("edit.redo", true, false, false, cmd::can_redo, [](Engine& e, const Value&) -> cmd::Result {
    e.redo();
    return ok();
  });
  // These lines patch whichever row was added first, so test.rename must stay at the top of the
  // list.
  rows.front().shortcut = "Cmd+R";
  rows.front().menu = {"Test", "Rename"};
  rows.front().label = "Rename";
  return rows;
}

}  // namespace

cmd::CommandTable test_table() {
  // Built on the first call and kept until the program ends, so each engine's table comes from the
  // same rows.
  static const std::vector<cmd::CommandSpec> rows = build();
  return rows;
}

Engine make_engine(session::Session s) { return Engine(std::move(s), test_table()); }

}  // namespace zadoziv::engine_test
