#pragma once
// The registry of one plug-in host: the descriptors of its last scan, the identifiers
// whose creation failed and the information record of every identifier instantiated so
// far, behind one mutex; and the operations the rest of the system calls (scan, rescan,
// the cached list, information, instantiation, create).
//
// A host supplies a traits type:
//
//   struct Traits {
//     using Descriptor = ...;              // has a `std::string id`
//     using Error = ...;                   // HostError<...>
//     using Raw = ...;                     // the host's owned raw instance
//     static bool parse_ok(std::string_view id);
//     static std::vector<Descriptor> scan_all();              // run with the lock held
//     static std::expected<Raw, Error> create_raw(const Descriptor&);  // run without it
//     static dsp::PluginInfo build_info(const Descriptor&, Raw&);
//   };
//
// Scans run on the caller's thread with the lock held; creation runs without it and the
// lock is taken again to record the outcome. Information records are made once per
// identifier and never freed, so references to them stay valid for the process life.

#include "dsp/info.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::hosting {

template <class Traits>
class Registry {
 public:
  using Descriptor = typename Traits::Descriptor;
  using Error = typename Traits::Error;
  using Raw = typename Traits::Raw;
  struct Created {
    Raw instance;
    const dsp::PluginInfo* info = nullptr;
  };

  // The descriptor list, scanning first when there is none.
  std::vector<Descriptor> scan() {
    std::lock_guard lock(mutex_);
    return ensure_scanned();
  }
  // Forgets the list and the failed identifiers (not the information records) and scans.
  std::vector<Descriptor> rescan() {
    std::lock_guard lock(mutex_);
    descriptors_.reset();
    failed_.clear();
    return ensure_scanned();
  }
  // The list of the last scan, or none before the first; never scans.
  std::optional<std::vector<Descriptor>> cached() {
    std::lock_guard lock(mutex_);
    return descriptors_;
  }

  // The information record of an identifier, instantiating it once when needed;
  // none for another form, a failed identifier or a failing instantiation. Logs nothing.
  const dsp::PluginInfo* plugin_info(std::string_view id) {
    if (!Traits::parse_ok(id)) return nullptr;
    {
      std::lock_guard lock(mutex_);
      if (auto it = info_.find(id); it != info_.end()) return it->second.get();
      if (failed_.contains(id)) return nullptr;
    }
    auto created = instantiate_raw(id);
    return created ? created->info : nullptr;  // the instance is released here
  }

  std::expected<Created, Error> instantiate_raw(std::string_view id) {
    if (!Traits::parse_ok(id)) return std::unexpected(Error::not_found(std::string(id)));
    std::optional<Descriptor> desc;
    {
      std::lock_guard lock(mutex_);
      if (failed_.contains(id)) return std::unexpected(Error::create(std::string(id), "failed before"));
      for (const Descriptor& d : ensure_scanned())
        if (d.id == id) {
          desc = d;
          break;
        }
      if (!desc) return std::unexpected(Error::not_found(std::string(id)));
    }
    auto raw = Traits::create_raw(*desc);
    std::lock_guard lock(mutex_);
    if (!raw) {
      failed_.emplace(id);
      return std::unexpected(std::move(raw).error());
    }
    auto it = info_.find(id);
    if (it == info_.end())
      it = info_.emplace(std::string(id), std::make_unique<const dsp::PluginInfo>(Traits::build_info(*desc, *raw)))
               .first;
    return Created{std::move(*raw), it->second.get()};
  }

 private:
  const std::vector<Descriptor>& ensure_scanned() {
    if (!descriptors_) descriptors_ = Traits::scan_all();
    return *descriptors_;
  }

  std::mutex mutex_;
  std::optional<std::vector<Descriptor>> descriptors_;
  std::set<std::string, std::less<>> failed_;
  std::map<std::string, std::unique_ptr<const dsp::PluginInfo>, std::less<>> info_;
};

// The registry of a host, made on first use and kept for the process life.
template <class Traits>
Registry<Traits>& registry_of() {
  static Registry<Traits>* const r = new Registry<Traits>();
  return *r;
}

}  // namespace zadoziv::hosting
