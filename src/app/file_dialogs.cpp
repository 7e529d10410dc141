// The file dialogs on the desktop portal's file chooser (OpenFile, SaveFile) over the
// session bus through libdbus: the request is sent, then the connection is read until
// the portal's Response signal on the request's object arrives. The portal's name
// leaving the bus, or the connection closing, ends the wait without an answer. When no
// file chooser answers, the log says so (a warning) and the caller hears why.

#include "app/file_dialogs.hpp"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>

#include "base/log.hpp"
#include "base/uri.hpp"
#include "base/utf8.hpp"

namespace zadoziv::file_dialogs {

namespace {

constexpr std::string_view kLog = "zadoziv::file_dialogs";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

Filter filter(std::string name, std::initializer_list<const char*> extensions) {
  Filter f{std::move(name), {}};
  for (const char* e : extensions) f.extensions.emplace_back(e);
  return f;
}

// --- Building the request ------------------------------------------------------------

// A glob that matches the extension in any ASCII case: "*.[wW][aA][vV]".
std::string glob(std::string_view extension) {
  std::string g = "*.";
  for (char c : extension) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      g += c;
      continue;
    }
    const char lower = static_cast<char>(c | 0x20);
    g += '[';
    g += lower;
    g += static_cast<char>(lower - 0x20);
    g += ']';
  }
  return g;
}

void append_string(DBusMessageIter* it, const std::string& s) {
  const char* p = s.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// Opens a dictionary entry `key` holding a variant of `signature`; `fill` writes its value.
template <class F>
void entry(DBusMessageIter* dict, const char* key, const char* signature, F&& fill) {
  DBusMessageIter e, v;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, signature, &v);
  fill(&v);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

// One filter as (sa(us)): its name and its globs (kind 0).
void append_filter(DBusMessageIter* it, const Filter& f) {
  DBusMessageIter st, arr;
  dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &st);
  append_string(&st, f.name);
  dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "(us)", &arr);
  for (const std::string& e : f.extensions) {
    DBusMessageIter g;
    dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &g);
    const dbus_uint32_t kind = 0;
    dbus_message_iter_append_basic(&g, DBUS_TYPE_UINT32, &kind);
    append_string(&g, glob(e));
    dbus_message_iter_close_container(&arr, &g);
  }
  dbus_message_iter_close_container(&st, &arr);
  dbus_message_iter_close_container(it, &st);
}

DBusMessage* build_call(const Request& r, const std::string& token) {
  DBusMessage* m = dbus_message_new_method_call(kPortal, kPortalPath, kChooser,
                                                r.kind == Request::Kind::Save ? "SaveFile" : "OpenFile");
  if (!m) return nullptr;
  DBusMessageIter it, dict;
  dbus_message_iter_init_append(m, &it);
  append_string(&it, "");  // no parent window handle
  append_string(&it, "");  // the system's default title
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  entry(&dict, "handle_token", "s", [&](DBusMessageIter* v) { append_string(v, token); });
  const auto boolean = [&](const char* key) {
    entry(&dict, key, "b", [](DBusMessageIter* v) {
      const dbus_bool_t yes = TRUE;
      dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &yes);
    });
  };
  boolean("modal");
  if (r.kind == Request::Kind::Folder) boolean("directory");
  if (r.filter) {
    entry(&dict, "filters", "a(sa(us))", [&](DBusMessageIter* v) {
      DBusMessageIter arr;
      dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "(sa(us))", &arr);
      append_filter(&arr, *r.filter);
      dbus_message_iter_close_container(v, &arr);
    });
    entry(&dict, "current_filter", "(sa(us))", [&](DBusMessageIter* v) { append_filter(v, *r.filter); });
  }
  if (r.folder) {
    // A byte string with its terminating zero, as the portal takes paths.
    entry(&dict, "current_folder", "ay", [&](DBusMessageIter* v) {
      DBusMessageIter arr;
      dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "y", &arr);
      const char* p = r.folder->c_str();
      dbus_message_iter_append_fixed_array(&arr, DBUS_TYPE_BYTE, &p, static_cast<int>(r.folder->size() + 1));
      dbus_message_iter_close_container(v, &arr);
    });
  }
  if (r.name) entry(&dict, "current_name", "s", [&](DBusMessageIter* v) { append_string(v, *r.name); });
  dbus_message_iter_close_container(&it, &dict);
  return m;
}

// --- The answer ------------------------------------------------------------------------

// The first URI of a Response's results, when the response is 0 (chosen).
std::optional<std::string> chosen(DBusMessage* signal) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(signal, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t response = 1;
  dbus_message_iter_get_basic(&it, &response);
  if (response != 0 || !dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  DBusMessageIter dict;
  for (dbus_message_iter_recurse(&it, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter e, v, uris;
    dbus_message_iter_recurse(&dict, &e);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&e, &key);
    if (std::string_view(key) != "uris" || !dbus_message_iter_next(&e)) continue;
    dbus_message_iter_recurse(&e, &v);
    if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY) return std::nullopt;
    dbus_message_iter_recurse(&v, &uris);
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return std::nullopt;
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&uris, &uri);
    // The path's own bytes: "%E9" in the URI is the byte 0xE9 of a Latin-1 name.
    auto path = uri::file_path(uri);
    if (path) return std::move(*path);
    log::warn(kLog, "the file chooser's answer is not used: {}", utf8::Lossy{path.error()});
    return std::nullopt;
  }
  return std::nullopt;
}

struct ConnectionCloser {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// The session bus, looked up afresh for every dialog (the bus library keeps the first
// address it saw for the whole process): the environment's address, else the
// per-user bus socket.
std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::filesystem::path socket = std::filesystem::path(run) / "bus";
    std::error_code ec;
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

void add_match(DBusConnection* c, const std::string& rule) { dbus_bus_add_match(c, rule.c_str(), nullptr); }

// No file chooser answered: the log and the caller hear why; the dialog gives nothing.
std::nullopt_t unanswered(const Unanswered& tell, std::string_view why) {
  log::warn(kLog, "no file chooser answered ({}): a path can be typed instead", why);
  if (tell) tell(why);
  return std::nullopt;
}

}  // namespace

Filter open_filter(std::string_view command) {
  if (command == "session.open") return filter("Dazuvoda Ridoz Session", {"rirav"});
  if (command == "file.import_midi") return filter("MIDI", {"mid", "midi", "smf"});
  return filter("Audio", {"wav", "wave", "bwf", "aif", "aiff", "aifc", "flac", "mp3", "ogg", "oga", "m4a", "m4b", "aac",
                          "mp4", "caf", "mkv", "webm"});
}

Filter save_filter(std::string_view command) {
  if (command == "file.bounce_mix") return filter("Audio", {"wav", "aif", "aiff", "flac"});
  return filter("Dazuvoda Ridoz Session", {"rirav"});
}

SaveSetup save_setup(std::string_view suggested) {
  namespace fs = std::filesystem;
  SaveSetup s;
  // Trailing separators are ignored when the last component is taken.
  std::string_view trimmed = suggested;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const fs::path path{std::string(trimmed)};
  std::error_code ec;
  if (path.has_parent_path() && path.parent_path() != path && fs::is_directory(path.parent_path(), ec))
    s.folder = path.parent_path().string();
  const std::string last = path.filename().string();
  if (!last.empty() && last != "." && last != ".." && last != "/") s.name = utf8::lossy(last);
  return s;
}

std::optional<std::string> ask(const Request& request, const Unanswered& tell) {
  const std::optional<std::string> address = session_bus_address();
  if (!address) return unanswered(tell, "no session bus");
  DBusError error;
  dbus_error_init(&error);
  std::unique_ptr<DBusConnection, ConnectionCloser> conn(dbus_connection_open_private(address->c_str(), &error));
  if (!conn || !dbus_bus_register(conn.get(), &error)) {
    const std::string why = fmt::format("no session bus: {}", error.message ? error.message : "");
    dbus_error_free(&error);
    return unanswered(tell, why);
  }
  // A bus that goes away must not end the program.
  dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
  static std::atomic<unsigned> counter{0};
  const std::string token = fmt::format("zadoziv{}_{}", ::getpid(), counter++);
  // The request object the portal will make, known before the call, so that its answer
  // cannot arrive before the match is in place.
  std::string sender = dbus_bus_get_unique_name(conn.get());
  if (sender.starts_with(':')) sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string handle = fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
  const auto response_rule = [](const std::string& path) {
    return fmt::format("type='signal',interface='org.freedesktop.portal.Request',member='Response',path='{}'", path);
  };
  add_match(conn.get(), response_rule(handle));
  add_match(conn.get(), fmt::format("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='{}'",
                                    kPortal));
  Message call(build_call(request, token));
  if (!call) return std::nullopt;
  Message reply(dbus_connection_send_with_reply_and_block(conn.get(), call.get(), DBUS_TIMEOUT_USE_DEFAULT, &error));
  if (!reply) {
    const std::string why = fmt::format("no desktop portal: {}", error.message ? error.message : "");
    dbus_error_free(&error);
    return unanswered(tell, why);
  }
  const char* returned = nullptr;
  if (!dbus_message_get_args(reply.get(), &error, DBUS_TYPE_OBJECT_PATH, &returned, DBUS_TYPE_INVALID)) {
    dbus_error_free(&error);
    return std::nullopt;
  }
  if (handle != returned) {  // an older portal names its own request object
    handle = returned;
    add_match(conn.get(), response_rule(handle));
  }
  // Messages that came in with the reply are queued already: look at the queue before
  // waiting for more.
  do {
    while (Message m{dbus_connection_pop_message(conn.get())}) {
      if (dbus_message_is_signal(m.get(), "org.freedesktop.portal.Request", "Response") &&
          handle == dbus_message_get_path(m.get()))
        return chosen(m.get());
      if (dbus_message_is_signal(m.get(), DBUS_INTERFACE_LOCAL, "Disconnected"))
        return unanswered(tell, "the session bus went away");
      if (dbus_message_is_signal(m.get(), DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (dbus_message_get_args(m.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                  DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
            std::string_view(name) == kPortal && *new_owner == '\0')
          return unanswered(tell, "the portal left without answering");
      }
    }
  } while (dbus_connection_read_write(conn.get(), -1));
  return unanswered(tell, "the session bus went away");
}

Services services(Unanswered tell, std::function<void()> answered) {
  // Asks, and tells `tell` or `answered` which way it went.
  const auto asking = [tell, answered](const Request& r) {
    bool unanswered = false;
    auto chosen = ask(r, [&](std::string_view why) {
      unanswered = true;
      if (tell) tell(why);
    });
    if (!unanswered && answered) answered();
    return chosen;
  };
  Services s;
  s.open = [asking](std::string_view command, const std::vector<std::string>&) {
    return asking({.kind = Request::Kind::Open, .filter = open_filter(command)});
  };
  s.save = [asking](std::string_view command, std::string_view suggested) {
    SaveSetup setup = save_setup(suggested);
    return asking({.kind = Request::Kind::Save,
                   .filter = save_filter(command),
                   .folder = std::move(setup.folder),
                   .name = std::move(setup.name)});
  };
  s.folder = [asking](std::string_view folder) {
    Request r{.kind = Request::Kind::Folder};
    if (!folder.empty()) r.folder = std::string(folder);
    return asking(r);
  };
  return s;
}

}  // namespace zadoziv::file_dialogs
