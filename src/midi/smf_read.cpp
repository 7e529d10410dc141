// Standard MIDI File reader: one pass over the bytes, formats 0, 1 and 2.

#include "midi/smf.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/bytes.hpp"

namespace zadoziv::smf {

namespace {

using sequence::Note;

// Turns the bytes of a MIDI file into tracks of notes and controller events plus shared tempo,
// meter, marker and key lists. read_smf checks the header, derives one tick scale from its
// division field and hands each "MTrk" chunk to read_track in file order. All tracks draw on one
// event budget and append to the same global lists, which read_smf sorts only after the last
// chunk. Within a track, a counting pass sizes the lists, then the reading pass places a note when
// it opens, fills in its length when it closes and sorts the notes at the end.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

using bytes::be16;
using bytes::be24;
using bytes::be32;

// Text of a name or marker event: UTF-8 with every maximal invalid subsequence replaced
// by U+FFFD.
std::string decode_text(std::span<const std::uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto bad = [&] { out += "\xEF\xBF\xBD"; };
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: a stray continuation byte, 0xC0, 0xC1 and
    // 0xF5 upwards.
    std::size_t len = 0;
    // Narrowing the second byte shuts out overlong forms (after 0xE0 and 0xF0), surrogates (after
    // 0xED) and code points above U+10FFFF (after 0xF4).
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      bad();
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      const std::uint8_t lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
      if (j >= n || s[j] < lo_k || s[j] > hi_k) {
        ok = false;
        break;
      }
    }
    if (ok) out.append(reinterpret_cast<const char*>(s.data() + i), len);
    else bad();
    // On failure j stands on the offending byte, which is then examined afresh. E2 82 41 fails at
    // 41, so it gives one U+FFFD followed by "A".
    i = j;
  }
  return out;
}

// Scales with rounding to nearest, halves upwards, and saturates at the int64 maximum. With 480
// ticks per quarter, file tick 100 gives (100 * 960 + 240) / 480 = 200. The 64-bit path is taken
// when neither the product nor the rounding term overflows; otherwise the same formula runs in 128
// bits.
std::int64_t to_tick(std::uint64_t a, TickScale sc) {
  if (sc.num == sc.den) return a > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(a);
  if (a <= std::numeric_limits<std::uint64_t>::max() / sc.num) {
    const std::uint64_t p = a * sc.num;
    const std::uint64_t q = p + sc.den / 2;
    if (q >= p) {
      const std::uint64_t r = q / sc.den;
      return r > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(r);
    }
  }
  const unsigned __int128 r = (static_cast<unsigned __int128>(a) * sc.num + sc.den / 2) / sc.den;
  return r > static_cast<unsigned __int128>(kI64Max) ? kI64Max : std::int64_t(r);
}

// First-in-first-out queues of open notes, one per (channel, key), as linked lists in
// one node pool. Each entry is the index of the note in the track's note list, where it
// was placed when it opened.
class OpenNotes {
 public:
  // Queue number is channel * 128 + key, so channel 1, key 60 is queue 188.
  static constexpr std::size_t kQueues = 16 * 128;

  OpenNotes() {
    head_.fill(-1);
    tail_.fill(-1);
  }
  bool empty(std::size_t q) const { return head_[q] < 0; }
  void push(std::size_t q, std::size_t note) {
    std::int32_t i;
    if (free_ >= 0) {
      i = free_;
      // The free list is threaded through `next`, so its successor must be saved before the node
      // is overwritten.
      free_ = nodes_[i].next;
      nodes_[i] = {note, -1};
    } else {
      // Indices are 32-bit; the 5,000,000-event budget that read_smf passes down keeps them far
      // below that limit.
      i = static_cast<std::int32_t>(nodes_.size());
      nodes_.push_back({note, -1});
    }
    if (tail_[q] >= 0) nodes_[tail_[q]].next = i;
    else head_[q] = i;
    tail_[q] = i;
  }
  // Removes the oldest entry of a non-empty queue and returns its note index.
  std::size_t pop(std::size_t q) {
    const std::int32_t i = head_[q];
    const std::size_t note = nodes_[i].note;
    head_[q] = nodes_[i].next;
    // Without this reset the next push would link its node behind one already on the free list,
    // and the queue's head would stay empty.
    if (head_[q] < 0) tail_[q] = -1;
    nodes_[i].next = free_;
    free_ = i;
    return note;
  }
  // The pool never shrinks, so this stays true once a note has been opened, even after all have
  // closed. It only tells whether the queues are worth scanning.
  bool any() const { return !nodes_.empty(); }

 private:
  struct Node {
    std::size_t note;
    std::int32_t next;
  };
  std::array<std::int32_t, kQueues> head_;
  std::array<std::int32_t, kQueues> tail_;
  std::vector<Node> nodes_;
  std::int32_t free_ = -1;
};

// Puts notes listed in opening order into canonical order. Their starts never decrease,
// so only runs of equal starts need sorting. Notes equal in every key share channel and
// key, and such notes close in the order they opened, so this matches a stable sort of
// the notes in closing order.
void sort_opened_notes(std::vector<sequence::Note>& notes) {
  const std::size_t n = notes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i + 1;
    while (j < n && notes[j].start == notes[i].start) ++j;
    // The canonical order also compares length, so all notes must be closed before this runs. The
    // check spares the stable sort when a run is already in order.
    if (j - i > 1 && !std::is_sorted(notes.begin() + i, notes.begin() + j, sequence::note_less))
      std::stable_sort(notes.begin() + i, notes.begin() + j, sequence::note_less);
    i = j;
  }
}

enum class Vlq { Ok, Eof, TooLong };

// Reads a variable-length quantity of at most four bytes at p (advanced past it).
inline Vlq read_vlq(const std::uint8_t* d, std::size_t n, std::size_t& p, std::uint32_t& value) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= n) return Vlq::Eof;
    const std::uint8_t b = d[p++];
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      value = v;
      return Vlq::Ok;
    }
  }
  return Vlq::TooLong;
}

// Counts the note-ons and controller events of a chunk ahead of reading it, so that the
// lists are allocated once at their final size. Stops quietly at the first malformed
// event (the reading pass reports it) and after `limit` events.
void count_events(const std::uint8_t* d, std::size_t n, std::uint64_t limit, std::size_t& ons, std::size_t& ctrls) {
  std::size_t p = 0;
  std::uint8_t running = 0;
  for (std::uint64_t e = 0; e < limit && p < n; ++e) {
    std::uint32_t v;
    if (read_vlq(d, n, p, v) != Vlq::Ok || p >= n) return;
    std::uint8_t status = d[p];
    if (status < 0x80) {
      if (running == 0) return;
      status = running;
    } else {
      ++p;
    }
    if (status >= 0xF0) {
      if (status == 0xFF) {
        if (p >= n || d[p] == 0x2F) return;
        ++p;
      } else if (status != 0xF0 && status != 0xF7) {
        return;
      }
      // Comparing with the remaining n - p avoids the overflow that p + v could have.
      if (read_vlq(d, n, p, v) != Vlq::Ok || v > n - p) return;
      p += v;
      running = 0;
      continue;
    }
    const std::uint8_t kind = status & 0xF0;
    const std::size_t size = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    if (n - p < size) return;
    // A note-on with velocity 0 acts as a note-off and opens no slot.
    if (kind == 0x90) ons += d[p + 1] != 0;
    else if (kind != 0x80) ++ctrls;
    p += size;
    running = status;
  }
}

}  // namespace

MidiResult<SmfTrack> read_track(std::span<const std::uint8_t> data, std::uint64_t offset, TickScale scale,
                                Globals& globals, std::uint64_t& budget) {
  SmfTrack track;
  if (data.empty()) return track;

  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  const std::uint64_t end_at = offset + n;  // the offset just past the chunk
  auto& notes = track.sequence.notes;
  auto& ctrls = track.sequence.ctrls;

  {
    // Passing the remaining budget as the limit keeps the reservation within what the reading pass
    // may accept.
    std::size_t ons = 0, ctrl_count = 0;
    count_events(d, n, budget, ons, ctrl_count);
    notes.reserve(ons);
    ctrls.reserve(ctrl_count);
  }

  OpenNotes open;
  std::size_t p = 0;
  std::uint64_t file_tick = 0;
  std::int64_t tick = 0;
  std::uint8_t running = 0;
  bool named = false;

  // A closed note's slot is complete; the slot of a note still open has length 0.
  auto close_note = [&](std::uint8_t channel, std::uint8_t key, std::uint8_t release) {
    const std::size_t q = std::size_t{channel} * 128 + key;
    // A note-off with no matching open note is ignored.
    if (open.empty(q)) return;
    Note& note = notes[open.pop(q)];
    note.release_velocity = release;
    // Ticks never decrease within a track, so the difference is at least 0.
    note.length = std::max<std::int64_t>(tick - note.start, 1);
  };

  while (p < n) {
    // The budget is shared by all tracks of a file, so the error names the overall limit rather
    // than what was left for this track.
    if (budget == 0) return std::unexpected(MidiError::too_many_events(kMaxEvents));
    --budget;

    const std::size_t delta_at = p;
    std::uint32_t delta = 0;
    switch (read_vlq(d, n, p, delta)) {
      case Vlq::Ok: break;
      case Vlq::Eof: return std::unexpected(MidiError::unexpected_eof(end_at));
      case Vlq::TooLong: return std::unexpected(MidiError::vlq_too_long(offset + delta_at));
    }
    file_tick = file_tick > std::numeric_limits<std::uint64_t>::max() - delta
                    ? std::numeric_limits<std::uint64_t>::max()
                    : file_tick + delta;
    // Converting the running total, not each delta, keeps rounding errors from adding up. At 1920
    // ticks per quarter, four deltas of 1 end at tick 2; rounded singly they would make 4.
    if (delta != 0) tick = to_tick(file_tick, scale);

    if (p >= n) return std::unexpected(MidiError::unexpected_eof(end_at));
    const std::size_t ev = p;
    std::uint8_t status = d[p];
    if (status < 0x80) {
      if (running == 0) return std::unexpected(MidiError::invalid(offset + ev, MidiError::kNoRunningStatus));
      // p stays put here, because this byte is already the message's first data byte.
      status = running;
    } else {
      ++p;
    }

    if (status >= 0xF0) {
      if (status != 0xF0 && status != 0xF7 && status != 0xFF)
        return std::unexpected(MidiError::invalid(offset + ev, MidiError::kSystemStatus));
      std::uint8_t type = 0;
      if (status == 0xFF) {
        if (p >= n) return std::unexpected(MidiError::unexpected_eof(end_at));
        type = d[p++];
      }
      const std::size_t len_at = p;
      std::uint32_t len = 0;
      switch (read_vlq(d, n, p, len)) {
        case Vlq::Ok: break;
        case Vlq::Eof: return std::unexpected(MidiError::unexpected_eof(end_at));
        case Vlq::TooLong: return std::unexpected(MidiError::vlq_too_long(offset + len_at));
      }
      if (len > n - p) return std::unexpected(MidiError::unexpected_eof(offset + p));
      const std::span<const std::uint8_t> body(d + p, len);
      p += len;
      // Meta and system exclusive events cancel running status, so the next event must bring its
      // own status byte.
      running = 0;
      if (status != 0xFF) continue;  // system exclusive: skipped

      // Leaves the event loop, so anything after end-of-track in the chunk is ignored. It stands
      // outside the switch because a break in there would leave only the switch. A chunk that
      // simply runs out without this event is accepted too.
      if (type == 0x2F) break;
      switch (type) {
        case 0x03:
          // A flag rather than a test for an empty name, so that an empty first name still wins
          // over later ones.
          if (!named) {
            track.name = decode_text(body);
            named = true;
          }
          break;
        case 0x06:
          globals.markers.push_back({tick, decode_text(body)});
          break;
        case 0x51:
          if (body.size() == 3) {
            const std::uint32_t us = be24(body.data());
            // Zero is skipped because it would divide by zero. 07 A1 20 is 500,000 microseconds,
            // or 120 bpm.
            if (us != 0) globals.tempos.push_back({tick, 60'000'000.0 / static_cast<double>(us)});
          }
          break;
        case 0x58:
          // The second byte is an exponent of two: 06 03 means 6/8. The limit of 7 keeps the
          // denominator at 128 or less, which fits its 8-bit field. Unusable meters are dropped
          // without an error.
          if (body.size() >= 2 && body[0] != 0 && body[1] <= 7)
            globals.meters.push_back({tick, body[0], static_cast<std::uint8_t>(1u << body[1])});
          break;
        case 0x59:
          if (body.size() >= 2) {
            // The byte is signed: 0xFD is -3, three flats.
            const auto sf = static_cast<std::int8_t>(body[0]);
            if (sf >= -7 && sf <= 7) globals.keys.push_back({tick, sf, body[1] == 1});
          }
          break;
        default:
          break;
      }
      continue;
    }

    // Channel message.
    const std::uint8_t kind = status & 0xF0;
    const std::uint8_t channel = status & 0x0F;
    if (p >= n) return std::unexpected(MidiError::unexpected_eof(end_at));
    const std::uint8_t a = d[p];
    if (a >= 0x80) return std::unexpected(MidiError::invalid(offset + ev, MidiError::kStatusForData));
    ++p;
    std::uint8_t b = 0;
    // Program change and channel pressure carry a single data byte.
    if (kind != 0xC0 && kind != 0xD0) {
      if (p >= n) return std::unexpected(MidiError::unexpected_eof(end_at));
      b = d[p];
      if (b >= 0x80) return std::unexpected(MidiError::invalid(offset + ev, MidiError::kStatusForData));
      ++p;
    }
    running = status;

    switch (kind) {
      case 0x80:
        close_note(channel, a, b);
        break;
      case 0x90:
        if (b == 0) close_note(channel, a, 64);
        else {
          // Must come before the push_back: notes.size() is the index the new note is about to
          // get.
          open.push(std::size_t{channel} * 128 + a, notes.size());
          notes.push_back({a, b, 64, channel, tick, 0});
        }
        break;
      case 0xA0:
        ctrls.push_back({tick, channel, sequence::CtrlKind::poly_pressure(a), b});
        break;
      case 0xB0:
        ctrls.push_back({tick, channel, sequence::CtrlKind::cc(a), b});
        break;
      case 0xC0:
        ctrls.push_back({tick, channel, sequence::CtrlKind::program(), a});
        break;
      case 0xD0:
        ctrls.push_back({tick, channel, sequence::CtrlKind::channel_pressure(), a});
        break;
      default:  // 0xE0
        // The first data byte holds the low seven bits. 00 40 gives 64 * 128 - 8192 = 0, the
        // centre; the range is -8192 to 8191.
        ctrls.push_back({tick, channel, sequence::CtrlKind::pitch_bend(), std::int32_t{b} * 128 + a - 8192});
        break;
    }
  }

  // Notes never closed end at the last event's tick.
  if (open.any()) {
    // Queue 188 splits back into channel 1 and key 60. These notes get release velocity 64 and a
    // length of at least 1.
    for (std::size_t q = 0; q < OpenNotes::kQueues; ++q)
      while (!open.empty(q)) close_note(static_cast<std::uint8_t>(q / 128), static_cast<std::uint8_t>(q % 128), 64);
  }

  // Controller events were appended in tick order, which is already canonical.
  sort_opened_notes(notes);
  return track;
}

MidiResult<Smf> read_smf(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* d = bytes.data();
  const std::uint64_t n = bytes.size();
  if (n < 4 || std::memcmp(d, "MThd", 4) != 0) return std::unexpected(MidiError::not_smf());
  if (n < 8) return std::unexpected(MidiError::unexpected_eof(4));
  const std::uint64_t header_len = be32(d + 4);
  if (header_len < 6) return std::unexpected(MidiError::invalid(4, MidiError::kShortHeader));
  // With a header length of at least 6, this guarantees the 14 bytes that the fixed-offset reads
  // below need. The track count at bytes 10 and 11 is not consulted; the chunks found decide.
  if (header_len + 8 > n) return std::unexpected(MidiError::chunk_too_long(4, header_len));

  Smf smf;
  smf.format = be16(d + 8);
  if (smf.format > 2) return std::unexpected(MidiError::unsupported(MidiError::kFormatTooHigh));

  const std::uint16_t division = be16(d + 12);
  TickScale scale;
  if (!(division & 0x8000)) {
    if (division == 0) return std::unexpected(MidiError::invalid(12, MidiError::kZeroDivision));
    scale = {960, division};
  } else {
    const std::uint64_t ticks_per_frame = division & 0xFF;
    if (ticks_per_frame == 0) return std::unexpected(MidiError::invalid(12, MidiError::kBadSmpte));
    // The high byte is the negated frame rate. The top bit is set here, so fps is at least 1 and
    // the divisor cannot be zero. 0xE728 means 25 frames of 40 ticks, and file tick 1000 becomes
    // 1920.
    const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    // At an assumed 120 bpm one second is 1920 ticks; 29 stands for 30000/1001 frames.
    if (fps == 29) scale = {1920 * 1001, 30000 * ticks_per_frame};
    else scale = {1920, static_cast<std::uint64_t>(fps) * ticks_per_frame};
  }

  std::uint64_t budget = kMaxEvents;
  // Starts after the declared header length, so a header longer than 6 bytes is skipped in full.
  std::uint64_t c = 8 + header_len;
  while (c < n) {
    if (n - c < 4) return std::unexpected(MidiError::unexpected_eof(c));
    if (n - c < 8) return std::unexpected(MidiError::unexpected_eof(c + 4));
    const std::uint64_t len = be32(d + c + 4);
    // The subtraction cannot wrap, since at least 8 bytes are known to remain.
    if (len > n - c - 8) return std::unexpected(MidiError::chunk_too_long(c, len));
    // Chunks with another identifier are stepped over by their length.
    if (std::memcmp(d + c, "MTrk", 4) == 0) {
      if (smf.tracks.size() >= kMaxTracks) return std::unexpected(MidiError::too_many_tracks(kMaxTracks));
      auto track = read_track(bytes.subspan(c + 8, len), c + 8, scale, smf.globals, budget);
      if (!track) return std::unexpected(std::move(track.error()));
      smf.tracks.push_back(std::move(*track));
    }
    c += 8 + len;
  }

  // Treats such a first track as the conductor: its global events are already collected, while its
  // name goes with it. write_smf adds a conductor track of its own, so keeping this one would add
  // a track on each read and write. A lone track is kept even when empty.
  if (smf.format == 1 && smf.tracks.size() > 1 && smf.tracks.front().sequence.notes.empty() &&
      smf.tracks.front().sequence.ctrls.empty())
    smf.tracks.erase(smf.tracks.begin());

  auto by_tick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
  // Each track appended its events from its own start, so the lists are not in tick order across
  // tracks. Stability puts the earlier track first at equal ticks.
  std::stable_sort(smf.globals.tempos.begin(), smf.globals.tempos.end(), by_tick);
  std::stable_sort(smf.globals.meters.begin(), smf.globals.meters.end(), by_tick);
  std::stable_sort(smf.globals.markers.begin(), smf.globals.markers.end(), by_tick);
  std::stable_sort(smf.globals.keys.begin(), smf.globals.keys.end(), by_tick);
  return smf;
}

}  // namespace zadoziv::smf
