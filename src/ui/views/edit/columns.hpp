#pragma once
// The edit window's optional columns between the track headers and the timeline
// (instruments, inserts, sends, routing, comments): the table of them in display order,
// and which of them the edit state's flags enable ("edit_view." and the key, or
// "edit_view.all" for all).

#include <array>
#include <string_view>
#include <vector>

namespace zadoziv::session {
struct EditState;
}

namespace zadoziv::edit_window {

struct EditColumn {
  std::string_view key;      // "inserts_ae"; the flag is "edit_view." + key
  std::string_view label;    // in menus: "Inserts A-E"
  std::string_view heading;  // above the column: "INSERTS A-E"
  float width = 0;           // points
  bool operator==(const EditColumn&) const = default;
};

inline constexpr std::array<EditColumn, 7> kEditColumns{{
    {"instruments", "Instruments", "INSTRUMENT", 75},
    {"inserts_ae", "Inserts A-E", "INSERTS A-E", 75},
    {"inserts_fj", "Inserts F-J", "INSERTS F-J", 75},
    {"sends_ae", "Sends A-E", "SENDS A-E", 75},
    {"sends_fj", "Sends F-J", "SENDS F-J", 75},
    {"io", "I/O", "I/O", 94},
    {"comments", "Comments", "COMMENTS", 112},
}};

inline constexpr float kHeaderWidth = 136;  // the track header column

// The enabled columns in table order; flags match exactly (letter case counts).
std::vector<EditColumn> edit_columns(const session::EditState& edit);
// The width the columns take together.
float columns_width(const std::vector<EditColumn>& columns);
// The least body width the edit window's main area asks for: the header, 64 points of
// timeline and the columns.
float min_body_width(const std::vector<EditColumn>& columns);

}  // namespace zadoziv::edit_window
