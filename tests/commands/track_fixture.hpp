#pragma once
// Sessions and checks shared by the track command tests.

#include "base/json.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "mix_fixture.hpp"
#include "model/session.hpp"
#include "support/command_rows.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace zadoziv::track_test {

using json::Value;

// A 48 kHz session in track order:
//   "Drums" folder (input bus "Drums Bus")
//     "Kick" audio mono, output on Drums Bus, VCA "VCA 1", clips k0, k1
//     "Perc" folder inside Drums (input bus "Perc Bus", output on Drums Bus)
//       "Shaker" audio stereo inside Perc, output on Perc Bus
//   "Gtr" audio stereo: playlists "Gtr" (clips g0 0..1000, g1 2000..3000) and "Gtr.02"
//     (clip g2 500..2500), the first active; a send to "Verb Bus", an insert "gain",
//     a volume lane, VCA "VCA 1", clip settings under g0's id and a track setting
//   "Verb" aux (input bus "Verb Bus")
//   "VCA 1" VCA master
//   "Keys" instrument
//   "Master" master
// Group "Kit" (letter a) holds Kick and Shaker. "Gtr" is selected; the edit selection is
// 500..1500. The engine's clipboard holds a clip gain envelope.
session::Session track_session();
Engine engine(session::Session s = track_session());

// Lookups by track name, shared with the mixer tests.
using mix_test::id_of;
using mix_test::track_mut;
using mix_test::track_of;
// The track names in session order.
std::vector<std::string> names(const Engine& e);

// Runs the command and answers its result; a failure fails the test.
Value ok(Engine& e, std::string_view id, const Value& params = Value::object());
// Expects the command refused with "bad parameters for `{err_id}`: {message}" (err_id
// defaults to the command) and everything kept as it was, the clipboard too.
void refused(Engine& e, std::string_view id, const Value& params, std::string_view message,
             std::string_view err_id = {});

// The invariants every session must keep: no track, clip, bus or group id twice, no
// folder cycle, ten insert and ten send slots on every strip.
void expect_sound(const session::Session& s);

using Row = testing::CommandRow;
constexpr auto kJU = cmd::FlagKind::JournalUndo;
constexpr auto kJ = cmd::FlagKind::JournalOnly;
// Checks the rows against the expected ones, in order: texts, flags, check, handler, and
// availability without tracks, with unselected tracks and with selected ones.
void expect_rows(const std::vector<cmd::CommandSpec>& rows, const std::vector<Row>& want);

}  // namespace zadoziv::track_test
