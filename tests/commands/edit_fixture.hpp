#pragma once
// Sessions, engines and checks shared by the tests of the edit commands.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::edit_test {

using json::Value;

// A 48 kHz session for the edit commands, with its audio loaded:
//   source "tone" (mono, 480000 frames of a slow sine with a rising level);
//   "A1" (audio, mono): "a1" 0..48000 (offset 0) and "a2" 48000..96000 (offset 48000),
//     two pieces of one take; "a3" 144000..192000 (offset 200000), edit-locked; a volume
//     lane (0: -6, 50000: 0, 100000: -3) and a Pan lane (0: -0.5, 96000: 0.5);
//   "A2" (audio, mono): "b1" 0..60000 with a 12000-sample fade-out and "b2" 48000..96000
//     (offset 100000) with a 12000-sample fade-in, crossfading over 48000..60000; "b3"
//     120000..150000 (offset 300000), time-locked; a plug-in lane of slot 0 "gain";
//   "M1" (MIDI): "m1" 0..96000 with four notes;
//   the edit selection 24000..72000 on A1 and A2, no clips selected.
session::Session edit_session();
ids::TrackId track_id(const session::Session& s, std::string_view name);
ids::ClipId clip_id(const session::Session& s, std::string_view name);
const clip::Clip& clip_named(const session::Session& s, std::string_view name);

// An engine executing from the process-wide table.
Engine make_engine(session::Session s = edit_session());

// Runs the command and answers its result; a failure is a test failure (and null).
Value run(Engine& e, std::string_view id, const Value& params = Value::object());
// Runs the command and answers its error's text ("" on success, with a test failure);
// also checks that the refusal left the engine as it was (session JSON, dirty state,
// histories, clipboard, requests).
std::string refuse(Engine& e, std::string_view id, const Value& params = Value::object());

// The clipboard's contents as JSON, for comparisons.
Value clipboard_json(const Clipboard& board);

// (start, end) of the active playlist's clips, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const session::Session& s, std::string_view track);

// One expected row of an edit command list.
struct Row {
  std::string_view id;
  std::string_view label;
  std::optional<std::string_view> shortcut;
  std::string_view menu;    // "Edit > Trim"; "" for none
  std::string_view reason;  // when unavailable on the bare engine; "" for always
  bool undo;
};
// The row's menu path as "Edit > Trim".
std::string menu_text(const cmd::CommandSpec& row);
// Checks the rows against the expected ones, in order: texts, journal and undo flags, a
// synopsis and a handler, the reason each gives on `bare` and availability on `full`.
void expect_rows(std::span<const cmd::CommandSpec> rows, std::span<const Row> want, const Engine& bare,
                 const Engine& full);

}  // namespace zadoziv::edit_test
