// The headless runner, and the dispatch of second windows to whichever runner is
// stepping frames on this thread.

#include "gui/app.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "gui/host.hpp"
#include "gui/impl.hpp"

namespace zadoziv::gui {

namespace detail {
// Null outside a frame: Headless::step sets it before begin_frame and restores it after end_frame.
// Being per thread, it never shows one thread's host to another.
thread_local ViewportHost* current_host = nullptr;
}

WindowOptions fit_to_display(WindowOptions o, Vec2 usable) {
  // Written as a negated test so that a NaN side also leaves the options unchanged.
  if (!(usable.x > 0 && usable.y > 0)) return o;
  // With a usable area of 1920 x 1040, a stored 3000 x -1 becomes 1920 x 1040.
  const auto fit = [](float v, float most) { return std::isfinite(v) && v > 0 ? std::min(v, most) : most; };
  o.inner_size = {fit(o.inner_size.x, usable.x), fit(o.inner_size.y, usable.y)};
  if (o.min_inner_size)
    o.min_inner_size = Vec2{std::min(o.min_inner_size->x, usable.x), std::min(o.min_inner_size->y, usable.y)};
  return o;
}

bool show_viewport(Context& parent, Id id, const WindowOptions& options, const std::function<void(Context&)>& fn) {
  if (!detail::current_host) return false;
  if (!parent.input_held()) return detail::current_host->show(parent, id, options, fn);
  // A modal of the parent holds the input of its second windows too.
  return detail::current_host->show(parent, id, options, [&](Context& ctx) {
    // The hold is placed inside the callback, ahead of fn, because a discarded layout runs the
    // callback a second time. The wrapper borrows fn by reference, so it must run before show
    // returns, as it does in the headless host.
    ctx.hold_input_for_modal();
    fn(ctx);
  });
}

std::vector<const Context*> second_windows() {
  return detail::current_host ? detail::current_host->windows() : std::vector<const Context*>{};
}

namespace {

// Second windows of a headless run: each a headless context stepped inside the main
// frame with the main frame's time, and the input given it for its next frame.
class HeadlessViewports : public detail::ViewportHost {
 public:
  bool show(Context& parent, Id id, const WindowOptions&, const std::function<void(Context&)>& fn) override {
    auto& slot = slots_[id.value()];
    // The slot can exist without a context when input was queued before the window was first
    // shown.
    if (!slot.ctx) slot.ctx = std::make_unique<Context>(ContextOptions{.record = true, .headless = true});
    RawInput in;
    in.time = parent.input_time();
    in.screen_rect = parent.screen_rect();
    // Emptying the queue before the run delivers each event once; events queued while fn runs wait
    // for the next frame.
    in.events = std::exchange(slot.input, {});
    slot.out = slot.ctx->run(std::move(in), fn);
    slot.seen = true;
    return false;
  }
  std::vector<const Context*> windows() const override {
    std::vector<const Context*> out;
    for (const auto& [id, slot] : slots_)
      if (slot.ctx) out.push_back(slot.ctx.get());
    return out;
  }
  void input(Id id, std::vector<Event> events) {
    auto& queued = slots_[id.value()].input;
    queued.insert(queued.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  }
  void end_frame() {
    // A window not shown in this frame loses its context and output here, unless input is queued
    // for it. The test must precede the reset of the flags below.
    std::erase_if(slots_, [](const auto& kv) { return !kv.second.seen && kv.second.input.empty(); });
    for (auto& [id, slot] : slots_) slot.seen = false;
  }
  const FrameOutput* output(Id id) const {
    auto it = slots_.find(id.value());
    return it == slots_.end() ? nullptr : &it->second.out;
  }

 private:
  struct Slot {
    std::unique_ptr<Context> ctx;
    FrameOutput out;
    std::vector<Event> input;  // for its next frame
    bool seen = false;
  };
  // Map nodes stay put on insertion, so show's slot reference survives fn opening another window.
  std::map<std::uint64_t, Slot> slots_;
};

HeadlessViewports& headless_viewports(Context& ctx) {
  // Held by shared_ptr because the context's stores are std::any, which needs copyable types, and
  // the slots own unique_ptrs.
  auto& p = ctx.store<std::shared_ptr<HeadlessViewports>>();
  if (!p) p = std::make_shared<HeadlessViewports>();
  return *p;
}

}  // namespace

Headless::Headless(const AppCreator& create, Vec2 screen_size)
    : ctx_(ContextOptions{.record = true, .headless = true}), screen_(screen_size) {
  // Members are destroyed in reverse order, so the app goes before the context it was created
  // with.
  app_ = create(ctx_);
}

Headless::~Headless() {
  if (app_) app_->on_exit();
}

FrameOutput Headless::step(std::vector<Event> events, std::optional<double> time) {
  // After a step at 2.0, a step without a time runs at about 2.0167.
  time_ = time.value_or(time_ + 1.0 / 60);
  RawInput in;
  in.time = time_;
  in.screen_rect = {{0, 0}, screen_};
  in.events = std::move(events);
  // The hook sees only this call's events; begin_frame adds the carried ones afterwards, in front.
  app_->raw_input_hook(ctx_, in);
  HeadlessViewports& vp = headless_viewports(ctx_);
  detail::ViewportHost* prev = detail::current_host;
  detail::current_host = &vp;
  ctx_.begin_frame(std::move(in));
  app_->logic(ctx_);
  app_->ui(ctx_);
  while (ctx_.relayout()) app_->ui(ctx_);
  FrameOutput out = ctx_.end_frame();
  detail::current_host = prev;
  vp.end_frame();
  app_->frame_output(out);
  // A screenshot has no pixels without a renderer: it is delivered as a picture of the
  // window's size filled with the clear colour, in the next frame.
  for (const ViewportCommand& c : out.commands) {
    if (c.kind != ViewportCommandKind::Screenshot) continue;
    event::Screenshot s;
    s.tag = c.tag;
    s.image.width = static_cast<std::uint32_t>(screen_.x);
    s.image.height = static_cast<std::uint32_t>(screen_.y);
    const Color32 fill = app_->clear_color(ctx_.style().visuals);
    s.image.rgba.resize(static_cast<std::size_t>(s.image.width) * s.image.height * 4);
    for (std::size_t i = 0; i < s.image.rgba.size(); i += 4) {
      s.image.rgba[i] = fill.r;
      s.image.rgba[i + 1] = fill.g;
      s.image.rgba[i + 2] = fill.b;
      s.image.rgba[i + 3] = fill.a;
    }
    // This frame's input_left was settled in begin_frame and does not count this event.
    ctx_.impl().carry.push_back({std::move(s), time_});
  }
  return out;
}

FrameOutput Headless::settle(int limit) {
  FrameOutput out = step();
  // The first step counts towards the limit, and a delayed repaint, say 0.5, ends the loop.
  for (int i = 1; i < limit && (out.input_left || out.repaint_after == 0.0); ++i) out = step();
  return out;
}

void Headless::viewport_input(Id id, std::vector<Event> events) { headless_viewports(ctx_).input(id, std::move(events)); }

const FrameOutput* Headless::viewport_output(Id id) const {
  // The lookup creates the host on first use, so it needs a mutable context.
  auto* self = const_cast<Headless*>(this);
  return headless_viewports(self->ctx_).output(id);
}

}  // namespace zadoziv::gui
