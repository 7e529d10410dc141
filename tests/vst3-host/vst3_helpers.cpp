/*
 * Puts copies of the built test modules into scratch folders, points the plug-in search at them
 * and reads back what a loaded copy recorded. The order matters: make_tree sets the environment
 * while the fixture is constructed, SetUp then rescans, and make can find the classes only after
 * that. probe_of works only once the host has loaded the copy. Failures there throw, while make
 * reports a test failure and returns null.
 */
#include "vst3_helpers.hpp"

#include "support/support.hpp"
#include "vst3-host/scan.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace zadoziv::testing::vst3 {

std::string id_of(Kind k) { return "vst3:" + vst3_host::class_id_text(cid_of(k)); }

vst3_host::ClassId cid_of(Kind k) {
  // The kind fills the low byte of the first word, so Synth, which is 7, gives 0x5A543307.
  // Reordering Kind changes the identifiers.
  return vst3_host::abi::make_uid(0x5A543300 | k, 0x11112222, 0x33334444, 0x55556666).bytes;
}

fs::path bundle_path(std::string_view variant) { return fs::path(ZV_MODULE_DIR) / (std::string(variant) + ".vst3"); }

fs::path install(const fs::path& dir, std::string_view name, std::string_view variant) {
  const fs::path to = dir / (std::string(name) + ".vst3");
  const fs::path arch = to / "Contents" / "x86_64-linux";
  fs::create_directories(arch);
  fs::copy_file(bundle_path(variant) / "Contents" / "x86_64-linux" / (std::string(variant) + ".so"),
                arch / (std::string(name) + ".so"), fs::copy_options::overwrite_existing);
  return to;
}

zt3::Probe& probe_of(const fs::path& bundle) {
  const auto library = vst3_host::scan::bundle_binary_for(bundle);
  if (!library) throw std::runtime_error("no library in " + bundle.string());
  // NOLOAD finds the module only if it is already in the process, so the probe belongs to the copy
  // the host uses and is never a newly loaded one.
  void* h = ::dlopen(library->c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) throw std::runtime_error("module not loaded: " + library->string());
  auto fn = reinterpret_cast<zt3::Probe* (*)()>(::dlsym(h, "zt_probe"));
  ::dlclose(h);  // drops the extra reference NOLOAD took
  if (!fn) throw std::runtime_error("no probe in " + library->string());
  return *fn();
}

std::vector<std::string> calls(const zt3::Probe& p, int from) {
  std::vector<std::string> out;
  // The counter may run past the record array, so the end is capped at its size; a start at or
  // beyond the end gives an empty list.
  for (int i = from; i < std::min(p.record_count.load(), zt3::kMaxRecords); ++i) out.emplace_back(p.records[i].what);
  return out;
}

Tree make_tree(const std::string& name) {
  // A new folder each time: the loaded table knows modules by path for the process life.
  static int made = 0;
  Tree t;
  t.root = testing::scratch_dir(name + "-" + std::to_string(++made));
  t.plugins = t.root / "plugins";
  fs::create_directories(t.root / "home");
  t.main = install(t.plugins, "zv");
  tc::set_env("HOME", (t.root / "home").c_str());
  tc::set_env("VST3_PATH", t.plugins.c_str());
  return t;
}

std::unique_ptr<vst3_host::Vst3Plugin> PluginTest::make(Kind k) {
  auto p = vst3_host::registry::instantiate_plugin(id_of(k));
  if (!p) {
    ADD_FAILURE() << p.error().to_string();
    return nullptr;
  }
  // Ownership passes from the registry's pointer to the returned one. The cast is unchecked and
  // relies on id_of giving only "vst3:" identifiers.
  return std::unique_ptr<vst3_host::Vst3Plugin>(static_cast<vst3_host::Vst3Plugin*>(p->release()));
}

}  // namespace zadoziv::testing::vst3
