#include "files/save.hpp"

#include "audio-io/encode.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/work.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "files/render.hpp"
#include "io/sys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace zadoziv::io {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "zadoziv_engine::io";
constexpr std::uint32_t kMaxSuffix = 9999;
constexpr std::uint32_t kKeptBackups = 10;

EngineError failed(const fs::path& path, std::string_view why) {
  return EngineError::io(fmt::format("{}: {}", display(path), why));
}

EngineError cancelled() { return EngineError::failed(kCancelled); }

std::optional<struct stat> stat_of(const fs::path& path, bool follow) {
  auto st = follow ? sys::stat(path.native()) : sys::lstat(path.native());
  if (!st) return std::nullopt;
  return *st;
}

bool has_dotdot(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
}

// The part of `path` below `folder`, compared component by component, or none.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
  if (has_dotdot(path) || has_dotdot(folder)) return std::nullopt;
  auto p = path.begin();
  for (const auto& c : folder) {
    if (c.empty() || c == ".") continue;
    while (p != path.end() && (p->empty() || *p == ".")) ++p;
    if (p == path.end() || *p != c) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty() && *p != ".") rest /= *p;
  if (rest.empty()) return std::nullopt;
  return rest;
}

// The pieces of the 32-bit float WAV file of a source's audio; encode's failures.
std::expected<FloatWavPieces, EngineError> pieces_of(const source::SourceAudio& audio) {
  auto pieces = FloatWavPieces::make(audio.channels(), audio.sample_rate());
  if (!pieces) return std::unexpected(EngineError::io(pieces.error().to_string()));
  return std::move(*pieces);
}

std::string candidate(const std::string& stem, std::uint32_t n) {
  return n == 0 ? fmt::format("{}.wav", stem) : fmt::format("{}_{:02}.wav", stem, n);
}

// The name of "Audio Files/{name}" written plainly (one separator, a name that is not
// "." or ".."), or none for any other path.
std::optional<std::string_view> audio_file_name(std::string_view text) {
  constexpr std::string_view prefix = "Audio Files/";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos) return std::nullopt;
  return text;
}

// One audio file of a save: the sources that share it, their audio, the name chosen, and
// while it is staged the temporary file that holds its bytes.
struct Placement {
  std::vector<std::size_t> sources;
  const source::SourceAudio* audio = nullptr;
  std::string stem;
  std::optional<std::string> own;  // the name of the file the session records for the source in this folder
  std::uint32_t n = 0;
  std::optional<fs::path> staged;
  bool written = false;
};

// Audio placement in two passes, so that the disk writes every file back while the next
// is encoded instead of waiting for each one in turn. Staging: a candidate name known to
// hold the audio already (holds: no file is read to find out) is reused, any other taken
// name is skipped, and for a free one the bytes go to a temporary file whose writeback
// starts at once. Committing: each staged file is synced and moved onto its name without
// replacing anything (a name taken meanwhile is judged like the others), so a name is
// never seen with partial content.
class AudioPlacer {
 public:
  explicit AudioPlacer(fs::path folder) : folder_(std::move(folder)) {}
  AudioPlacer(const AudioPlacer&) = delete;
  AudioPlacer& operator=(const AudioPlacer&) = delete;
  ~AudioPlacer() {
    for (auto& p : placements_)
      if (p.staged) (void)sys::unlink(p.staged->native());
  }

  std::vector<Placement>& placements() { return placements_; }

  // Places the file of `audio`, a new one for the source at `index`; `own` is the name of
  // the file in this folder that the session records as the source's saved audio.
  EngineStatus stage(std::size_t index, std::string stem, const source::SourceAudio& audio,
                     std::optional<std::string> own) {
    auto pieces = pieces_of(audio);
    if (!pieces) return std::unexpected(pieces.error());
    Placement p{.sources = {index}, .audio = &audio, .stem = std::move(stem), .own = std::move(own)};
    auto n = free_name(p, 0, *pieces);
    if (!n) return std::unexpected(n.error());
    p.n = n->first;
    if (n->second) {
      const auto tmp = file_access::check_write(folder_ / fmt::format(".{}.{}.wav.tmp", p.stem, placements_.size()));
      if (!tmp) return std::unexpected(EngineError::io(tmp.error()));
      auto fd = sys::create_fresh(tmp->native());
      if (!fd) return std::unexpected(failed(folder_ / candidate(p.stem, p.n), fd.error().to_string()));
      sys::Fd owned(*fd);
      p.staged = *tmp;
      Status st;
      bool stopped = false;
      // A save beside the window counts the samples written and stops when asked.
      std::uint64_t samples = audio.frames() * audio.channels().size();
      const bool whole = pieces->each(buffers_, [&](std::span<const std::uint8_t> piece) {
        if ((stopped = work::stopped())) return false;
        if (!(st = sys::write_all(owned.get(), piece))) return false;
        const std::uint64_t n = std::min<std::uint64_t>(piece.size() / 4, samples);  // the header's bytes too
        samples -= n;
        work::advance(n);
        return true;
      });
      if (stopped) {
        (void)sys::unlink(tmp->native());
        return std::unexpected(cancelled());
      }
      // Short of a failed write, only the in-memory interleaving can stop early.
      if (st && !whole) st = std::unexpected(io::Error::from_errno(ENOMEM));
      if (st) sys::start_writeback(owned.get());
      if (st) st = owned.close();
      if (!st) {
        (void)sys::unlink(tmp->native());
        return std::unexpected(failed(folder_ / candidate(p.stem, p.n), st.error().to_string()));
      }
    }
    placements_.push_back(std::move(p));
    return {};
  }

  // Removes the files this save moved onto their names (a stopped save leaves the folder
  // as it was).
  void take_back() {
    for (auto& p : placements_)
      if (std::exchange(p.written, false)) (void)sys::unlink((folder_ / candidate(p.stem, p.n)).native());
  }

  // Syncs and moves every staged file onto its name; returns the files written.
  std::expected<std::uint64_t, EngineError> commit() {
    std::uint64_t written = 0;
    for (auto& p : placements_) {
      if (!p.staged) continue;
      if (work::stopped()) return std::unexpected(cancelled());
      if (auto st = sync_file(*p.staged); !st) return std::unexpected(failed(folder_ / candidate(p.stem, p.n), st.error().to_string()));
      for (;;) {
        const fs::path shown = folder_ / candidate(p.stem, p.n);
        const auto cand = file_access::check_write(shown);
        if (!cand) return std::unexpected(EngineError::io(cand.error()));
        auto moved = sys::rename_noreplace(p.staged->native(), cand->native());
        if (moved) {
          p.staged.reset();
          p.written = true;
          ++written;
          break;
        }
        if (moved.error().code() != EEXIST) return std::unexpected(failed(shown, moved.error().to_string()));
        // Taken meanwhile: judged as any other taken name.
        auto pieces = pieces_of(*p.audio);
        if (!pieces) return std::unexpected(pieces.error());
        auto n = free_name(p, p.n + 1, *pieces);
        if (!n) return std::unexpected(n.error());
        p.n = n->first;
        if (!n->second) {
          (void)sys::unlink(p.staged->native());
          p.staged.reset();
          break;
        }
      }
    }
    return written;
  }

 private:
  // The first candidate for `p` from `from` that holds its audio (false) or is free (true).
  std::expected<std::pair<std::uint32_t, bool>, EngineError> free_name(const Placement& p, std::uint32_t from,
                                                                        const FloatWavPieces& pieces) {
    const std::string& stem = p.stem;
    for (std::uint32_t n = from; n <= kMaxSuffix; ++n) {
      const auto cand = file_access::check_write(folder_ / candidate(stem, n));
      if (!cand) return std::unexpected(EngineError::io(cand.error()));
      if (!stat_of(*cand, false)) {
        // Free, unless an earlier placement of this save is about to take it.
        if (!claimed(stem, n)) return std::pair{n, true};
        continue;
      }
      if (p.own && *p.own == candidate(stem, n)) {
        // The session's own record of the source: read as it, as an open reads it.
        if (const auto st = stat_of(*cand, true); st && S_ISREG(st->st_mode)) return std::pair{n, false};
        continue;
      }
      if (holds(*cand, *p.audio, pieces)) return std::pair{n, false};
    }
    return std::unexpected(EngineError::io(fmt::format("{}: no free file name for {}", display(folder_), stem)));
  }
  // Whether the file at `path` is known to hold exactly the audio of `audio`, from what
  // the program knows of it without reading its samples: it is the very file the audio
  // was decoded from, still as it was then (device, inode, size, modification time), the
  // decode read every byte of it and found every frame its header declares, and it is a
  // 32-bit float WAV file of the audio's channels, rate and length (its header is the one
  // a save writes, its size that of its samples), so it decodes to these samples. Any
  // other file under the name, however alike (one a stopped save left, one copied there),
  // is not taken for this audio: only reading it whole could tell, and the save writes a
  // new name instead.
  bool holds(const fs::path& path, const source::SourceAudio& audio, const FloatWavPieces& pieces) {
    if (!audio.decoded_from || !audio.decoded_checksum || audio.cut_short) return false;
    auto fd = sys::open_regular(path.native());
    if (!fd) return false;
    const auto st = sys::fstat(fd->get());
    if (!st || std::uint64_t(st->st_size) != pieces.size() || source::FileStamp::of(*st) != *audio.decoded_from)
      return false;
    const auto header = wav_float_header(audio.channel_count(), audio.sample_rate(), audio.frames());
    if (!header) return false;
    header_buffer_.resize(header->size());
    const auto got = sys::read_up_to(fd->get(), header_buffer_);
    return got && *got == header->size() && header_buffer_ == *header;
  }
  bool claimed(const std::string& stem, std::uint32_t n) const {
    return std::any_of(placements_.begin(), placements_.end(),
                       [&](const Placement& p) { return p.staged && p.stem == stem && p.n == n; });
  }
  static Status sync_file(const fs::path& path) {
    auto fd = sys::open(path.native(), O_RDONLY | O_NOFOLLOW, 0);
    if (!fd) return std::unexpected(fd.error());
    sys::Fd owned(*fd);
    if (auto st = sys::full_sync(owned.get()); !st) return st;
    return owned.close();
  }

  fs::path folder_;
  std::vector<Placement> placements_;
  // Reused for every file: the pieces' buffers and the header of a file looked at.
  FloatWavPieces::Buffers buffers_;
  std::vector<std::uint8_t> header_buffer_;
};

// Whether relative paths exist below a folder (links followed, as a metadata lookup
// says), where paths directly inside its "Audio Files" are answered from one listing of
// that folder: an unchanged save of many sources then makes a few calls instead of one
// lookup per source. The entries' types come with the listing, so only links are looked
// up one by one. The first name the listing finds is also looked up, and should that
// fail (a folder that can be listed but not searched) every path is looked up.
class PresentHere {
 public:
  explicit PresentHere(fs::path folder) : folder_(std::move(folder)) {}

  // Whether the relative path `text` exists below the folder; an absolute path or one
  // with a ".." component never does.
  bool operator()(const std::string& text) {
    const auto name = audio_file_name(text);
    if (!name || listing_failed_) return looked_up(text);
    if (!listed_) list();
    if (listing_failed_) return looked_up(text);
    if (!names_.contains(*name)) return false;
    if (!confirmed_) {
      confirmed_ = true;
      if (!looked_up(text)) listing_failed_ = true;
      return !listing_failed_;
    }
    return true;
  }

 private:
  bool looked_up(const std::string& text) const {
    const fs::path rel(text);
    return rel.is_relative() && !has_dotdot(rel) && stat_of(folder_ / rel, true).has_value();
  }
  void list() {
    listed_ = true;
    std::error_code ec;
    for (fs::directory_iterator it(folder_ / "Audio Files", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code exists_ec;
      if (it->exists(exists_ec)) names_.insert(it->path().filename().native());
    }
    if (ec) listing_failed_ = true;
  }

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  fs::path folder_;
  bool listed_ = false, listing_failed_ = false, confirmed_ = false;
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

// "Song.rirav" gives "Song" and "rirav" (as bytes, UTF-8 or not); none without a dot
// after the first character.
std::optional<std::pair<std::string, std::string>> stem_and_extension(const fs::path& file) {
  if (!file.has_filename()) return std::nullopt;
  const std::string name = file.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string stem = name.substr(0, dot), ext = name.substr(dot + 1);
  return std::pair{std::move(stem), std::move(ext)};
}

// An unsigned 32-bit decimal: optional "+", digits (leading zeros allowed), no overflow.
std::optional<std::uint32_t> backup_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Whether `name` has the form AudioPlacer gives its staged files, ".{stem}.{n}.wav.tmp"
// (a stem that is not empty, n in decimal digits).
bool is_staged_name(std::string_view name) {
  constexpr std::string_view suffix = ".wav.tmp";
  if (name.size() <= 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return false;
  name = name.substr(1, name.size() - 1 - suffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return std::all_of(name.begin() + std::ptrdiff_t(dot) + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the staged files that a save stopped part-way (a killed process) left in the
// audio folder: regular files with the staging names only, never links or other files.
void remove_staged_leftovers(const fs::path& audio) {
  const auto checked = file_access::check_write(audio);
  if (!checked) return;
  std::error_code ec;
  for (fs::directory_iterator it(*checked, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_staged_name(it->path().filename().native())) continue;
    const auto st = stat_of(it->path(), false);
    if (st && S_ISREG(st->st_mode)) (void)sys::unlink(it->path().native());
  }
}

bool is_normal_name(const fs::path& p) {
  const auto name = p.filename();
  return !name.empty() && name != "." && name != "..";
}

// Per source: whether its path is shared with a source of other decoded audio (or of
// none).
std::vector<bool> conflicting_sources(const session::Session& c) {
  std::vector<bool> conflicting(c.sources->size());
  std::unordered_map<std::string_view, std::pair<const source::SourceAudio*, bool>> identities;
  for (const auto& src : *c.sources) {
    const auto* data = c.pool.get(src.id).get();
    auto [it, fresh] = identities.try_emplace(src.path, data, false);
    if (!fresh && it->second.first != data) it->second.second = true;
  }
  for (std::size_t i = 0; i < conflicting.size(); ++i) conflicting[i] = identities.at((*c.sources)[i].path).second;
  return conflicting;
}

// The path "Audio Files/{rest}" of a saved source whose path names a regular file below
// the audio folder, or none.
std::optional<std::string> in_audio_folder(const source::Source& src, const fs::path& audio) {
  if (src.unsaved) return std::nullopt;
  const auto rest = below(fs::path(src.path), audio);
  if (!rest) return std::nullopt;
  const auto checked = file_access::check_read(fs::path(src.path));
  const auto st = checked ? stat_of(*checked, true) : std::nullopt;
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return "Audio Files/" + rest->generic_string();
}

}  // namespace

fs::path session_file(std::string_view text) {
  const fs::path path(text);
  bool writable_file = false;
  if (const auto checked = file_access::check_write(path)) {
    const auto st = stat_of(*checked, true);
    writable_file = st && S_ISREG(st->st_mode);
  }
  if (is_normal_name(path)) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) return path;
  }
  if (writable_file) return path;
  fs::path out = path;
  out += ".rirav";
  return out;
}

std::expected<WrittenSession, EngineError> write_session(const session::Session& s, std::string_view path) {
  const fs::path file = session_file(path);
  if (const auto checked = file_access::check_write(file); !checked)
    return std::unexpected(EngineError::io(checked.error()));
  const fs::path folder = file.parent_path();
  const fs::path audio = folder / "Audio Files";
  session::Session c = s;
  const bool same_folder = c.folder_path && same_path(*c.folder_path, folder);

  const std::vector<bool> conflicting = conflicting_sources(c);

  remove_staged_leftovers(audio);
  // Audio identity -> its placement.
  std::map<const source::SourceAudio*, std::size_t> placed;
  AudioPlacer placer(audio);
  PresentHere present_here(folder);
  bool audio_made = false;
  // The folders this save made: a stopped save removes them again when they are empty.
  std::vector<fs::path> made_folders;
  const auto stop = [&] {
    placer.take_back();
    // The files staged and not yet moved onto their names go before the folders they are
    // in, so that the folders this save made are empty and go too.
    for (auto& p : placer.placements())
      if (p.staged) (void)sys::unlink(std::exchange(p.staged, std::nullopt)->native());
    for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) (void)::rmdir(it->c_str());
    return std::unexpected(cancelled());
  };
  // The sources are read until one has to change, so that a save that changes none
  // copies none of them.
  for (std::size_t i = 0; i < c.sources->size(); ++i) {
    const auto& seen = (*c.sources)[i];
    const auto data = c.pool.get(seen.id);
    if (same_folder && !seen.unsaved && !conflicting[i] && present_here(seen.path)) continue;
    auto& src = c.sources.mut()[i];
    if (!same_folder && !data && c.folder_path) {
      const fs::path p(src.path);
      if (p.is_relative()) src.path = (*c.folder_path / p).native();
    }
    if (auto kept = in_audio_folder(src, audio)) {
      src.path = std::move(*kept);
      continue;
    }
    if (!data) continue;
    if (auto it = placed.find(data.get()); it != placed.end()) {
      placer.placements()[it->second].sources.push_back(i);
      continue;
    }
    if (!audio_made) {
      if (auto made = make_dir_durable(audio, &made_folders); !made) return std::unexpected(made.error());
      audio_made = true;
    }
    // A source saved here that the look above missed (a failed lookup) may keep its file.
    std::optional<std::string> own;
    if (same_folder && !src.unsaved && !conflicting[i])
      if (const auto name = audio_file_name(src.path)) own = std::string(*name);
    if (auto st = placer.stage(i, sanitize_name(src.name), *data, std::move(own)); !st) {
      if (work::stopped()) return stop();
      return std::unexpected(st.error());
    }
    placed.emplace(data.get(), placer.placements().size() - 1);
  }
  const auto written = placer.commit();
  if (!written && work::stopped()) return stop();
  if (!written) return std::unexpected(written.error());
  for (const auto& pl : placer.placements()) {
    for (std::size_t i : pl.sources) {
      auto& sources = c.sources.mut();
      sources[i].path = "Audio Files/" + candidate(pl.stem, pl.n);
      sources[i].unsaved = false;
      sources[i].format = FileFormat::Wav;
    }
  }
  if (*written > 0) sync_dir(audio);

  c.folder_path = folder;
  if (is_normal_name(file)) {
    std::string stem = file.stem().native();
    if (utf8::check(stem)) c.name = std::move(stem);
  }
  const std::string json = c.to_json();
  if (auto made = make_dir_durable(folder.empty() ? fs::path(".") : folder, &made_folders); !made)
    return std::unexpected(made.error());
  // From here on the session file is replaced: a stop asked for later no longer takes.
  if (!work::claim_end()) return stop();
  fs::path tmp = file;
  tmp.replace_extension("rirav.tmp");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  if (auto old = read_file(file); old && !std::equal(old->begin(), old->end(), bytes.begin(), bytes.end())) back_up(file);
  if (auto st = replace_file(tmp, file, bytes); !st) return std::unexpected(st.error());
  return WrittenSession{std::move(c), file, *written};
}

std::uint64_t audio_to_write(const session::Session& c, std::string_view path) {
  const fs::path file = session_file(path);
  const fs::path folder = file.parent_path();
  const fs::path audio = folder / "Audio Files";
  const bool same_folder = c.folder_path && same_path(*c.folder_path, folder);
  const std::vector<bool> conflicting = conflicting_sources(c);
  PresentHere present_here(folder);
  std::unordered_set<const source::SourceAudio*> counted;
  std::uint64_t samples = 0;
  for (std::size_t i = 0; i < c.sources->size(); ++i) {
    const auto& src = (*c.sources)[i];
    const auto data = c.pool.get(src.id);
    if (!data || counted.contains(data.get())) continue;
    if (same_folder && !src.unsaved && !conflicting[i] && present_here(src.path)) continue;
    if (in_audio_folder(src, audio)) continue;
    counted.insert(data.get());
    samples += data->frames() * data->channels().size();
  }
  return samples;
}

std::expected<std::uint64_t, EngineError> save_session(Engine& engine, std::string_view path) {
  auto r = write_session(engine.session(), path);
  if (!r) return std::unexpected(r.error());
  engine.session_mut() = std::move(r->session);
  engine.mark_saved(r->file.native());
  return r->written;
}

void back_up(const fs::path& file) {
  const auto parts = stem_and_extension(file);
  if (!parts) return;
  const fs::path backups = file.parent_path() / "Backups";
  auto warn = [&](std::string_view why) { log::warn(kLog, "no backup of {}: {}", display(file), why); };
  const auto checked = file_access::check_write(backups);
  if (!checked) return warn(checked.error());
  const std::string prefix = parts->first + " backup ", suffix = "." + parts->second;

  std::vector<std::uint32_t> numbers;
  std::error_code ec;
  for (fs::directory_iterator it(*checked, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    if (auto n = backup_number(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
      numbers.push_back(*n);
  }
  const std::uint32_t top = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
  const std::uint32_t next = numbers.empty() ? 1 : top == std::numeric_limits<std::uint32_t>::max() ? top : top + 1;

  if (auto made = make_dir_durable(*checked); !made) return warn(made.error().message());
  auto content = read_file(file);
  if (!content) return warn(content.error().message());
  const auto st = stat_of(file, true);
  const mode_t mode = st ? (st->st_mode & 07777) : 0666;
  // The copy is written under a name no backup has and takes its number only when whole:
  // a write that fails (a full disk) or is cut short leaves no numbered backup to be
  // counted among the kept ones. The name is the same each time, so a copy left by a
  // process that died goes with the next backup.
  const fs::path copy = *checked / fmt::format("{}{}{}", prefix, next, suffix);
  const fs::path partial = *checked / fmt::format(".{}new{}.tmp", prefix, suffix);
  (void)sys::unlink(partial.native());
  auto fd = sys::open(partial.native(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
  if (!fd) return warn(failed(partial, fd.error().to_string()).message());
  sys::Fd owned(*fd);
  auto wrote = sys::write_all(owned.get(), *content);
  if (wrote) wrote = owned.close();
  if (wrote) wrote = sys::rename(partial.native(), copy.native());
  if (!wrote) {
    (void)sys::unlink(partial.native());
    return warn(failed(copy, wrote.error().to_string()).message());
  }

  // The 10 newest stay, next - 9 to next. The sum is taken on 64 bits: saturating it
  // would make the copy just written at the largest number remove itself.
  for (std::uint32_t m : numbers) {
    if (std::uint64_t(m) + kKeptBackups <= next) (void)sys::unlink((*checked / fmt::format("{}{}{}", prefix, m, suffix)).native());
  }
}

}  // namespace zadoziv::io
