/*
 * Maps a text id to a processor's description or to a new instance of it. Both lookups go through
 * find, which scans one constant table whose rows pair a description's address with a plain maker
 * function. Callers get pointers into static data for descriptions and sole ownership of each
 * instance made.
 */
#include "dsp/plugins/builtins.hpp"

#include "dsp/plugins/drums.hpp"
#include "dsp/plugins/dynamics.hpp"
#include "dsp/plugins/eq.hpp"
#include "dsp/plugins/harmonic.hpp"
#include "dsp/plugins/modulation.hpp"
#include "dsp/plugins/pitch.hpp"
#include "dsp/plugins/reverb.hpp"
#include "dsp/plugins/sampler.hpp"
#include "dsp/plugins/strip.hpp"
#include "dsp/plugins/synth.hpp"
#include "dsp/plugins/utility.hpp"

namespace zadoziv::dsp {

namespace plugins {

namespace {

// Serves the processors that need no constructor arguments; each instantiation is a separate
// function whose address fits the table's maker pointer.
template <class P>
std::unique_ptr<Plugin> make() {
  return std::make_unique<P>();
}
// Variants that share one class need a named maker each, because the table's function pointer
// takes no arguments to tell them apart.
std::unique_ptr<Plugin> make_eq1() { return std::make_unique<eq::Eq>(eq::Eq::one_band()); }
std::unique_ptr<Plugin> make_eq7() { return std::make_unique<eq::Eq>(eq::Eq::seven_band()); }
// The description passed here is the one the matching table row points to; keep the two in step
// when adding a variant.
std::unique_ptr<Plugin> make_room() {
  return std::make_unique<reverb::Reverb>(reverb::Reverb::build(reverb::ROOM_INFO, reverb::ROOM_VOICING));
}
std::unique_ptr<Plugin> make_plate() {
  return std::make_unique<reverb::Reverb>(reverb::Reverb::build(reverb::PLATE_INFO, reverb::PLATE_VOICING));
}
// The flag selects the variant of the shared class: false for the chorus row, true for the flanger
// row.
std::unique_ptr<Plugin> make_chorus() { return std::make_unique<modulation::ModFx>(modulation::ModFx::build(false)); }
std::unique_ptr<Plugin> make_flanger() { return std::make_unique<modulation::ModFx>(modulation::ModFx::build(true)); }

// One row per built-in, in listing order.
const BuiltIn TABLE[] = {
    {&eq::EQ1_INFO, make_eq1},
    {&eq::EQ7_INFO, make_eq7},
    {&dynamics::COMP_INFO, make<dynamics::Compressor>},
    {&dynamics::GATE_INFO, make<dynamics::ExpanderGate>},
    {&dynamics::DEESS_INFO, make<dynamics::DeEsser>},
    {&dynamics::MAX_INFO, make<dynamics::Maximizer>},
    {&strip::STRIP_INFO, make<strip::ChannelStrip>},
    {&reverb::ROOM_INFO, make_room},
    {&reverb::PLATE_INFO, make_plate},
    {&modulation::DELAY_INFO, make<modulation::ModDelay>},
    {&modulation::CHORUS_INFO, make_chorus},
    {&modulation::FLANGER_INFO, make_flanger},
    {&modulation::PHASER_INFO, make<modulation::Phaser>},
    {&harmonic::SAT_INFO, make<harmonic::Saturator>},
    {&harmonic::LOFI_INFO, make<harmonic::LoFi>},
    {&harmonic::RECT_INFO, make<harmonic::Rectifier>},
    {&pitch::PITCH_INFO, make<pitch::PitchShifter>},
    {&utility::SHIFT_INFO, make<utility::TimeShift>},
    {&utility::GAIN_INFO, make<utility::Gain>},
    {&utility::TRIM_INFO, make<utility::Trim>},
    {&utility::INVERT_INFO, make<utility::Invert>},
    {&utility::DC_INFO, make<utility::DcRemoval>},
    {&utility::GEN_INFO, make<utility::SignalGenerator>},
    {&utility::DITHER_INFO, make<utility::Dither>},
    {&synth::SYNTH_INFO, make<synth::SubtractiveSynth>},
    {&drums::DRUM_INFO, make<drums::DrumSynth>},
    {&sampler::SAMPLER_INFO, make<sampler::Sampler>},
};

// Scans in table order, so a duplicated id would resolve to the earlier row. The rows store
// addresses, and the ids are read through them here, so the descriptions have to be constructed
// before the first lookup.
const BuiltIn* find(std::string_view id) {
  // string_view equality compares the lengths before the bytes.
  for (const BuiltIn& b : TABLE)
    if (b.info->id == id) return &b;
  return nullptr;
}

}  // namespace

std::span<const BuiltIn> builtins() { return TABLE; }

std::unique_ptr<Plugin> instantiate(std::string_view id) {
  const BuiltIn* b = find(id);
  // An unknown id yields null without constructing anything.
  return b ? b->make() : nullptr;
}

}  // namespace plugins

// Reads the description straight from the row, so a listing can query a processor without creating
// one.
const PluginInfo* plugin_info(std::string_view id) {
  const plugins::BuiltIn* b = plugins::find(id);
  return b ? b->info : nullptr;
}

}  // namespace zadoziv::dsp
