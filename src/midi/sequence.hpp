#pragma once
// The musical content of a MIDI clip: notes and controller-type events in ticks
// (960 per quarter note) counted from the clip's start, with their canonical order,
// duplicate removal and JSON forms.

#include "base/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zadoziv::sequence {

struct Note {
  std::uint8_t pitch = 60;
  std::uint8_t velocity = 100;
  std::uint8_t release_velocity = 64;
  std::uint8_t channel = 0;
  std::int64_t start = 0;
  std::int64_t length = 1;

  bool operator==(const Note&) const = default;
};

// What a controller-type event controls. `Cc` carries the controller number and
// `PolyPressure` the note number; the other variants carry nothing (`number` stays 0).
struct CtrlKind {
  enum class Tag : std::uint8_t { Cc, PitchBend, ChannelPressure, PolyPressure, Program };
  // Variant names (JSON form), indexed by Tag.
  static constexpr std::array<std::string_view, 5> names{"Cc", "PitchBend", "ChannelPressure",
                                                         "PolyPressure", "Program"};

  Tag tag = Tag::Cc;
  std::uint8_t number = 0;

  static constexpr CtrlKind cc(std::uint8_t controller) { return {Tag::Cc, controller}; }
  static constexpr CtrlKind pitch_bend() { return {Tag::PitchBend, 0}; }
  static constexpr CtrlKind channel_pressure() { return {Tag::ChannelPressure, 0}; }
  static constexpr CtrlKind poly_pressure(std::uint8_t note) { return {Tag::PolyPressure, note}; }
  static constexpr CtrlKind program() { return {Tag::Program, 0}; }

  constexpr bool has_payload() const { return tag == Tag::Cc || tag == Tag::PolyPressure; }
  // Same variant, and the same payload where the variant has one.
  constexpr bool operator==(const CtrlKind& o) const {
    return tag == o.tag && (!has_payload() || number == o.number);
  }
};

struct CtrlEvent {
  std::int64_t tick = 0;
  std::uint8_t channel = 0;
  CtrlKind kind;
  std::int32_t value = 0;

  bool operator==(const CtrlEvent&) const = default;
};

struct Sequence {
  std::vector<Note> notes;
  std::vector<CtrlEvent> ctrls;

  // Canonical order, stable: notes by (start, pitch, channel, length, velocity),
  // controller events by tick.
  void sort();
  // Keeps the longest of the notes sharing (start, pitch, channel) and the last value of
  // controller events sharing (tick, channel, kind); leaves both lists in canonical order.
  // Returns how many notes and events were removed.
  std::uint64_t remove_duplicates();

  bool operator==(const Sequence&) const = default;
};

// The canonical note order as a comparison ("a before b").
bool note_less(const Note& a, const Note& b);

// JSON forms.
json::Status read(const json::Node& v, Note& out);
json::Status read(const json::Node& v, CtrlKind& out);
json::Status read(const json::Node& v, CtrlEvent& out);
json::Status read(const json::Node& v, Sequence& out);
void write(json::Writer& w, const Note& n);
void write(json::Writer& w, const CtrlKind& k);
void write(json::Writer& w, const CtrlEvent& e);
void write(json::Writer& w, const Sequence& s);

}  // namespace zadoziv::sequence
