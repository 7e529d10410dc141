// Surround panner positions of strips and sends, and the main output's channel format.

#include "commands/surround.hpp"

#include "commands/mix.hpp"
#include "commands/mix_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::surround {

using json::Value;

namespace {

// The position of a plain pan value.
mixer::SurroundPan derived(float pan) {
  mixer::SurroundPan p;
  // The finite test is needed as well as the clamp, since std::clamp passes NaN through. A pan of
  // -1.5 gives x = -1, and NaN gives the middle, 0.
  p.x = std::isfinite(pan) ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
  return p;
}

// A position already set wins. Otherwise a single pan value becomes x, while a strip with no pan
// value or with several starts from the middle, as there is no one value to take over.
mixer::SurroundPan track_base(const mixer::Mixer& m) {
  if (m.surround) return *m.surround;
  return derived(m.pan.size() == 1 ? m.pan.front() : 0.0f);
}

Value to_json(const std::optional<mixer::SurroundPan>& p) {
  if (!p) return nullptr;
  return Value{{"center", p->center}, {"divergence", p->divergence}, {"lfe_db", p->lfe_db},
               {"x", p->x},           {"y", p->y},                   {"z", p->z}};
}

// "Out 1-" and an unsigned decimal number with an optional leading "+".
bool generated_name(std::string_view name) {
  // Tells names built by main_format from custom ones, which must survive a format change. "Out
  // 1-6" matches; "Out 1-" and "Out 1-6 L" do not.
  constexpr std::string_view prefix = "Out 1-";
  if (!name.starts_with(prefix)) return false;
  std::string_view digits = name.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

mixer::SurroundPan apply_fields(mixer::SurroundPan base, const Value& params) {
  // An absent or non-finite parameter leaves the base field as it is, so a caller can change one
  // coordinate and keep the rest.
  const auto take = [&](float& field, std::string_view key) {
    const auto x = number_param(params, key);
    if (x && std::isfinite(*x)) field = static_cast<float>(*x);
  };
  take(base.x, "x");
  take(base.y, "y");
  take(base.z, "z");
  take(base.divergence, "divergence");
  take(base.center, "center");
  take(base.lfe_db, "lfe_db");
  // Runs after the merge, so it covers fields carried over from the base as well as the new ones.
  base.sanitize();
  return base;
}

Result surround_pan(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "mix.surround_pan", params);
  if (!targets) return std::unexpected(targets.error());
  const bool clear = bool_or(params, "clear", false);
  session::Session& s = engine.session_mut();
  Value entries = Value::array();
  for (ids::TrackId target : *targets) {
    const zadoziv::track::Track* t = s.track(target);
    // Skipped targets get no entry in the answer, so the list can be shorter than the targets, or
    // empty, and the command still succeeds.
    if (!t || t->kind == zadoziv::track::TrackKind::Master || t->kind == zadoziv::track::TrackKind::Vca) continue;
    std::optional<mixer::SurroundPan> next;
    // With "clear" the optional stays empty and any coordinates sent along are ignored; storing it
    // removes the position.
    if (!clear) next = apply_fields(track_base(t->mixer), params);
    mix::detail::track_mut(s, target)->mixer.surround = next;
    entries.push_back(Value{{"surround", to_json(next)}, {"track", target.value}});
  }
  return Value{{"tracks", std::move(entries)}};
}

Result send_surround_pan(Engine& engine, const Value& params) {
  constexpr std::string_view id = "mix.send_surround_pan";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  // Relies on a successful tracks_required giving at least one target.
  const ids::TrackId target = targets->front();
  const auto slot = mix::slot_of(params, "slot");
  if (!slot) return fail(id, "`slot` must be 0..9 or a..j");
  const bool clear = bool_or(params, "clear", false);
  session::Session& s = engine.session_mut();
  const zadoziv::track::Track* t = s.track(target);
  if (!t) return fail(id, "no track");
  mixer::SurroundPan base = track_base(t->mixer);
  // The slot must lie within the send list and also be occupied; both are checked before the
  // dereference below.
  if (*slot >= t->mixer.sends.size() || !t->mixer.sends[*slot]) return fail(id, "empty send slot");
  const mixer::SendSlot& send = *t->mixer.sends[*slot];
  // The base is chosen by overriding, weakest first: the strip's position, then the send's own pan
  // if it does not follow the main pan, then a position set on the send. With no position set and
  // a pan of -0.5, a non-following send starts at x = -0.5, a following one where the strip is.
  if (!send.follow_main_pan) base = derived(send.pan);
  if (send.surround) base = *send.surround;
  std::optional<mixer::SurroundPan> next;
  if (!clear) next = apply_fields(base, params);
  // The new position is complete before the track is opened for writing, so `t` and `send` are not
  // read afterwards.
  mix::detail::track_mut(s, target)->mixer.sends[*slot]->surround = next;
  return Value{{"slot", *slot}, {"surround", to_json(next)}, {"track", target.value}};
}

Result main_format(Engine& engine, const Value& params) {
  constexpr std::string_view id = "setup.main_format";
  const auto text = str_param(params, "format");
  if (!text) return fail(id, "`format` required");
  const auto format = mixer::ChannelFormat::from_id(*text);
  if (!format) return fail(id, fmt::format("unknown format `{}`", *text));
  const std::uint32_t channels = format->channel_count();
  if (channels < 2 || channels > 16)
    return fail(id, fmt::format("the main output must have 2 to 16 channels (`{}` has {})", format->label(), channels));
  session::Session& s = engine.session_mut();
  // The name spans the channels from 1 to the count: six channels give "Out 1-6". The path made
  // below starts at channel 0 because stored channels count from zero.
  const std::string name = fmt::format("Out 1-{}", channels);
  if (s.outputs.empty()) {
    s.outputs.push_back(mixer::OutputPath{name, 0, *format});
  } else {
    mixer::OutputPath& first = s.outputs.front();
    first.format = *format;
    // The format changes in any case, but a custom name is kept. When "Out 1-2" becomes "Out 1-6",
    // tracks are matched against the old name, so that route is built before the rename.
    if (generated_name(first.name) && first.name != name) {
      const mixer::Route old_route = mixer::Route::hardware(first.name);
      for (auto& t : s.tracks)
        if (t->mixer.output == old_route) t.mut().mixer.output = mixer::Route::hardware(name);
      first.name = name;
    }
  }
  for (auto& t : s.tracks) {
    // A master already in this format is skipped and so keeps its pan values.
    if (t->kind != zadoziv::track::TrackKind::Master || t->format == *format) continue;
    zadoziv::track::Track& w = t.mut();
    w.format = *format;
    // The pan values are replaced by those of a new mixer in the new format, since the old ones
    // belonged to the previous format.
    w.mixer.pan = mixer::Mixer::make(*format).pan;
  }
  return Value{{"channels", channels}, {"format", format->label()}, {"output", s.outputs.front().name}};
}

// clang-format off
std::vector<CommandSpec> specs() {
  return {
      {.id = "mix.surround_pan", .label = "Set Surround Pan",
       .params = "{tracks?, x?: -1..1 (left..right), y?: -1..1 (back..front), z?: 0..1 (height), divergence?: 0..1, "
                 "center?: 0..100, lfe_db?: -144..12, clear?: bool}",
       .available = has_selection, .run = surround_pan, .log = true, .undo = true},
      {.id = "mix.send_surround_pan", .label = "Set Send Surround Pan",
       .params = "{track?, slot: 0..9|a..j, x?, y?, z?, divergence?, center?, lfe_db?, clear?: bool}",
       .available = has_selection, .run = send_surround_pan, .log = true, .undo = true},
      {.id = "setup.main_format", .label = "Main Output Format",
       .params = "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order Ambisonics…}",
       .available = always, .run = main_format, .log = true, .undo = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::surround
