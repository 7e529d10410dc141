/*
 * Answers what a channel layout consists of (speakers in channel order, channel count, names,
 * channel labels, WAV mask) and converts layouts to and from text, channel counts and JSON. The
 * kind of a layout is used as the index into parallel constant tables, so those tables and the
 * enum must keep one order. Fixed layouts take their answers from the tables; Ambisonics has an
 * empty speaker list there, and its label, count and JSON data are worked out from its order
 * instead.
 */
#include "model/channel_format.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"
#include "model/text.hpp"

#include <algorithm>

namespace zadoziv::mixer {
namespace {

using K = ChannelFormat::Kind;
using enum Speaker;

// The position in a list is the index channel_label takes, and the length of the list is the
// channel count, so reordering a list relabels channels. Where a layout has Lfe it sits at index
// 3. The surrounds differ by family: k51 uses Ls and Rs, while k71 puts Lrs and Rrs before Lss and
// Rss.
constexpr Speaker kMono[] = {C};
constexpr Speaker kStereo[] = {L, R};
constexpr Speaker kLcr[] = {L, R, C};
constexpr Speaker kQuad[] = {L, R, Ls, Rs};
constexpr Speaker kLcrs[] = {L, R, C, Cs};
constexpr Speaker k50[] = {L, R, C, Ls, Rs};
constexpr Speaker k51[] = {L, R, C, Lfe, Ls, Rs};
constexpr Speaker k60[] = {L, R, C, Ls, Rs, Cs};
constexpr Speaker k61[] = {L, R, C, Lfe, Ls, Rs, Cs};
constexpr Speaker kSdds70[] = {L, R, C, Ls, Rs, Lc, Rc};
constexpr Speaker kSdds71[] = {L, R, C, Lfe, Ls, Rs, Lc, Rc};
constexpr Speaker k70[] = {L, R, C, Lrs, Rrs, Lss, Rss};
constexpr Speaker k71[] = {L, R, C, Lfe, Lrs, Rrs, Lss, Rss};
constexpr Speaker k702[] = {L, R, C, Lrs, Rrs, Lss, Rss, Ltm, Rtm};
constexpr Speaker k712[] = {L, R, C, Lfe, Lrs, Rrs, Lss, Rss, Ltm, Rtm};
constexpr Speaker k502[] = {L, R, C, Ls, Rs, Ltm, Rtm};
constexpr Speaker k512[] = {L, R, C, Lfe, Ls, Rs, Ltm, Rtm};
constexpr Speaker k504[] = {L, R, C, Ls, Rs, Ltf, Rtf, Ltr, Rtr};
constexpr Speaker k514[] = {L, R, C, Lfe, Ls, Rs, Ltf, Rtf, Ltr, Rtr};
constexpr Speaker k704[] = {L, R, C, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr};
constexpr Speaker k714[] = {L, R, C, Lfe, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr};
// With six height speakers, Ltm and Rtm close the list, so the first eleven channels here are the
// same as in k704.
constexpr Speaker k706[] = {L, R, C, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm};
constexpr Speaker k716[] = {L, R, C, Lfe, Lrs, Rrs, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm};
constexpr Speaker k904[] = {L, R, C, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr};
constexpr Speaker k914[] = {L, R, C, Lfe, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr};
constexpr Speaker k906[] = {L, R, C, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm};
constexpr Speaker k916[] = {L, R, C, Lfe, Lrs, Rrs, Lw, Rw, Lss, Rss, Ltf, Rtf, Ltr, Rtr, Ltm, Rtm};

// Indexed by the numeric value of Kind, so a new kind needs its entry at the same place as in the
// enum. The empty last entry belongs to Ambisonics and makes speakers() return an empty span for
// it.
constexpr std::span<const Speaker> kLayoutSpeakers[ChannelFormat::kKindCount] = {
    kMono, kStereo, kLcr, kQuad, kLcrs, k50,  k51,  k60,  k61,  kSdds70, kSdds71, k70,  k71,  k702,
    k712,  k502,    k512, k504, k514,  k704, k714, k706, k716, k904,    k914,    k906, k916, {}};

constexpr std::string_view kOrdinals[] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th"};

}  // namespace

// identifier() and label() look rows up by position and do not compare the kind column, so a row
// out of enum order would give a layout the wrong name. The Ambisonics label is blank because
// label() builds it from the order.
const std::array<ChannelFormatInfo, ChannelFormat::kKindCount> kChannelFormats{{
    {K::Mono, "Mono", "Mono"},
    {K::Stereo, "Stereo", "Stereo"},
    {K::Lcr, "Lcr", "LCR"},
    {K::Quad, "Quad", "Quad"},
    {K::Lcrs, "Lcrs", "LCRS"},
    {K::Surround50, "Surround50", "5.0"},
    {K::Surround51, "Surround51", "5.1"},
    {K::Surround60, "Surround60", "6.0"},
    {K::Surround61, "Surround61", "6.1"},
    {K::Sdds70, "Sdds70", "7.0 SDDS"},
    {K::Sdds71, "Sdds71", "7.1 SDDS"},
    {K::Surround70, "Surround70", "7.0"},
    {K::Surround71, "Surround71", "7.1"},
    {K::Atmos702, "Atmos702", "7.0.2"},
    {K::Atmos712, "Atmos712", "7.1.2"},
    {K::Atmos502, "Atmos502", "5.0.2"},
    {K::Atmos512, "Atmos512", "5.1.2"},
    {K::Atmos504, "Atmos504", "5.0.4"},
    {K::Atmos514, "Atmos514", "5.1.4"},
    {K::Atmos704, "Atmos704", "7.0.4"},
    {K::Atmos714, "Atmos714", "7.1.4"},
    {K::Atmos706, "Atmos706", "7.0.6"},
    {K::Atmos716, "Atmos716", "7.1.6"},
    {K::Atmos904, "Atmos904", "9.0.4"},
    {K::Atmos914, "Atmos914", "9.1.4"},
    {K::Atmos906, "Atmos906", "9.0.6"},
    {K::Atmos916, "Atmos916", "9.1.6"},
    {K::Ambisonics, "Ambisonics", ""},
}};

// Holds 27 fixed layouts and seven Ambisonics orders. The order differs from the enum, so a
// position in this list must not be used as a Kind.
const std::array<ChannelFormat, 34> kAllChannelFormats{{
    K::Mono, K::Stereo, K::Lcr, K::Quad, K::Lcrs, K::Surround50, K::Surround51, K::Surround60, K::Surround61,
    K::Sdds70, K::Sdds71, K::Surround70, K::Surround71, K::Atmos702, K::Atmos712,
    ChannelFormat::ambisonics(1), ChannelFormat::ambisonics(2), ChannelFormat::ambisonics(3),
    ChannelFormat::ambisonics(4), ChannelFormat::ambisonics(5), ChannelFormat::ambisonics(6),
    ChannelFormat::ambisonics(7),
    K::Atmos502, K::Atmos512, K::Atmos504, K::Atmos514, K::Atmos704, K::Atmos714, K::Atmos706, K::Atmos716,
    K::Atmos904, K::Atmos914, K::Atmos906, K::Atmos916,
}};

std::string_view ChannelFormat::identifier() const { return kChannelFormats[static_cast<std::size_t>(kind_)].identifier; }

std::string ChannelFormat::label() const {
  if (kind_ == Kind::Ambisonics) {
    // Orders 1 to 6 map to entries 0 to 5, and any other order takes the last entry, which keeps
    // the index inside kOrdinals. Order 3 gives entry 2, "3rd Order Ambisonics".
    const std::size_t i = (order_ >= 1 && order_ <= 6) ? order_ - 1 : 6;
    return std::string(kOrdinals[i]) + " Order Ambisonics";
  }
  return std::string(kChannelFormats[static_cast<std::size_t>(kind_)].label);
}

// The span refers to constant tables that live as long as the program, so callers may keep it
// after the ChannelFormat is gone.
std::span<const Speaker> ChannelFormat::speakers() const { return kLayoutSpeakers[static_cast<std::size_t>(kind_)]; }

std::uint32_t ChannelFormat::channel_count() const {
  if (kind_ == Kind::Ambisonics) {
    // Order 3 gives n = 4 and 16 channels. The clamp bounds the result to 4 at the lowest and 64
    // at the highest, whatever order was read from JSON.
    const std::uint32_t n = std::clamp<std::uint32_t>(order_, 1, 7) + 1;
    return n * n;
  }
  return static_cast<std::uint32_t>(speakers().size());
}

std::string ChannelFormat::channel_label(std::size_t index) const {
  if (kind_ == Kind::Ambisonics) {
    static constexpr std::string_view kFirst[] = {"W", "Y", "Z", "X"};
    // Higher Ambisonics channels leave this branch and reach the numbering below, so index 4 reads
    // "5". An index past the end of a fixed layout is numbered in the same way.
    if (index < 4) return std::string(kFirst[index]);
  } else if (const auto sp = speakers(); index < sp.size()) {
    return std::string(mixer::label(sp[index]));
  }
  if (index == SIZE_MAX) return "18446744073709551616";  // index + 1 without overflow
  return std::to_string(static_cast<std::uint64_t>(index) + 1);
}

// Speakers can share a bit, so the mask may have fewer bits set than the layout has channels.
// 7.1.6 has 14 channels but 12 bits, 0x2D63F, the same mask as 7.1.4.
std::uint32_t ChannelFormat::channel_mask() const {
  const auto sp = speakers();
  const bool has_top_front = std::find(sp.begin(), sp.end(), Speaker::Ltf) != sp.end();
  std::uint32_t mask = 0;
  for (Speaker s : sp) {
    // Ltm has the same bit as Ltf, and Rtm the same as Rtf, so beside a top front pair the middle
    // pair has no flag of its own.
    if (has_top_front && (s == Speaker::Ltm || s == Speaker::Rtm)) continue;
    mask |= info(s).mask_bit;
  }
  return mask;
}

std::optional<ChannelFormat> ChannelFormat::from_id(std::string_view text) {
  const std::string_view t = text::trim_space(text);
  // The whole label must match, so "7.0" finds Surround70 and not Sdds70, whose label is "7.0
  // SDDS". The JSON identifiers are not tried: "Surround51" finds nothing here.
  const auto* f =
      enum_table::find_if(kAllChannelFormats, [&](const ChannelFormat& x) { return ascii::iequals(x.label(), t); });
  if (f) return *f;
  return std::nullopt;
}

// For 1 to 8 channels the result has exactly that many channels. Larger counts fall back to
// Stereo, so a caller must not assume that channel_count() equals the argument.
ChannelFormat ChannelFormat::for_channels(std::uint32_t channels) {
  switch (channels) {
    case 0:
    case 1: return Kind::Mono;
    case 2: return Kind::Stereo;
    case 3: return Kind::Lcr;
    case 4: return Kind::Quad;
    case 5: return Kind::Surround50;
    case 6: return Kind::Surround51;
    case 7: return Kind::Surround70;
    case 8: return Kind::Surround71;
    default: return Kind::Stereo;
  }
}

// ---------------------------------------------------------------------------
// JSON.

namespace {
// Built from kChannelFormats, which must stay defined above it in this source file so that it is
// initialised first. The position of a name equals its Kind value, which read relies on for its
// cast.
const auto kIdentifiers = [] {
  std::array<std::string_view, ChannelFormat::kKindCount> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = kChannelFormats[i].identifier;
  return a;
}();
}  // namespace

json::Status read(const json::Node& v, ChannelFormat& out) {
  auto t = json::read_tagged(v, kIdentifiers);
  if (!t) return std::unexpected(t.error());
  const auto kind = static_cast<ChannelFormat::Kind>(t->index);
  if (kind == ChannelFormat::Kind::Ambisonics) {
    // Ambisonics needs its order as data, so the bare name is refused.
    if (!t->data) return std::unexpected(json::Error::unit_variant("newtype variant"));
    std::uint8_t order = 0;
    if (auto s = json::read(*t->data, order); !s) return s;
    // The order is stored as read; channel_count and label bring it into their own range when they
    // use it. On each failure path out keeps its former value.
    out = ChannelFormat::ambisonics(order);
    return {};
  }
  // A fixed layout may come as its bare name or with null as its data; other data is an error.
  if (t->data && !json::is_null(*t->data))
    return std::unexpected(json::Error::invalid_type(*t->data, "unit"));
  out = kind;
  return {};
}

// Mirrors read: a fixed layout becomes a string such as "Surround51", and third-order Ambisonics
// becomes {"Ambisonics": 3}.
void write(json::Writer& w, ChannelFormat f) {
  if (f.kind() == ChannelFormat::Kind::Ambisonics) {
    w.begin_object();
    w.field("Ambisonics", f.order());
    w.end_object();
  } else {
    w.string(f.identifier());
  }
}

}  // namespace zadoziv::mixer
