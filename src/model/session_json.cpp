// The session file: the nineteen-key session record, the version gate in front of it
// and the pretty-printed writer.
#include "model/session.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace zadoziv::session {

namespace {

// Builds the map by clip id from a JSON object whose member names are ids in text form. A key or
// sequence that fails to read hands its error back through the callback. When two names decode to
// the same id, the later call replaces the earlier sequence.
json::Status read_midi_originals(const json::Node& v, MidiOriginals& out) {
  out.clear();
  return json::for_each_member(v, [&](std::string_view k, const json::Node& x) -> json::Status {
    std::uint64_t id = 0;
    if (auto s = json::read_map_key(k, id); !s) return s;
    sequence::Sequence seq;
    if (auto s = sequence::read(x, seq); !s) return s;
    out.insert_or_assign(ids::ClipId(id), std::move(seq));
    return {};
  });
}

}  // namespace

// A key change is stored as a two-element array, position first and name second, not as a keyed
// object. The length is tested before either element is fetched, so an array of three is refused
// with its length of 3.
json::Status read(const json::Node& v, KeyChange& out) {
  if (!json::is_array(v)) return std::unexpected(json::Error::invalid_type(v, json::array_expectation(2)));
  if (json::array_size(v) != 2)
    return std::unexpected(json::Error::invalid_length(json::array_size(v), json::array_expectation(2)));
  if (auto s = json::read(json::array_at(v, 0), out.at); !s) return s;
  return json::read(json::array_at(v, 1), out.name);
}

// The element order is the format: the reader takes index 0 as the position and index 1 as the
// name.
void write(json::Writer& w, const KeyChange& k) {
  w.begin_array();
  w.integer(k.at);
  w.string(k.name);
  w.end_array();
}

// Errors gather in the record reader and come out through the status at the end, so a failed read
// can leave the session partly filled. Callers must drop it then, as from_json does.
json::Status read(const json::Node& v, Session& out) {
  // The count equals the number of distinct keys handled below, so adding or removing a key means
  // changing it too.
  json::RecordReader r(v, "Session", 19);
  r.req("format_version", out.format_version)
      .req("name", out.name)
      .req("sample_rate", out.sample_rate)
      .req("bit_depth", out.bit_depth)
      .req("frame_rate", out.frame_rate)
      .req("timecode_start", out.timecode_start)
      .req("tempo", out.tempo)
      .opt("key_signatures", out.key_signatures, std::vector<KeyChange>{});
  r.with("tracks", true, [&](const json::Node& x) -> json::Status {
    if (!json::is_array(x)) return std::unexpected(json::Error::invalid_type(x, "a sequence"));
    out.tracks.clear();
    out.tracks.reserve(x.size());
    for (const json::Node& e : x.elements()) {
      track::Track t;
      if (auto s = track::read(e, t); !s) return s;
      // The list holds its tracks behind handles, which the writer dereferences, so each track is
      // read completely into a local and then moved in.
      out.tracks.emplace_back(std::move(t));
    }
    return {};
  });
  r.with("sources", true, [&](const json::Node& x) { return json::read(x, out.sources.mut()); });
  r.opt("videos", out.videos, std::vector<source::VideoSource>{})
      .req("busses", out.busses)
      .req("outputs", out.outputs)
      .req("markers", out.markers)
      .req("groups", out.groups)
      .req("edit", out.edit)
      .req("next_id", out.next_id)
      .opt("comments", out.comments, std::string{});
  // Reset first, because the key is optional: without it the callback that clears the map does not
  // run, and a reused session would keep its old entries.
  out.midi_originals = MidiOriginals{};
  r.with("midi_originals", false, [&](const json::Node& x) { return read_midi_originals(x, out.midi_originals.mut()); });
  // Neither the folder nor the decoded audio is in the file. Clearing both stops a reused object
  // from carrying over those of another session.
  out.folder_path.reset();
  out.pool = source::SourcePool{};
  return r.status();
}

// Writes all nineteen keys, optional ones included even at their defaults. The folder path and the
// audio pool are left out.
void write(json::Writer& w, const Session& s) {
  w.begin_object();
  w.field("format_version", s.format_version);
  w.field("name", s.name);
  w.field("sample_rate", s.sample_rate);
  w.field("bit_depth", s.bit_depth);
  w.field("frame_rate", s.frame_rate);
  w.field("timecode_start", s.timecode_start);
  w.field("tempo", s.tempo);
  w.field("key_signatures", s.key_signatures);
  w.key("tracks");
  w.begin_array();
  for (const auto& t : s.tracks) track::write(w, *t);
  w.end_array();
  w.key("sources");
  w.begin_array();
  for (const auto& x : *s.sources) source::write(w, x);
  w.end_array();
  w.key("videos");
  w.begin_array();
  for (const auto& x : s.videos) source::write(w, x);
  w.end_array();
  w.key("busses");
  w.begin_array();
  for (const auto& x : s.busses) mixer::write(w, x);
  w.end_array();
  w.key("outputs");
  w.begin_array();
  for (const auto& x : s.outputs) mixer::write(w, x);
  w.end_array();
  w.key("markers");
  w.begin_array();
  for (const auto& x : s.markers) markers::write(w, x);
  w.end_array();
  w.key("groups");
  w.begin_array();
  for (const auto& x : s.groups) markers::write(w, x);
  w.end_array();
  w.field("edit", s.edit);
  w.field("next_id", s.next_id);
  w.field("comments", s.comments);
  w.key("midi_originals");
  w.begin_object();
  for (const auto& [id, seq] : *s.midi_originals) {
    // JSON member names are strings, so the numeric id goes out as text, which the reader turns
    // back with read_map_key.
    w.field(json::map_key_text(id.value), seq);
  }
  w.end_object();
  w.end_object();
}

std::expected<Session, SessionError> Session::from_json(std::string_view text) {
  // The index refers to the text and costs about as much again; the session built from
  // it about half that. Running out of memory anywhere refuses the file.
  try {
    auto doc = json::Document::parse(text);
    if (!doc) return std::unexpected(SessionError::invalid(doc.error().to_string()));
    const json::Node v = doc->root();
    // The version is looked up in the raw tree before the record is read, so a newer file with
    // different keys is reported as too new and not as malformed.
    const std::optional<json::Node> version = v.find("format_version");
    if (!version || !(version->kind() == json::Node::Kind::Unsigned))
      return std::unexpected(SessionError::invalid("missing format_version"));
    const std::uint64_t raw = version->unsigned_integer();
    // Versions 0 and 1 go on to the full read. The minimum keeps the narrowing cast from wrapping:
    // 4294967296 is reported as 4294967295, not as 0.
    if (raw >= 2)
      return std::unexpected(SessionError::too_new(
          static_cast<std::uint32_t>(std::min<std::uint64_t>(raw, std::numeric_limits<std::uint32_t>::max()))));
    Session s;
    if (auto st = read(v, s); !st) return std::unexpected(SessionError::invalid(st.error().to_string()));
    // Runs on the fully read session, since the readers above let through values such as an active
    // playlist index without comparing them to the lists they refer to.
    s.sanitize();
    return s;
  } catch (const std::bad_alloc&) {
    return std::unexpected(SessionError::out_of_memory());
  }
}

std::string Session::to_json() const {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  write(w, *this);
  return out;
}

}  // namespace zadoziv::session
