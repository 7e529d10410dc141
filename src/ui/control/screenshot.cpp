// Screenshots of the control channel: pending shots answered once their pictures
// arrive, one capture at a time shared by the shots waiting for it, PNG encoding through
// libpng, and the picture written to a file or sent inline.

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/context.hpp"
#include "io/sys.hpp"
#include "model/b64.hpp"
#include "ui/control/control.hpp"

namespace zadoziv::control {

namespace {

struct PngWrite {
  std::vector<std::uint8_t>* out;
  std::string error;
};

void png_append(png_structp png, png_bytep data, png_size_t size) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  w->out->insert(w->out->end(), data, data + size);
}

void png_flush(png_structp) {}

void png_fail(png_structp png, png_const_charp message) {
  auto* w = static_cast<PngWrite*>(png_get_error_ptr(png));
  w->error = message ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

// Writes the whole file (created or emptied, never through a link or into a file other
// hard links share); the error text on failure.
std::optional<std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto text = [](const io::Error& e) { return e.code() ? std::string(std::strerror(e.code())) : e.to_string(); };
  auto fd = io::sys::open_in_place(path.native());
  if (!fd) return text(fd.error());
  auto st = io::sys::write_all(fd->get(), bytes);
  auto closed = fd->close();
  if (!st) return text(st.error());
  if (!closed) return text(closed.error());
  return std::nullopt;
}

json::Value answer(const PendingShot& shot, const file_access::RootsPtr& roots) {
  const EncodedShot& picture = *shot.picture;
  if (!picture.png) return err(picture.png.error());
  json::Value r = json::Value::object();
  r["height"] = picture.height;
  if (!shot.path) {
    r["png_base64"] = base64(*picture.png);
  } else {
    // The client's file roots bound where the picture may go.
    file_access::ScopeGuard scope(roots);
    auto target = file_access::check_write(*shot.path);
    if (!target) return err(target.error());
    if (auto failure = write_file(*target, *picture.png)) return err(fmt::format("{}: {}", *shot.path, *failure));
    r["path"] = *shot.path;
  }
  r["width"] = picture.width;
  return ok(std::move(r));
}

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes) { return b64::encode(bytes); }

std::expected<std::vector<std::uint8_t>, std::string> png_bytes(const gui::ColorImage& image) {
  const std::uint64_t need = std::uint64_t{image.width} * image.height * 4;
  if (image.rgba.size() < need) return std::unexpected(std::string("bad image size"));
  std::vector<std::uint8_t> out;
  PngWrite w{&out, {}};
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.rgba.data() + std::size_t{y} * image.width * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, png_fail, png_warn);
  if (!png) return std::unexpected(std::string("PNG encoder could not start"));
  png_infop info = png_create_info_struct(png);
  // Everything the encoder touches after this point is made above, so the jump back
  // from an encoder error skips no destructor.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(w.error.empty() ? std::string("PNG encoding failed") : w.error);
  }
  png_set_write_fn(png, &w, png_append, png_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void collect_screenshots(SoundApp& app, Link& link, gui::Context& ctx) {
  if (link.shots.empty()) return;
  // The capture on its way: encoded once for every shot waiting for it, its pixels freed
  // before any shot is answered.
  if (link.capture) {
    if (auto image = ctx.take_screenshot(link.capture)) {
      auto picture = std::make_shared<EncodedShot>(EncodedShot{image->width, image->height, png_bytes(*image)});
      image.reset();
      for (PendingShot& shot : link.shots)
        if (shot.capture == link.capture) shot.picture = picture;
      link.capture = 0;
    }
  }
  const file_access::RootsPtr roots = link.roots ? link.roots : client_roots();
  std::size_t answered = 0;
  std::vector<PendingShot> waiting;
  waiting.reserve(link.shots.size());
  for (PendingShot& shot : link.shots) {
    if (shot.picture && answered < kShotsAnsweredPerFrame) {
      ++answered;
      (void)shot.reply.send(explain_refusal(answer(shot, roots), *roots));
      continue;
    }
    ++shot.frames_waited;
    if (shot.frames_waited > shot.frame_limit) {
      (void)shot.reply.send(err("no frame was presented (is the window visible?)"));
      continue;
    }
    waiting.push_back(std::move(shot));
  }
  link.shots = std::move(waiting);
  // A capture no shot waits for any more (they all timed out) is not waited on.
  if (link.capture && std::ranges::none_of(link.shots, [&](const PendingShot& s) { return s.capture == link.capture; }))
    link.capture = 0;
  // The next capture, when none is on its way, for every shot that has waited 3 frames.
  if (!link.capture) {
    for (PendingShot& shot : link.shots) {
      if (shot.capture || shot.frames_waited < 3) continue;
      if (!link.capture) {
        link.capture = shot.id;
        ctx.request_screenshot(link.capture);
      }
      shot.capture = link.capture;
    }
  }
  app.pending_shots = link.shots.size();
  ctx.request_repaint();
}

}  // namespace zadoziv::control
