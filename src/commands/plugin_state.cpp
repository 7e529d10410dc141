// Storing a saved plug-in state in an insert or instrument slot.

#include "commands/plugin_state.hpp"

#include "base/ascii.hpp"
#include "commands/mix_detail.hpp"
#include "commands/params.hpp"
#include "commands/rows.hpp"
#include "engine/engine.hpp"
#include "model/b64.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace zadoziv::cmd::plugin_state {

using json::Value;

namespace {

constexpr std::string_view kId = "mix.insert_state";

// An empty tag, so that a Slot is either an insert index or the instrument, with no index reserved
// for the latter.
struct Instrument {};
using Slot = std::variant<std::size_t, Instrument>;

// Turns a number or a text into a Slot. It checks only the range; whether the slot is occupied is
// left to insert_state.
std::expected<Slot, EngineError> read_slot(const Value& params) {
  const Value* v = member(params, "slot");
  if (!v) return std::unexpected(bad(kId, "`slot` required"));
  // A negative integer or a float fails this test and gets the type error at the end, while 10
  // gets "slot out of range".
  if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    const auto n = v->get<std::uint64_t>();
    if (n >= 10) return std::unexpected(bad(kId, "slot out of range"));
    return Slot{static_cast<std::size_t>(n)};
  }
  if (v->is_string()) {
    // Trimming and lowering come first, so " Instrument " is accepted too.
    const std::string text = ascii::lower(ascii::trim(v->get_ref<const std::string&>()));
    if (text == "instrument") return Slot{Instrument{}};
    if (const auto slot = mix::detail::slot_text(text)) return Slot{*slot};
    return std::unexpected(bad(kId, "slot out of range"));
  }
  return std::unexpected(bad(kId, "`slot` must be a number or a letter"));
}

}  // namespace

// Reads and decodes the parameters before asking for the mutable session, then checks the slot and
// writes. An absent "state" acts like null: bytes stays empty and the stored state is cleared.
Result insert_state(Engine& engine, const Value& params) {
  const auto track = track_param(engine, kId, params, "track");
  if (!track) return std::unexpected(track.error());
  if (!*track) return fail(kId, "`track` required");
  const auto slot = read_slot(params);
  if (!slot) return std::unexpected(slot.error());
  std::optional<std::vector<std::uint8_t>> bytes;
  if (const Value* state = member(params, "state"); state && !state->is_null()) {
    if (!state->is_string()) return fail(kId, "`state` must be a base64 string or null");
    bytes = b64::decode(state->get_ref<const std::string&>());
    if (!bytes) return fail(kId, "`state` is not valid base64 (or is too large)");
  }
  session::Session& s = engine.session_mut();
  const zadoziv::track::Track* t = s.track(**track);
  if (!t) return fail(kId, "no track");
  const auto* index = std::get_if<std::size_t>(&*slot);
  // The size is compared before indexing, because the insert list may be shorter than the slot
  // number.
  const bool occupied = index ? *index < t->mixer.inserts.size() && t->mixer.inserts[*index] : t->instrument.has_value();
  if (!occupied) return fail(kId, "empty slot");
  zadoziv::track::Track& w = *mix::detail::track_mut(s, **track);
  // Both dereferences rely on the occupied check above.
  mixer::Insert& ins = index ? *w.mixer.inserts[*index] : *w.instrument;
  if (bytes) ins.set_state_bytes(*bytes);
  else ins.state.reset();
  // Counts the decoded bytes, not the characters of the text: "QUJD" gives 3, and clearing gives
  // 0.
  return Value{{"bytes", bytes ? bytes->size() : 0}};
}

// Takes the row's data from rows::insert_state and puts in the handler; front() needs that list to
// hold a row.
std::vector<CommandSpec> specs() {
  auto rows = rows::insert_state();
  rows.front().run = insert_state;
  return rows;
}

}  // namespace zadoziv::cmd::plugin_state
