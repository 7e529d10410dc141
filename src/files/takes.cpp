/*
 * Carries finished recordings onto the timeline and turns their description to and from JSON.
 * Planning picks input channels and an unused file path for each armed audio track, leaving the
 * session unchanged. Afterwards each finished file is decoded at the session's rate, added as a
 * source and cut into clips, one per pass, with later passes on playlists of their own. The takes
 * of one call share a single undo step, and a punch range then trims the clips just made.
 */
#include "files/takes.hpp"

#include "audio-io/decode.hpp"
#include "base/utf8.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "files/source.hpp"
#include "io/file_access.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>

namespace zadoziv::io {

namespace fs = std::filesystem;

namespace {
// Bounds the clips that follow a take's first one, so a pass of 1 frame in a long file yields at
// most 1000 clips.
constexpr std::uint64_t kMaxPasses = 999;
}

// ---------------------------------------------------------------------------
// JSON.

json::Status read(const json::Node& v, Take& out) {
  json::RecordReader r(v, "Take", 3);
  r.req("track", out.track).req("path", out.path).req("channels", out.channels);
  return r.status();
}

void write(json::Writer& w, const Take& take) {
  w.begin_object();
  w.field("track", take.track.value);
  w.field("path", take.path);
  w.field("channels", take.channels);
  w.end_object();
}

json::Status read(const json::Node& v, Recording& out) {
  json::RecordReader r(v, "Recording", 5);
  r.req("start", out.start).req("pass", out.pass).req("punch", out.punch).req("rate", out.rate).req("takes", out.takes);
  return r.status();
}

void write(json::Writer& w, const Recording& recording) {
  w.begin_object();
  w.field("start", recording.start);
  w.field("pass", recording.pass);
  // An absent punch is written as null, not left out, since reading requires the key. The
  // qualified call reaches the enclosing namespace's overload, which the ones here hide from
  // ordinary lookup.
  w.key("punch");
  if (recording.punch) zadoziv::write(w, *recording.punch);
  else w.null();
  w.field("rate", recording.rate);
  w.field("takes", recording.takes);
  w.end_object();
}

std::string recording_json(const Recording& recording) {
  std::string out;
  json::Writer w(out, {.pretty = false});
  write(w, recording);
  return out;
}

json::Result<Recording> parse_recording(std::string_view text) { return json::from_text<Recording>(text); }

// ---------------------------------------------------------------------------
// Planning.

std::uint64_t first_input_channel(std::string_view route) {
  // Names count channels from 1, the result from 0, and a range gives its first channel: "In 3-4"
  // keeps "3" and returns 2. A missing "In ", a stray character, 0 or an overflow gives channel 0.
  const auto at = route.find("In ");
  if (at == std::string_view::npos) return 0;
  auto digits = route.substr(at + 3);
  digits = digits.substr(0, digits.find_first_of("- "));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t n = 0;
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, std::uint64_t(c - '0'), &n)) return 0;
  }
  return n == 0 ? 0 : n - 1;
}

std::vector<TakePlan> plan_takes(const Engine& engine, const fs::path& fallback, std::uint64_t input_channels) {
  const auto& session = engine.session();
  const fs::path base = engine.path() ? fs::path(*engine.path()).parent_path() : fallback;
  const fs::path folder = base / "Audio Files";
  // Numbering starts past the sources already present: with 4 of them, the first name tried ends
  // in "_05".
  const std::uint64_t first = session.sources->size() + 1;
  const std::uint64_t inputs = std::max<std::uint64_t>(input_channels, 1);
  std::set<fs::path> planned;
  std::vector<TakePlan> plans;
  for (const auto& cow : session.tracks) {
    const auto& t = *cow;
    if (t.kind != track::TrackKind::Audio || !t.mixer.record_arm || t.inactive) continue;
    TakePlan plan{.track = t.id, .inputs = {}, .path = {}};
    const std::uint64_t start = t.mixer.input.kind() == mixer::Route::Kind::Hardware
                                    ? first_input_channel(t.mixer.input.hardware_name())
                                    : 0;
    const std::uint64_t count = t.format.channel_count();
    for (std::uint64_t k = 0; k < count; ++k) {
      std::uint64_t ch = 0;
      if (__builtin_add_overflow(start, k, &ch)) ch = std::numeric_limits<std::uint64_t>::max();
      // Channels beyond the inputs wrap round: a stereo track starting at channel 2 with 2 inputs
      // gets 0 and 1. This is why the input count is held to at least 1.
      plan.inputs.push_back(ch % inputs);
    }
    const std::string name = sanitize_name(t.name);
    // Names that sanitise alike share a number series: a path planned earlier in this
    // call counts as taken, as does any existing entry.
    for (std::uint64_t n = first;; ++n) {
      fs::path candidate = folder / fmt::format("{}_{:02}.wav", name, n);
      // lstat looks at the entry itself, so a link whose target is gone still counts as taken.
      const bool taken = planned.contains(candidate) || sys::lstat(candidate.native()).has_value();
      if (!taken || n == std::numeric_limits<std::uint64_t>::max()) {
        plan.path = std::move(candidate);
        break;
      }
    }
    planned.insert(plan.path);
    plans.push_back(std::move(plan));
  }
  return plans;
}

// ---------------------------------------------------------------------------
// Placing.

namespace {

clip::Clip take_clip(ids::ClipId id, const std::string& name, std::int64_t start, std::int64_t length,
                     ids::SourceId source, std::int64_t offset) {
  clip::Clip c;
  c.id = id;
  c.name = name;
  c.start = start;
  c.length = std::max<std::int64_t>(length, 1);
  c.content = clip::AudioContent{.source = source, .offset = offset};
  return c;
}

}  // namespace

// A file that cannot be opened or decoded is reported through the engine and skipped, and the
// other takes still go in. `pass` counts frames at the session's rate.
std::vector<ids::ClipId> add_recording(Engine& engine, std::int64_t start, const std::vector<FinishedTake>& takes,
                                       std::optional<std::int64_t> pass) {
  const auto before = engine.snapshot();
  std::vector<ids::ClipId> made;
  std::vector<std::uint8_t> buffer;  // reused from take to take
  for (const auto& [track_id, path] : takes) {
    // A take is read a block at a time and kept as an imported file is: a long one in
    // the audio cache, never whole in memory.
    const auto checked = file_access::check_read(std::filesystem::path(path));
    if (!checked) {
      engine.message(checked.error());
      continue;
    }
    auto fd = sys::open_regular(checked->native());
    if (!fd) {
      engine.message(fmt::format("{}: {}", utf8::lossy(path), fd.error().to_string()));
      continue;
    }
    // Converting here lets add_source take the audio as it is, while the info keeps the file's own
    // rate for the comparison below.
    auto decoded = decode_source_at_rate(fd->get(), "wav", engine.session().sample_rate.hz, kMaxDecodedSamples, buffer);
    if (!decoded) {
      engine.message(fmt::format("{}: {}", utf8::lossy(path), rate_problem_text(decoded.error())));
      continue;
    }
    auto& s = engine.session_mut();
    const auto ti = s.track_index(track_id);
    // Checked before the source is added, so a take whose track is gone leaves no source behind.
    if (!ti) continue;
    // The stem of a path that is not UTF-8 comes back as the whole path; the ".wav"
    // keeps add_source from cutting a dotted stem ("Lead.Vox_03") once more.
    const std::string stem = file_stem(path);
    const std::string name = (utf8::valid(stem) ? stem : std::string("Take")) + ".wav";
    const std::uint32_t take_rate = decoded->info.sample_rate;
    auto source = add_source(s, name, std::move(decoded->audio), utf8::lossy(path), FileFormat::Wav);
    if (!source) continue;
    auto& src = s.sources.mut().back();
    // At equal rates the file on disk already holds the source's audio; a converted take differs
    // from its file and stays unsaved.
    src.unsaved = take_rate != s.sample_rate.hz;
    const std::int64_t frames =
        static_cast<std::int64_t>(std::min<std::uint64_t>(src.frames, std::numeric_limits<std::int64_t>::max()));
    const std::string clip_name = src.name;
    if (frames == 0) continue;
    // Without a pass length the whole take is one pass, and the loop below finds nothing
    // remaining. The floor of 1 keeps the offsets advancing.
    const std::int64_t p = std::max<std::int64_t>(pass.value_or(frames), 1);

    auto& track = s.tracks[*ti].mut();
    // A track whose active playlist indexes none gets a new one, so the take is kept.
    if (!track.active()) track.add_pass_playlist();
    auto id = ids::allocate_as<ids::ClipId>(s.next_id);
    if (!id) continue;
    (void)edit::place_clip(s, track_id, take_clip(*id, clip_name, start, std::min(frames, p), *source, 0));
    made.push_back(*id);
    // With 1000 frames and a pass of 400, the clip above covers the first 400, k = 1 takes 400
    // from offset 400, k = 2 the last 200 from 800, and k = 3 ends the loop.
    for (std::uint64_t k = 1; k <= kMaxPasses; ++k) {
      std::int64_t offset = 0;
      if (__builtin_mul_overflow(static_cast<std::int64_t>(k), p, &offset)) break;
      const std::int64_t remaining = std::min(frames - offset, p);
      // A tail under an eighth of a pass is dropped: of 840 frames at a pass of 400, the last 40
      // are fewer than 50 and get no clip.
      if (remaining <= 0 || remaining < p / 8) break;
      auto pid = ids::allocate_as<ids::ClipId>(s.next_id);
      if (!pid) break;
      // Every pass starts at the same timeline position, so each later one gets a new playlist,
      // made before its clip is placed.
      s.tracks[*ti].mut().add_pass_playlist();
      (void)edit::place_clip(s, track_id, take_clip(*pid, clip_name, start, remaining, *source, offset));
      made.push_back(*pid);
    }
  }
  if (!made.empty()) engine.push_undo("Record", before);
  return made;
}

std::vector<ids::ClipId> place_recording(Engine& engine, const Recording& recording,
                                         const std::vector<FinishedTake>& takes) {
  auto ids = add_recording(engine, recording.start, takes, recording.pass);
  // The trim covers the clips of all passes and runs only once add_recording has pushed its undo
  // step; with no clips there is nothing to trim.
  if (recording.punch && !ids.empty()) {
    json::Value clips = json::Value::array();
    for (auto id : ids) clips.push_back(id.value);
    json::Value params = json::Value::object();
    params["clips"] = std::move(clips);
    params["start"] = recording.punch->start;
    params["end"] = recording.punch->end;
    (void)engine.execute_merged("edit.trim_to_fill_selection", params, "record");
  }
  return ids;
}

}  // namespace zadoziv::io
