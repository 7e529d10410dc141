#pragma once
// The error type of a plug-in host. The three hosts share its shape and differ only in
// the words of their texts, which a small names type supplies:
//
//   struct ClapNames {
//     static constexpr std::string_view plugin = "CLAP plugin";      // no CLAP plugin `x`
//     static constexpr std::string_view format = "CLAP";             // CLAP processing: ...
//     static constexpr std::string_view plural = "CLAP plugins";     // ... are not supported
//   };
//   using ClapError = hosting::HostError<ClapNames>;
//
// Texts: Load "cannot load {plugin} {path}: {message}", NotFound "no {plugin} `{id}`",
// Create "cannot create {plugin} `{id}`: {message}", Process "{format} processing:
// {message}", Unsupported "{plural} are not supported on this platform".

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>

namespace zadoziv::hosting {

enum class HostErrorKind : unsigned char { Load, NotFound, Create, Process, Unsupported };

// Formats as the text of a Process error without making one, so that the audio thread
// can log a processing failure without allocating.
template <class Names>
struct ProcessText {
  std::string_view message;
};

}  // namespace zadoziv::hosting

template <class Names>
struct fmt::formatter<zadoziv::hosting::ProcessText<Names>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const zadoziv::hosting::ProcessText<Names>& p, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{} processing: {}", Names::format, p.message);
  }
};

namespace zadoziv::hosting {

template <class Names>
class HostError {
 public:
  using Kind = HostErrorKind;

  static HostError load(std::string path, std::string message) { return {Kind::Load, std::move(path), std::move(message)}; }
  static HostError not_found(std::string id) { return {Kind::NotFound, std::move(id), {}}; }
  static HostError create(std::string id, std::string message) { return {Kind::Create, std::move(id), std::move(message)}; }
  static HostError process(std::string message) { return {Kind::Process, {}, std::move(message)}; }
  static HostError unsupported() { return {Kind::Unsupported, {}, {}}; }

  Kind kind() const { return kind_; }
  // The bundle path (Load) or the identifier (NotFound, Create); empty otherwise.
  const std::string& subject() const { return subject_; }
  const std::string& message() const { return message_; }

  std::string to_string() const {
    switch (kind_) {
      case Kind::Load: return fmt::format("cannot load {} {}: {}", Names::plugin, subject_, message_);
      case Kind::NotFound: return fmt::format("no {} `{}`", Names::plugin, subject_);
      case Kind::Create: return fmt::format("cannot create {} `{}`: {}", Names::plugin, subject_, message_);
      case Kind::Process: return fmt::format("{}", ProcessText<Names>{message_});
      case Kind::Unsupported: return fmt::format("{} are not supported on this platform", Names::plural);
    }
    return {};
  }
  bool operator==(const HostError&) const = default;

 private:
  HostError(Kind kind, std::string subject, std::string message)
      : kind_(kind), subject_(std::move(subject)), message_(std::move(message)) {}

  Kind kind_;
  std::string subject_;
  std::string message_;
};

}  // namespace zadoziv::hosting
