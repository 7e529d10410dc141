/*
 * Turns note calls into events and plays them at their sample offsets inside an audio block. The
 * note calls only append to the queue; process drains it, handing events to apply and the frames
 * between them to render, both supplied by the derived instrument. Until prepare_rate has run, the
 * channel count is 0 and render gets no channels to write.
 */
#include "dsp/plugins/instrument.hpp"

#include "base/log.hpp"

namespace zadoziv::dsp::plugins::synth {

void EventQueue::push(const Event& event) {
  // Keeps pending_ within the storage reserved at construction, so push_back does not reallocate.
  if (pending_.size() >= QUEUE_CAPACITY) {
    log::warn(QUEUE_LOG_TARGET, "instrument event queue full; dropping event");
    return;
  }
  pending_.push_back(event);
}

std::size_t EventQueue::take() {
  // Insertion into the fixed array: stable, allocation-free, and linear for the usual
  // case of events queued in time order.
  std::size_t n = 0;
  for (const Event& e : pending_) {
    if (n == QUEUE_CAPACITY) break;
    std::size_t i = n;
    // The strict comparison keeps equal offsets in queue order: 5, 0, 5 becomes 0, 5, 5 with the
    // earlier 5 still first.
    while (i > 0 && block_[i - 1].offset > e.offset) {
      block_[i] = block_[i - 1];
      --i;
    }
    block_[i] = e;
    ++n;
  }
  pending_.clear();
  return n;
}

void Instrument::process(ChannelBuffers buffers, std::uint32_t frame_count) {
  const std::size_t channels = std::min<std::size_t>(buffers.size(), channels_);
  const auto frames = static_cast<std::uint32_t>(frames_in(buffers, channels, frame_count));
  queue_.run(
      frames, [this](const Event& e) { apply(e); },
      [&](std::uint32_t begin, std::uint32_t end) { render(buffers, channels, begin, end); });
}

void Instrument::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
  queue_.push({EventKind::NoteOn, note, velocity, 0.0f, offset});
}

void Instrument::note_off(std::uint32_t offset, std::uint8_t note) {
  queue_.push({EventKind::NoteOff, note, 0, 0.0f, offset});
}

void Instrument::all_notes_off() { queue_.push({EventKind::AllNotesOff, 0, 0, 0.0f, 0}); }

void Instrument::prepare_rate(float sample_rate, std::uint32_t channels) {
  // Stored first because the gain coefficient below is computed from it.
  rate_ = sanitize_rate(sample_rate);
  channels_ = std::min(channels, MAX_CHANNELS);
  gain_.coeff = one_pole_coeff(0.02, rate_);
}

AdsrRates AdsrRates::from_ms(float attack_ms, float decay_ms, float sustain_percent, float release_ms, float rate) {
  AdsrRates r;
  r.attack = rise_increment(attack_ms * 0.001, rate);
  r.decay = decay_coeff(decay_ms * 0.001, rate);
  r.sustain = std::clamp(sustain_percent / 100.0f, 0.0f, 1.0f);
  r.release = decay_coeff(release_ms * 0.001, rate);
  return r;
}

}  // namespace zadoziv::dsp::plugins::synth
