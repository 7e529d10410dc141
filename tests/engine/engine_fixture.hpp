#pragma once
// Sessions and test-only command rows for the engine's tests.

#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zadoziv::engine_test {

using json::Value;

// A 48 kHz session with `tracks` audio tracks named "Track 1"..., each with one clip per
// `clips` (1000 samples long, every 2000 samples).
session::Session make_session(int tracks = 2, int clips = 2);

// The test rows:
//   "test.rename"        journal+undo  sets the session name to params["name"]
//   "test.noop"          journal+undo  changes nothing
//   "test.log_change"    journal only  renames (a change without an undo step)
//   "test.change_fail"   journal+undo  renames, queues a request, a message and a clipboard
//                                      entry, then fails with Failed("refused")
//   "test.fail"          journal+undo  fails with BadParams, changes nothing
//   "test.throw"         journal+undo  renames params["times"] times (default 1), may ask
//                                      is_dirty(), then throws runtime_error("boom {n}")
//   "test.throw_int"     journal+undo  throws 42
//   "test.throw_text"    journal+undo  throws the C string "static text"
//   "test.select"        journal only  sets selection, selected tracks and clips, playhead
//   "test.edit"          journal+undo  edit mode and flags, tool, selected sources, zoom
//   "test.needs_sel"     journal+undo  has_selection; renames
//   "test.until_stopped" journal+undo renames, keeps a message, counts work until the
//                                      work is asked to stop (work::stopped), then fails
//   "view.zoom_in"       view only     halves samples per pixel; params "fail" fails after,
//                                      "nan" writes NaN first, "throw" throws
//   "session.open", "session.save", "app.quit"  journal only, change nothing
//   "test.save_as"       journal only  renames to params["name"], then marks the session
//                                      saved at params["path"]
//   "edit.undo", "edit.redo"  journal only, can_undo / can_redo, call undo() / redo()
cmd::CommandTable test_table();

Engine make_engine(session::Session s = make_session());

}  // namespace zadoziv::engine_test
