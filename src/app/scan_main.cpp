// zadoziv-scan: describes one plug-in bundle for the application's plug-in scan.
//
//   zadoziv-scan clap <bundle path>
//   zadoziv-scan vst3 <bundle path>
//
// Loads the bundle in this process (running the plug-in's entry) and writes its
// descriptors (CLAP) or classes (VST 3) as one JSON text to standard output, so that a plug-in that crashes or
// hangs while it is loaded takes down this process instead of the application. The
// plug-in's own output to standard output is sent to /dev/null, so it cannot corrupt
// the report. Exit status 0 after writing a report (also for a bundle that does not
// load: the report carries the loader's message), 2 for wrong arguments.

#include "clap-host/scan.hpp"
#include "vst3-host/scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view format = argc == 3 ? std::string_view(argv[1]) : std::string_view();
  if (format != "clap" && format != "vst3") {
    const std::string_view usage = "usage: zadoziv-scan clap|vst3 <bundle path>\n";
    write_all(2, usage);
    return 2;
  }
  // Keep our own copy of standard output for the report; the plug-in gets /dev/null.
  const int report_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (report_fd < 0 || null_fd < 0 || ::dup2(null_fd, 1) < 0) return 3;
  const std::string report = format == "clap"
                                 ? zadoziv::clap_host::scan::write_report(zadoziv::clap_host::scan::describe_bundle(argv[2]))
                                 : zadoziv::vst3_host::scan::write_report(zadoziv::vst3_host::scan::describe_bundle(argv[2]));
  if (!write_all(report_fd, report)) return 4;
  ::close(report_fd);
  // Leave without running the bundle's deinit, module exit or static destructors: the report is out.
  ::_exit(0);
}
