#pragma once
// Static descriptions of processors and their parameters: what the windows build their
// controls and readouts from, and what commands clamp parameter values with.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zadoziv::dsp {

// Grouping of processors in the plug-in menus.
enum class Category : unsigned char {
  Eq, Dynamics, PitchShift, Reverb, Delay, Modulation, Harmonic, Dither, Instrument, Other
};
// Unit of a parameter value. Toggle and Choice are stepped: their values are whole numbers.
enum class Unit : unsigned char {
  None, Db, Hz, Ms, Percent, Ratio, Semitones, Cents, Seconds, Toggle, Choice
};
// Scale of a parameter's control.
enum class Taper : unsigned char { Linear, Log };

// The textual forms (the JSON text is the variant name).
struct CategoryText { Category value; std::string_view name; };
struct UnitText { Unit value; std::string_view name; };
struct TaperText { Taper value; std::string_view name; };
inline constexpr CategoryText CATEGORY_TEXTS[] = {
    {Category::Eq, "Eq"},         {Category::Dynamics, "Dynamics"},
    {Category::PitchShift, "PitchShift"}, {Category::Reverb, "Reverb"},
    {Category::Delay, "Delay"},   {Category::Modulation, "Modulation"},
    {Category::Harmonic, "Harmonic"}, {Category::Dither, "Dither"},
    {Category::Instrument, "Instrument"}, {Category::Other, "Other"},
};
inline constexpr UnitText UNIT_TEXTS[] = {
    {Unit::None, "None"},       {Unit::Db, "Db"},           {Unit::Hz, "Hz"},
    {Unit::Ms, "Ms"},           {Unit::Percent, "Percent"}, {Unit::Ratio, "Ratio"},
    {Unit::Semitones, "Semitones"}, {Unit::Cents, "Cents"}, {Unit::Seconds, "Seconds"},
    {Unit::Toggle, "Toggle"},   {Unit::Choice, "Choice"},
};
inline constexpr TaperText TAPER_TEXTS[] = {{Taper::Linear, "Linear"}, {Taper::Log, "Log"}};

std::string_view to_text(Category c);
std::string_view to_text(Unit u);
std::string_view to_text(Taper t);
std::optional<Category> category_from_text(std::string_view s);
std::optional<Unit> unit_from_text(std::string_view s);
std::optional<Taper> taper_from_text(std::string_view s);

// One parameter of a processor.
struct ParamInfo {
  std::string id;                    // used by set_param, automation and the session
  std::string name;                  // label shown in the windows
  std::vector<std::string> choices;  // names of the values 0, 1, 2 ... of a Choice parameter
  float min = 0.0f;
  float max = 1.0f;                  // never below min
  float default_value = 0.0f;
  Unit unit = Unit::None;
  Taper taper = Taper::Linear;

  // The value made valid: NaN becomes the default, then limited to min .. max; stepped
  // units are then rounded half away from zero and limited again.
  float clamp(float value) const;
  // Readout text of the value (made valid first).
  std::string format(float value) const;
};

// A parameter description in one expression, as the built-in processors list theirs.
ParamInfo param(std::string id, std::string name, float min, float max, float def, Unit unit,
                Taper taper = Taper::Linear, std::vector<std::string> choices = {});

// A processor's description.
struct PluginInfo {
  std::string id;          // stored in the session
  std::string name;        // display name
  std::string short_name;  // short label
  std::vector<ParamInfo> params;  // in the order of the processor's value list
  Category category = Category::Other;
  bool is_instrument = false;

  // The first parameter whose id equals the text, or none.
  const ParamInfo* param(std::string_view id) const;
};

// The JSON form of a parameter description (for command results; never read back).
// Keys in ascending order; 32-bit values widened to 64 bits in the value.
void write(json::Writer& w, const ParamInfo& p);
json::Value to_json(const ParamInfo& p);

// Shortest decimal text of a 32-bit value that reads back to the same value, never with
// an exponent, a whole number without a decimal point.
std::string shortest_text(float value);

}  // namespace zadoziv::dsp
