#pragma once
// Waveforms in the edit window. The visible width is cut into columns one physical pixel
// wide; each column of each channel band is one span (its upper and lower y) or a gap.
// `Grid` turns a band's columns into one triangle mesh with soft edges half a pixel wide,
// runs of equal columns collapsed to their ends. `draw` takes the spans from a source's
// peak pyramid with the clip's gain, envelope, fades and the waveform zoom (or a
// polyline through the samples once a column holds at most one sample); `draw_live`
// takes them from the running minimum and maximum pairs of a take being recorded.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gui/context.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::clip {
struct Clip;
}
namespace zadoziv::source {
struct SourceAudio;
}

namespace zadoziv::waveform {

// A column's span: upper y and lower y, in points (lo <= hi).
struct Span {
  float lo = 0, hi = 0;
  bool operator==(const Span&) const = default;
};
using Column = std::optional<Span>;

struct Mesh {
  std::vector<gui::Painter::Vertex> vertices;
  std::vector<std::uint32_t> indices;
};

// A band's mesh as columns of soft-edged spans (see `gui::Painter::bands`): what is kept
// and drawn, three floats where the mesh has four vertices and eighteen indices.
struct Strips {
  std::vector<gui::Painter::BandColumn> columns;
  std::vector<gui::Painter::BandRun> runs;
  float feather = 0.5f;
  void clear() { columns.clear(), runs.clear(); }
  // Adds the mesh these stand for to `mesh`.
  void to_mesh(Mesh& mesh) const;
};

struct Grid {
  gui::Rect visible;       // of the band
  double scroll = 0;       // samples at lx0
  double spp = 1;          // samples per point (0.01 at least)
  double sppx = 1;         // samples per column
  double c1 = 0;           // the first column's index counted from sample 0
  std::size_t ncols = 0;   // columns
  float lx0 = 0;           // where `scroll` is drawn
  float px = 1;            // one physical pixel, points
  float lw = 1;            // line width: whole pixels, at least one
  float cy = 0;            // the band's zero line
  float amp = 0;           // points of full scale
  double c0 = 0;           // the first column's physical pixel
  double widen = 0;        // extra samples a column covers beyond sppx (more than one pixel a point)

  // The columns' frame for a painter's clip rectangle and a drawing rectangle; none when
  // nothing is visible.
  static std::optional<Grid> frame(gui::Rect clip, gui::Rect r, float ppp, double spp, std::int64_t scroll,
                                   float lx0);
  // The band from y_top to y_bot: its zero line on the pixel grid and its full scale.
  bool band(float y_top, float y_bot, gui::Rect clip);
  // The frame of `count` of these columns from column `first` on.
  Grid columns(std::size_t first, std::size_t count) const;
  // The x of column i's centre, and the first timeline sample it summarises.
  float x(std::size_t i) const { return static_cast<float>((c0 + static_cast<double>(i) + 0.5) * px); }
  double first_sample() const { return c1 * sppx - widen / 2; }
  // The y of a value (clamped to full scale; not finite counts as 0).
  float y(float v) const;

  // One strip of columns in `color`: a vertex column at each column's centre (one for a
  // run of equal columns), with caps half a pixel out at a run's ends.
  void strip(Strips& out, std::span<const Column> columns, gui::Color32 color) const;
  void strip(Mesh& mesh, std::span<const Column> columns, gui::Color32 color) const;
  void paint(const gui::Painter& p, std::span<const Column> columns, gui::Color32 color, bool outlines,
             bool rectified) const;
  // The band's strips: the body, and with outlines a darker body under edges of `color`.
  void build(Strips& out, std::span<const Column> columns, gui::Color32 color, bool outlines, bool rectified) const;
  void build(Mesh& mesh, std::span<const Column> columns, gui::Color32 color, bool outlines, bool rectified) const;
};

// The session's waveform options, looked up once for many clips.
struct Options {
  bool outlines = false, rectified = false, power = false;
  static Options of(const session::Session& s);
};

// The columns of one band of a clip in peak mode (none in sample mode: see `sample_mode`).
std::vector<Column> clip_columns(const Grid& g, const session::Session& s, const clip::Clip& clip,
                                 const source::SourceAudio& audio, std::size_t channel);
// The same made afresh into `out`, kept nowhere: for the few columns of a clip that a
// lane's merged run of clips narrower than a point shows.
void clip_columns_fresh(std::vector<Column>& out, const Grid& g, const session::Session& s, const clip::Clip& clip,
                        const source::SourceAudio& audio, std::size_t channel, const Options& o);
// The strips of one band of a clip in peak mode in `color`: kept from an earlier ask of
// the same band (a frame that only moves the playhead) when nothing they are made from
// changed, else made. Holds until the next ask.
const Strips& band_strips(const Grid& g, const session::Session& s, const clip::Clip& clip, const source::SourceAudio& audio,
                      std::size_t channel, const Options& o, gui::Color32 color);
// The polyline of one band of a clip while a column holds at most one sample.
std::vector<gui::Vec2> clip_samples(const Grid& g, const session::Session& s, const clip::Clip& clip,
                                    const source::SourceAudio& audio, std::size_t channel, float xl, float xr);
inline bool sample_mode(const Grid& g) { return g.sppx <= 1; }

void draw(const gui::Painter& p, const session::Session& s, float lx0, const clip::Clip& clip,
          const source::SourceAudio& audio, std::size_t channels, gui::Rect r, gui::Color32 color);
void draw(const gui::Painter& p, const session::Session& s, float lx0, const clip::Clip& clip,
          const source::SourceAudio& audio, std::size_t channels, gui::Rect r, gui::Color32 color, const Options& o);

// The columns of a live take's band: pair j covers the take's samples j·b to (j+1)·b
// from timeline position a.
std::vector<Column> live_columns(const Grid& g, std::span<const std::pair<float, float>> pairs, double a, double b,
                                 float zoom);
void draw_live(const gui::Painter& p, const session::Session& s, float lx0,
               std::span<const std::vector<std::pair<float, float>>> pairs, gui::Rect r, double a, double b,
               gui::Color32 color);

}  // namespace zadoziv::waveform
