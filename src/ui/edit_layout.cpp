// The edit window's layout record and its JSON form.

#include "ui/edit_layout.hpp"

namespace zadoziv::edit_window {

namespace {

// One row: [id, [left, top, right, bottom]].
struct Row {
  ids::TrackId id;
  Box4 box{};
};

json::Status read(const json::Node& v, Row& out) {
  // Checking the length first means neither element is asked for on a value that lacks it: [7] or
  // a bare 7 ends here with a type error.
  if (!v.is_array() || v.size() != 2)
    return std::unexpected(json::Error::invalid_type(v, "an array of length 2"));
  if (auto s = ids::read(v.element(0), out.id); !s) return s;
  return json::read(v.element(1), out.box);
}

void write_box(json::Writer& w, const Box4& b) {
  w.begin_array();
  for (float x : b) w.f32(x);
  w.end_array();
}

}  // namespace

json::Status read(const json::Node& v, EditLayout& out) {
  std::vector<Row> rows;
  json::RecordReader r(v, "EditLayout", 8);
  r.req("timeline", out.timeline);
  // Rows go into a local list because each one is an [id, box] array that the Row overload above
  // decodes; EditLayout itself stores pairs.
  r.req("rows", rows);
  r.req("scroll_y", out.scroll_y);
  r.req("content_h", out.content_h);
  r.req("zoom_back", out.zoom_back);
  r.req("follow_hold", out.follow_hold);
  r.req("last_scroll", out.last_scroll);
  r.req("last_follow_to", out.last_follow_to);
  // A failed read returns before the old rows are cleared, but the other fields were already
  // handed to the reader, so the caller should not rely on them after an error.
  if (auto s = r.status(); !s) return s;
  // Clearing makes a read into a used record replace its rows instead of appending. pan_remainder
  // and scroll_accum keep whatever they held.
  out.rows.clear();
  for (const Row& row : rows) out.rows.emplace_back(row.id, row.box);
  return {};
}

void write(json::Writer& w, const EditLayout& x) {
  w.begin_object();
  w.key("timeline");
  write_box(w, x.timeline);
  w.key("rows");
  w.begin_array();
  for (const auto& [id, box] : x.rows) {
    w.begin_array();
    // The id goes out as a bare number in front of its box, the two-element shape that the Row
    // reader insists on.
    w.unsigned_integer(id.value);
    write_box(w, box);
    w.end_array();
  }
  w.end_array();
  w.field("scroll_y", x.scroll_y);
  w.field("content_h", x.content_h);
  w.field("zoom_back", x.zoom_back);
  w.field("follow_hold", x.follow_hold);
  w.field("last_scroll", x.last_scroll);
  w.field("last_follow_to", x.last_follow_to);
  w.end_object();
}

}  // namespace zadoziv::edit_window
