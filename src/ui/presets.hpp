#pragma once
// Names of the plug-in preset folders: one folder per plug-in under the presets folder,
// named after the plug-in's identifier made safe as a file name.

#include <string>
#include <string_view>

namespace zadoziv::ui {

// The identifier with every character but ASCII letters, digits, "-" and "." turned into
// one "_" ("vst3:com.x/y" is "vst3_com.x_y"; bytes that are not UTF-8 count as one
// character each).
std::string preset_folder_name(std::string_view plugin_id);

}  // namespace zadoziv::ui
