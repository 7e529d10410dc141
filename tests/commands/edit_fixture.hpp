#pragma once
// Sessions, engines and checks shared by the tests of the edit commands.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "support/command_rows.hpp"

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

// The expected rows of an edit command list, and the short names their tables use.
namespace rows {
using Row = testing::CommandRow;
constexpr auto kJU = cmd::FlagKind::JournalUndo;
constexpr auto kJ = cmd::FlagKind::JournalOnly;
constexpr auto kAlways = cmd::CheckKind::Always;
constexpr auto kRange = cmd::CheckKind::HasRange;
constexpr auto kSel = cmd::CheckKind::HasSelection;
constexpr auto kTracks = cmd::CheckKind::HasTracks;
constexpr auto kBoard = cmd::CheckKind::HasClipboard;
constexpr auto kUndo = cmd::CheckKind::CanUndo;
constexpr auto kRedo = cmd::CheckKind::CanRedo;
constexpr auto kOwn = cmd::CheckKind::Own;
}  // namespace rows
// Checks the rows against the expected ones, in order (testing::expect_rows), each with a
// check of its own, the reason each gives on `bare` and availability on `full`.
void expect_rows(std::span<const cmd::CommandSpec> rows, std::span<const rows::Row> want, const Engine& bare,
                 const Engine& full);

}  // namespace zadoziv::edit_test
