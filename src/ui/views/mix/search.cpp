// The menus' search field, filter and row list, and running a pick.

#include "ui/views/mix/search.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/utf8.hpp"
#include "ui/look/widgets.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

namespace {

// The least width of a list of rows, and the font its rows are set in (the body font).
constexpr float kLeastListWidth = 64;
// Both measuring in row_list_width and cutting in menu_row use this font, so the two must stay on
// the same one for a computed width to fit its text.
constexpr gui::FontId kRowFont{};

// Unicode white space (the White_Space property).
bool white(char32_t c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims whole code points from both ends. Bytes that do not decode as UTF-8 stop the trimming at
// that end and stay in the text.
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    const auto step = utf8::next(s);
    if (!step || !white(step->cp)) break;
    s.remove_prefix(step->size);
  }
  while (!s.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto step = utf8::next(s.substr(start));
    // The size test refuses a decoded character that ends before the end of the view. Without it,
    // stray continuation bytes behind a space would be dropped along with it.
    if (!step || step->size != s.size() - start || !white(step->cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

// A gap of one pass is normal between two frames of an open menu: stored 10 is kept at pass 11 and
// stale at pass 12.
bool search_stale(std::optional<std::uint64_t> stored_pass, std::uint64_t pass) {
  return !stored_pass || *stored_pass + 1 < pass;
}

std::string search_query(std::string_view text) { return utf8::lower(trim_unicode(text)); }

// Down wins when both keys were pressed. The limit also pulls the highlight back when the filter
// has shortened the list: row 7 of a list now 3 long becomes row 2, and an empty list gives 0.
std::size_t next_highlight(std::size_t selected, bool up, bool down, std::size_t count) {
  if (down) ++selected;
  else if (up && selected > 0) --selected;
  return count == 0 ? 0 : std::min(selected, count - 1);
}

// With an empty query no highlight is drawn, so Return must not pick a row the user cannot see.
bool enter_picks(const MenuSearch& s, std::size_t count) { return s.enter && !s.query.empty() && count > 0; }

MenuSearch MenuSearch::show(gui::Ui& ui, gui::Id id, std::string_view hint) {
  gui::Context& ctx = ui.ctx();
  const std::uint64_t pass = ctx.frame_number();
  const SearchRecord* stored = ctx.data<SearchRecord>(id);
  // A missing record counts as stale, which is what keeps the dereference of `stored` on the next
  // line from meeting a null pointer.
  const bool fresh = search_stale(stored ? std::optional(stored->pass) : std::nullopt, pass);
  SearchRecord rec = fresh ? SearchRecord{} : *stored;
  const gui::Id field = id.with("field");
  if (fresh) ctx.request_focus(field);
  const gui::Response r = ui.text_field(rec.text, field, {0, hint, {}, {}});
  // The old index pointed into the previous filter's results. The reset comes before rows()
  // applies the arrow keys, so a press in the same frame moves on from row 0.
  if (r.changed) rec.selected = 0;
  MenuSearch out;
  // Return takes the keyboard from a one-line field in the frame it is pressed.
  if (r.has_focus || r.lost_focus) {
    // Every press of the frame counts, whatever the modifiers.
    for (const gui::Event& e : ctx.events()) {
      const auto* k = std::get_if<gui::event::KeyEvent>(&e);
      if (!k || !k->pressed) continue;
      // The flags are or-ed, so several presses of one arrow in a frame move the highlight by one
      // row.
      out.up |= k->key == gui::Key::ArrowUp;
      out.down |= k->key == gui::Key::ArrowDown;
      out.enter |= k->key == gui::Key::Enter;
    }
  }
  rec.pass = pass;
  ctx.insert_data(id, rec);
  out.query = search_query(rec.text);
  out.id = id;
  // This is the highlight before this frame's arrow keys; rows() applies them and writes the
  // result to the record that was just stored.
  out.selected = rec.selected;
  return out;
}

bool MenuSearch::matches(std::string_view name) const {
  if (query.empty()) return true;
  return utf8::lower(name).find(query) != std::string::npos;
}

std::optional<std::size_t> MenuSearch::rows(gui::Ui& ui, std::size_t count, float max_height, float width,
                                            const std::function<bool(gui::Ui&, std::size_t, bool)>& row) const {
  gui::Context& ctx = ui.ctx();
  // `count` must be the number of rows left after filtering, since the highlight and the picked
  // row are indexes into that filtered list.
  const std::size_t highlight = next_highlight(selected, up, down, count);
  if (SearchRecord* rec = ctx.data<SearchRecord>(id)) rec->selected = highlight;
  std::optional<std::size_t> picked;
  if (enter_picks(*this, count)) picked = highlight;
  const bool typed = !query.empty();
  // The list is scrolled to the highlight just in frames with an arrow press; asking for it in all
  // frames would undo the user's own scrolling.
  const std::optional<std::size_t> reveal = typed && (up || down) ? std::optional(highlight) : std::nullopt;
  const float row_height = ctx.style().spacing.interact_size_y;
  ui.scroll_rows_limited(id.with("rows"), row_height, count, max_height, {std::max(width, kLeastListWidth), 64}, reveal,
                         [&](gui::Ui& list, std::size_t first, std::size_t end) {
                           // The toolkit hands over a range of rows to draw, `end` excluded. A
                           // click reported here replaces a pick that Return made above.
                           for (std::size_t i = first; i < end; ++i)
                             if (row(list, i, typed && i == highlight)) picked = i;
                         });
  return picked;
}

float row_list_width(std::span<const float> text_widths, float spacing, float scroll_bar) {
  float widest = 0;
  for (const float w : text_widths) widest = std::max(widest, w);
  // A widest text of 100 with spacing 8 and a scroll bar of 10 gives 126. No texts at all give the
  // least width, 64.
  return std::clamp(widest + 2 * spacing + scroll_bar, kLeastListWidth, kMaxRowListWidth);
}

float row_list_width(gui::Context& ctx, std::span<const std::string> texts) {
  std::vector<float> widths;
  widths.reserve(texts.size());
  for (const std::string& t : texts) widths.push_back(ctx.text_width(t, kRowFont));
  const gui::Spacing& sp = ctx.style().spacing;
  return row_list_width(widths, sp.item_spacing.x, sp.scroll_bar_width);
}

bool menu_row(gui::Ui& ui, bool highlighted, std::string_view text, gui::Id id) {
  gui::Context& ctx = ui.ctx();
  const float h = ctx.style().spacing.interact_size_y;
  const float room = ui.available_size().x - ctx.style().spacing.item_spacing.x;
  const std::string shown = widgets::fit_text(ctx, text, kRowFont, room);
  const gui::Response r = ui.selectable_row(highlighted, shown, id, {0, h},
                                            highlighted ? std::optional(gui::Color32::rgb(255, 255, 255)) : std::nullopt);
  // A difference from the full text means that fit_text cut it, so rows shown whole get no hover
  // text.
  if (shown != text) ui.tooltip(r, text);
  return r.clicked;
}

void run_pick(ui::View& view, gui::Ui& ui, std::string_view command, const json::Value& params) {
  // The command entry puts a failure's text in the status line itself.
  (void)view.run(command, params);
  // The menu closes whether or not the command succeeded.
  ui.close_menu();
}

}  // namespace zadoziv::mix_window
