/*
 * Holds the list of menu items as text and measures how many of them a command table covers.
 * catalog cuts the text into paths such as "Edit > Cut", and implemented_by looks for a command
 * behind one path, first through three alias lists and then by comparing label and menu with the
 * table's rows. parity_with runs that lookup over the whole list and reports totals, a percentage,
 * figures for each top menu and the paths without a command. The text and both built-in alias
 * lists have static storage, so the views and spans handed out stay valid for the life of the
 * program.
 */
#include "commands/catalog.hpp"

#include "model/channel_format.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace zadoziv::catalog {

namespace {

// The spaces belong to the separator, and split, the menu grouping in parity_with and the paths in
// the text all rely on this exact spelling. An item typed as "Edit >Cut" would stay one segment
// and count as a menu of its own.
constexpr std::string_view kSeparator = " > ";

// The catalogue, in menu order. "Edit > Space Clips…" ends in the ellipsis character; every
// other item that opens a dialog ends in three full stops.
constexpr std::string_view kText = R"(File > New...
File > Open > Session...
File > Open > Project...
File > Open > Sketch...
File > Dashboard...
File > Close Session
File > Save Session
File > Save Session As...
File > Save Session Copy In...
File > Save As Template...
File > Revert Session to Saved...
File > Start Collaboration...
File > Send To... > Zezozazu
File > Bounce Mix...
File > Import > Session Data...
File > Import > Audio...
File > Import > MIDI...
File > Import > Video...
File > Import > Clip Groups...
File > Import > VEDOD Channel Names as Track Names
File > Export > Selected Tracks as New AAF/OMF...
File > Export > Selected Tracks as New Session...
File > Export > Selected Tracks as New Dizov Avarozid Compatible Session...
File > Export > MIDI...
File > Export > Zezozazu...
File > Export > Session Info as Text...
File > Get Info...
File > Score Setup...
File > Print Score...
File > Sign In
Edit > Can't Undo
Edit > Can't Redo
Edit > Restore Last Selection
Edit > Cut
Edit > Copy
Edit > Paste
Edit > Clear
Edit > Cut Special > Clip Gain
Edit > Cut Special > Clip Effects
Edit > Cut Special > All Automation
Edit > Cut Special > Pan Automation
Edit > Cut Special > Plugin Automation
Edit > Copy Special > Clip Gain
Edit > Copy Special > Clip Effects
Edit > Copy Special > All Automation
Edit > Copy Special > Pan Automation
Edit > Copy Special > Plugin Automation
Edit > Copy Special > Audio as MIDI
Edit > Paste Special > Merge MIDI
Edit > Paste Special > Merge Markers
Edit > Paste Special > Repeat to Fill Selection
Edit > Paste Special > To Current Automation Type
Edit > Clear Special > Clip Gain
Edit > Clear Special > Clip Effects
Edit > Clear Special > All Automation
Edit > Clear Special > Pan Automation
Edit > Clear Special > Plugin Automation
Edit > Select All
Edit > Selection > Change Timeline to Match Edit
Edit > Selection > Change Edit to Match Timeline
Edit > Selection > Play Edit
Edit > Selection > Play Timeline
Edit > Selection > Move Edit Left
Edit > Selection > Move Edit Right
Edit > Selection > Halve Edit
Edit > Selection > Double Edit
Edit > Selection > Duplicate and Extend Edit
Edit > Selection > Extend Edit Up
Edit > Selection > Extend Edit Down
Edit > Selection > Extend Edit Up to Members
Edit > Selection > Extend Edit Down to Members
Edit > Selection > Remove Edit from Top
Edit > Selection > Remove Edit from Bottom
Edit > Selection > Move Edit Selection To Marker Lane Above
Edit > Selection > Move Edit Selection To Marker Lane Below
Edit > Selection > Extend Edit Selection To Marker Lane Above
Edit > Selection > Extend Edit Selection To Marker Lane Below
Edit > Duplicate
Edit > Repeat...
Edit > Shift...
Edit > Space Clips…
Edit > Insert Silence
Edit > Snap to > Next
Edit > Snap to > Previous
Edit > Trim > To Selection
Edit > Trim > Start to Insertion
Edit > Trim > End to Insertion
Edit > Trim > Start to Fill Selection
Edit > Trim > End to Fill Selection
Edit > Trim > To Fill Selection
Edit > Trim > To File Start
Edit > Trim > To File End
Edit > Trim > To File Boundaries
Edit > Separate > At Selection
Edit > Separate > On Grid
Edit > Separate > At Transients
Edit > Heal Separation
Edit > Consolidate
Edit > Mute
Edit > Copy Selection to... > Target Playlist
Edit > Copy Selection to... > New Playlist
Edit > Copy Selection to... > Duplicate of Main Playlist
Edit > Move Selection to... > Target Playlist
Edit > Move Selection to... > New Playlist
Edit > Move Selection to... > Duplicate of Main Playlist
Edit > Strip Silence
Edit > TCE Edit to Timeline Selection
Edit > Automation > Copy to Send...
Edit > Automation > Thin
Edit > Automation > Thin All
Edit > Automation > Convert Volume Automation to Clip Gain
Edit > Automation > Convert Clip Gain to Volume Automation
Edit > Automation > Coalesce Volume Automation to Clip Gain
Edit > Automation > Coalesce Clip Gain to Volume Automation
Edit > Automation > Write to Current
Edit > Automation > Write to All Enabled
Edit > Automation > Trim to Current
Edit > Automation > Trim to All Enabled
Edit > Automation > Glide to Current
Edit > Automation > Glide to All Enabled
Edit > Automation > Glide Pan Only
Edit > Automation > Duplicate Dolby Atmos Plugin Automation to Pan Automation
Edit > Automation > Duplicate Pan Automation to Dolby Atmos Plugin Automation
Edit > Automation > Coalesce Pan Guide Automation
Edit > Fades > Create...
Edit > Fades > Delete
Edit > Fades > Fade to Start
Edit > Fades > Fade to End
View > Mix Window Views > Mic Preamps
View > Mix Window Views > Instruments
View > Mix Window Views > VIZO
View > Mix Window Views > Inserts A-E
View > Mix Window Views > Inserts F-J
View > Mix Window Views > Sends A-E
View > Mix Window Views > Sends F-J
View > Mix Window Views > EQ Curve
View > Mix Window Views > I/O
View > Mix Window Views > Object
View > Mix Window Views > Meters and Faders
View > Mix Window Views > Delay Compensation
View > Mix Window Views > Track Color
View > Mix Window Views > Comments
View > Mix Window Views > All
View > Mix Window Views > Minimal
View > Narrow Mix
View > Edit Window Views > Comments
View > Edit Window Views > Mic Preamps
View > Edit Window Views > Instruments
View > Edit Window Views > Inserts A-E
View > Edit Window Views > Inserts F-J
View > Edit Window Views > Sends A-E
View > Edit Window Views > Sends F-J
View > Edit Window Views > I/O
View > Edit Window Views > Object
View > Edit Window Views > Real-Time Properties
View > Edit Window Views > Track Color
View > Edit Window Views > Marker Controls
View > Edit Window Views > All
View > Edit Window Views > Minimal
View > Edit Window Views > Pinned Tracks
View > Rulers > Bars|Beats
View > Rulers > Min:Secs
View > Rulers > Timecode
View > Rulers > Timecode 2
View > Rulers > Feet+Frames
View > Rulers > Samples
View > Rulers > Tempo > Tempo Editor
View > Rulers > Meter
View > Rulers > Key Signature > Key Signature Staff
View > Rulers > Chord Symbols
View > Rulers > Markers
View > Rulers > Markers 2
View > Rulers > Markers 3
View > Rulers > Markers 4
View > Rulers > Markers 5
View > Rulers > All Marker Rulers
View > Rulers > All
View > Rulers > Minimal
View > Marker Displays > Track Lane
View > Marker Displays > Ruler Lines
View > Marker Displays > Folder Lines
View > Marker Displays > Ruler Lane Color
View > Marker Displays > Track Lane Color
View > Other Displays > Universe
View > Other Displays > Track List
View > Other Displays > Clip List
View > Other Displays > MIDI Input Display
View > Other Displays > Lower Dock > MIDI Editor > Clip Effects
View > Clip > Sync Point
View > Clip > Processing State
View > Clip > Name
View > Clip > Channel Name
View > Clip > Scene And Take
View > Clip > Rating
View > Clip > Overlap Shadows
View > Clip > Transparency
View > Clip > Overwrite Indicator
View > Clip > Copy/Move Indicators
View > Clip > Clip Gain Line
View > Clip > Clip Gain Info
View > Clip > Clip Effects Status
View > Clip > ARA Note Overlay
View > Clip > Current Time
View > Clip > Original Time Stamp
View > Clip > User Time Stamp
View > Clip > No Time
View > Clip > Display on All Channels
View > Waveforms > Peak
View > Waveforms > Power
View > Waveforms > Rectified
View > Waveforms > Outlines
View > Waveforms > Overlapped Crossfades
View > Automation > Trim Playlist
View > Automation > Composite Playlist
View > Expanded Sends > All
View > Expanded Sends > None
View > Expanded Sends > Send A
View > Expanded Sends > Send B
View > Expanded Sends > Send C
View > Expanded Sends > Send D
View > Expanded Sends > Send E
View > Expanded Sends > Send F
View > Expanded Sends > Send G
View > Expanded Sends > Send H
View > Expanded Sends > Send I
View > Expanded Sends > Send J
View > Track Number
View > Track Transcription Lane
View > Dropped Video Frame Indicator
View > Transport > Counters
View > Transport > MIDI Controls
View > Transport > Synchronization
View > Transport > Ableton Link
View > Transport > Output Meters
View > Transport > Expanded
View > Main Counter > Bars|Beats
View > Main Counter > Min:Secs
View > Main Counter > Timecode
View > Main Counter > Feet+Frames
View > Main Counter > Samples
Track > New...
Track > Group...
Track > Duplicate...
Track > Split into Mono
Track > Make Inactive
Track > Move to New Folder...
Track > Convert Aux to Routing Folder
Track > Change Track Width > Mono
Track > Change Track Width > Stereo
Track > Change Track Width > LCR
Track > Change Track Width > Quad
Track > Change Track Width > LCRS
Track > Change Track Width > 5.0
Track > Change Track Width > 5.1
Track > Change Track Width > 6.0
Track > Change Track Width > 6.1
Track > Change Track Width > 7.0 SDDS
Track > Change Track Width > 7.1 SDDS
Track > Change Track Width > 7.0
Track > Change Track Width > 7.1
Track > Change Track Width > 7.0.2
Track > Change Track Width > 7.1.2
Track > Change Track Width > 1st Order Ambisonics
Track > Change Track Width > 2nd Order Ambisonics
Track > Change Track Width > 3rd Order Ambisonics
Track > Change Track Width > 4th Order Ambisonics
Track > Change Track Width > 5th Order Ambisonics
Track > Change Track Width > 6th Order Ambisonics
Track > Change Track Width > 7th Order Ambisonics
Track > Change Track Width > 5.0.2
Track > Change Track Width > 5.1.2
Track > Change Track Width > 5.0.4
Track > Change Track Width > 5.1.4
Track > Change Track Width > 7.0.4
Track > Change Track Width > 7.1.4
Track > Change Track Width > 7.0.6
Track > Change Track Width > 7.1.6
Track > Change Track Width > 9.0.4
Track > Change Track Width > 9.1.4
Track > Change Track Width > 9.0.6
Track > Change Track Width > 9.1.6
Track > Change Track Width > Show / Hide...
Track > Delete
Track > Freeze
Track > Commit...
Track > Bounce...
Track > Extract MIDI to New Track
Track > ARA Plugins > Melodyne
Track > Save Track Preset...
Track > Bypass Inserts > All
Track > Bypass Inserts > Inserts A-E
Track > Bypass Inserts > Inserts F-J
Track > Bypass Inserts > EQ
Track > Bypass Inserts > Dynamics
Track > Bypass Inserts > Reverb
Track > Bypass Inserts > Delay
Track > Bypass Inserts > Modulation
Track > Mute Sends > All
Track > Mute Sends > Sends A-E
Track > Mute Sends > Sends F-J
Track > Write MIDI Real-Time Properties
Track > Set Record Tracks to Input Only
Track > Scroll to Track...
Track > Clear All Clip Indicators
Track > Coalesce VCA Controller Automation
Track > Coalesce Trim Automation
Track > Clear Trim Automation
Track > Designate as Target Playlist
Track > Show Target Playlist
Track > Toggle Recent Playlist
Track > Create Click Track
Clip > Edit Lock/Unlock
Clip > Time Lock/Unlock
Clip > Send to Back
Clip > Bring to Front
Clip > Rating > none
Clip > Rating > 1
Clip > Rating > 2
Clip > Rating > 3
Clip > Rating > 4
Clip > Rating > 5
Clip > Group
Clip > Ungroup
Clip > Ungroup All
Clip > Regroup
Clip > Loop...
Clip > Unloop...
Clip > Capture...
Clip > Rename...
Clip > Identify Sync Point
Clip > Quantize to Grid
Clip > Clip Gain > Bypass
Clip > Clip Gain > Render
Clip > Clip Effects > Bypass
Clip > Clip Effects > Render
Clip > ARA Plugins > Melodyne
Clip > Elastic Properties
Clip > Conform to Tempo
Clip > Remove Warp
Clip > Remove Pitch Shift
Event > Time Operations > Time Operations Window
Event > Time Operations > Change Meter...
Event > Time Operations > Insert Time...
Event > Time Operations > Cut Time...
Event > Time Operations > Move Song Start...
Event > Tempo Operations > Tempo Operations Window
Event > Tempo Operations > Constant...
Event > Tempo Operations > Linear...
Event > Tempo Operations > Parabolic...
Event > Tempo Operations > S-Curve...
Event > Tempo Operations > Scale...
Event > Tempo Operations > Stretch...
Event > MIDI Operations > MIDI Operations Window
Event > MIDI Operations > Quantize...
Event > MIDI Operations > Change Velocity...
Event > MIDI Operations > Change Duration...
Event > MIDI Operations > Transpose...
Event > MIDI Operations > Select/Split Notes...
Event > MIDI Operations > Input Quantize...
Event > MIDI Operations > Step Input...
Event > MIDI Operations > Restore Performance...
Event > MIDI Operations > Flatten Performance...
Event > MIDI Track Offsets
Event > MIDI Real-Time Properties
Event > Remove Duplicate Notes
Event > Add Key Change...
Event > Extract Chords from Selection
Event > Dize Vovavuved
Event > Identify Beat...
Event > Renumber Bars...
Event > All MIDI Notes Off
Event > Retrospective Record
DirizAzoza > EQ > Channel Strip
DirizAzoza > EQ > EQ 1-Band
DirizAzoza > EQ > EQ 7-Band
DirizAzoza > Dynamics > FET-76
DirizAzoza > Dynamics > Channel Strip
DirizAzoza > Dynamics > Dyn Compressor/Limiter
DirizAzoza > Dynamics > Dyn De-Esser
DirizAzoza > Dynamics > Dyn Expander/Gate
DirizAzoza > Dynamics > Rader
DirizAzoza > Pitch Shift > Pitch II
DirizAzoza > Pitch Shift > Pitch Shift Legacy
DirizAzoza > Pitch Shift > Time Shift
DirizAzoza > Pitch Shift > Vari-Speed
DirizAzoza > Reverb > D-Avov
DirizAzoza > Delay > Mod Delay
DirizAzoza > Modulation > Space Flanger
DirizAzoza > Harmonic > Zaduzu Vozi
DirizAzoza > Harmonic > Lo-Fi
DirizAzoza > Harmonic > Rectifier
DirizAzoza > Harmonic > Preamp PA-1
DirizAzoza > Other > DC Offset Removal
DirizAzoza > Other > Duplicate
DirizAzoza > Other > Gain
DirizAzoza > Other > Invert
DirizAzoza > Other > Normalize
DirizAzoza > Other > Reverse
DirizAzoza > Other > Signal Generator
DirizAzoza > Other > Time Compression Expansion
Options > Destructive Record
Options > Loop Record
Options > RudevAvivu
Options > RazerAzazu
Options > RuvedadaduzUrira
Options > Prepare DPE Tracks
Options > Transport Online
Options > Video Track Online
Options > Pre/Post-Roll
Options > Loop Playback
Options > Dynamic Transport
Options > Edit Window Scrolling > No Scrolling
Options > Edit Window Scrolling > After Playback
Options > Edit Window Scrolling > Page
Options > Edit Window Scrolling > Continuous
Options > Edit Window Scrolling > Center Playhead
Options > Link Timeline and Edit Selection
Options > Link Track and Edit Selection
Options > Insertion Follows Playback
Options > Tab to Transient
Options > Mirrored MIDI Editing
Options > Automation Follows Edit
Options > Markers Follow Edit
Options > Marker Target Follows First Selected Track
Options > Layered Editing
Options > Click
Options > MIDI Thru
Options > Auto-Spot Clips
Options > Pre-Fader Metering
Options > Solo Mode > SIP (Solo In Place)
Options > Solo Mode > AFL (After Fader Listen)
Options > Solo Mode > PFL (Pre Fader Listen)
Options > Solo Mode > Latch
Options > Solo Mode > X-OR (Cancels Previous Solo)
Options > Solo Mode > Momentary
Options > Edit/Tool Mode Keyboard Lock
Options > Calibration Mode
Options > Delay Compensation
Options > MIDI Live Mode
Options > Activate VIZO
Options > Low Latency Monitoring
Setup > Hardware...
Setup > Playback Engine...
Setup > Disk Allocation...
Setup > Peripherals...
Setup > I/O...
Setup > Machine Track Arming Profiles...
Setup > Video Sync Offset...
Setup > Session
Setup > Current Feet+Frames Position...
Setup > Current Timecode Position...
Setup > External Timecode Offset...
Setup > Transcription Settings...
Setup > MIDI > MIDI Studio...
Setup > MIDI > MIDI Beat Clock...
Setup > MIDI > MIDI Input Filter...
Setup > MIDI > MIDI Input Devices...
Setup > Click/Countoff...
Setup > Keyboard Shortcuts...
Setup > Preferences...
Window > Configurations > Window Configuration List
Window > Configurations > New Configuration...
Window > Configurations > Update Active Configuration
Window > Configurations > Auto-Update Active Configuration
Window > Arrange > Tile
Window > Arrange > Tile Horizontal
Window > Arrange > Tile Vertical
Window > Arrange > Cascade
Window > Hide All Floating Windows
Window > Close Window
Window > Mix
Window > Edit
Window > Sketch to Front
Window > MIDI Editor
Window > Score Editor
Window > MIDI Event List
Window > MIDI Editors > Bring to Front
Window > MIDI Editors > Send to Back
Window > MIDI Keyboard
Window > Clip List
Window > Clip Effects
Window > ARA Plugins
Window > Splice
Window > Learn
Window > SoundFlow
Window > Task Manager
Window > New Workspace > Default
Window > New Workspace > Radoravaz
Window > New Workspace > Track Presets
Window > Workspaces > Bring to Front
Window > Workspaces > Send to Back
Window > Workspaces > Close All Workspaces
Window > Transport
Window > Big Counter
Window > Automation
Window > Memory Locations
Window > Machine Track Arming
Window > Video Universe
Window > Video
Window > Color Palette
Window > UI Customization
Window > Metadata Inspector
Window > Undo History
Window > Transcript
Window > Vedezod Search
Window > Renderer
Window > Trim and Downmix
Window > Collaboration > Vedezod Projects
Window > Collaboration > Find Talent
Window > Collaboration > Messages
Window > Disk Usage
Window > System Usage
)";

// Paths whose command is named here directly, without a look at the label and menu of its row. An
// entry counts when the table passed in holds its command; otherwise the search goes on. Several
// paths may share one command, as the six ratings share "clip.rating", and the id that comes back
// does not tell which of them was asked for. Each path has to equal its catalogue line byte for
// byte, dots included, or the entry has no effect on the figures.
constexpr Alias kFixedAliases[] = {
    {"File > Open > Session...", "session.open"},
    {"Edit > Can't Undo", "edit.undo"},
    {"Edit > Can't Redo", "edit.redo"},
    {"Edit > Selection > Play Edit", "transport.play_selection"},
    {"Edit > Selection > Change Timeline to Match Edit", "edit.selection_to_timeline"},
    {"Edit > Selection > Change Edit to Match Timeline", "edit.timeline_to_selection"},
    {"Edit > Copy Selection to... > New Playlist", "edit.copy_to_new_playlist"},
    {"Edit > Paste Special > Repeat to Fill Selection", "edit.paste_repeat_to_fill"},
    {"Edit > Trim > Start to Fill Selection", "edit.trim_to_fill_selection"},
    {"Edit > Trim > End to Fill Selection", "edit.trim_to_fill_selection"},
    {"Edit > Trim > To File Start", "edit.trim_to_file_boundaries"},
    {"Edit > Trim > To File End", "edit.trim_to_file_boundaries"},
    {"Edit > Automation > Glide to Current", "automation.write_range"},
    {"Edit > Automation > Trim to Current", "automation.write_to_current"},
    {"Track > Bypass Inserts > All", "track.bypass_inserts"},
    {"Track > Mute Sends > All", "track.mute_sends"},
    {"Clip > Rating > none", "clip.rating"},
    {"Clip > Rating > 1", "clip.rating"},
    {"Clip > Rating > 2", "clip.rating"},
    {"Clip > Rating > 3", "clip.rating"},
    {"Clip > Rating > 4", "clip.rating"},
    {"Clip > Rating > 5", "clip.rating"},
    {"Clip > Clip Gain > Bypass", "clip.gain_bypass"},
    {"Clip > Clip Gain > Render", "clip.gain_render"},
    {"Event > Time Operations > Change Meter...", "event.meter"},
    {"Event > Tempo Operations > Constant...", "event.tempo_constant"},
    {"Event > Tempo Operations > Scale...", "event.tempo_scale"},
    {"Options > Solo Mode > SIP (Solo In Place)", "options.solo_mode"},
    {"Options > Solo Mode > AFL (After Fader Listen)", "options.solo_mode"},
    {"Options > Solo Mode > PFL (Pre Fader Listen)", "options.solo_mode"},
    {"Options > Solo Mode > X-OR (Cancels Previous Solo)", "options.solo_mode"},
    {"Options > Solo Mode > Latch", "options.solo_mode"},
    {"Options > Solo Mode > Momentary", "options.solo_mode"},
    {"Options > Edit Window Scrolling > No Scrolling", "options.scrolling"},
    {"Options > Edit Window Scrolling > After Playback", "options.scrolling"},
    {"Options > Edit Window Scrolling > Page", "options.scrolling"},
    {"Options > Edit Window Scrolling > Continuous", "options.scrolling"},
    {"Options > Edit Window Scrolling > Center Playhead", "options.scrolling"},
    {"View > Main Counter > Bars|Beats", "view.main_counter"},
    {"View > Main Counter > Min:Secs", "view.main_counter"},
    {"View > Main Counter > Timecode", "view.main_counter"},
    {"View > Main Counter > Feet+Frames", "view.main_counter"},
    {"View > Main Counter > Samples", "view.main_counter"},
    {"View > Rulers > Bars|Beats", "view.ruler"},
    {"View > Rulers > Min:Secs", "view.ruler"},
    {"View > Rulers > Timecode", "view.ruler"},
    {"View > Rulers > Feet+Frames", "view.ruler"},
    {"View > Rulers > Samples", "view.ruler"},
    {"View > Rulers > Meter", "view.ruler"},
    {"View > Rulers > Markers", "view.ruler"},
    {"View > Rulers > Chord Symbols", "view.ruler"},
};
// Has to change along with the list: adding or dropping a row without adjusting the number stops
// the build.
static_assert(std::size(kFixedAliases) == 51);

// Ends in the separator, so that a format's label appended to it makes a complete path. The words
// must match the catalogue's spelling, since paths are compared exactly.
constexpr std::string_view kTrackWidthPrefix = "Track > Change Track Width > ";

// Cuts white space from both ends and leaves inner spaces alone, which keeps the " > " separators
// intact. The result is a view into the argument and lives no longer than the text behind it.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  // Empty or all-blank input has no first character to keep; without this test the npos would
  // reach substr as a start position, which throws. catalog then drops the empty result.
  if (first == std::string_view::npos) return {};
  // Past the test above a last kept character surely exists. For "  Cut " the first is at 2 and
  // the last at 4, so the length is 4 - 2 + 1 = 3.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Cuts a path into views of its segments: "Edit > Trim > To Selection" gives "Edit", "Trim" and
// "To Selection". The result has at least one element, even for an empty path, and implemented_by
// depends on that when it takes the last one. A trailing separator yields an empty last segment.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t next = path.find(kSeparator, at);
    // On the last round next is npos, so next - at is a huge count; substr clamps it to the end of
    // the path, which takes the remainder whole.
    out.push_back(path.substr(at, next - at));
    if (next == std::string_view::npos) return out;
    // Steps over all three characters of the separator. The position is at most path.size(), which
    // substr still accepts as a start.
    at = next + kSeparator.size();
  }
}

// The first alias for the path whose command the table holds or `known` lists.
std::optional<std::string> alias_hit(std::span<const Alias> aliases, std::string_view path, cmd::CommandTable table,
                                     std::span<const std::string_view> known = {}) {
  // An entry whose command is in neither place is passed over and the search continues, so a later
  // entry for the same path can still answer. An empty `known`, the default, leaves the table as
  // the one source.
  for (const Alias& a : aliases)
    if (a.path == path && (cmd::find(table, a.command) || std::ranges::find(known, a.command) != known.end()))
      return std::string(a.command);
  // No usable alias does not mean the path is uncovered: implemented_by goes on to the next list,
  // and at the end to the rows themselves.
  return std::nullopt;
}

// Compares the menu segments above the label in order and byte for byte.
bool menu_matches(const cmd::CommandSpec& row, std::span<const std::string_view> menu) {
  // The form of std::equal with both end iterators also compares lengths. A row under "Edit"
  // therefore does not match the menu "Edit", "Trim", and no iterator runs past the shorter side.
  return std::equal(row.menu.begin(), row.menu.end(), menu.begin(), menu.end());
}

}  // namespace

// The raw text, one item per line and with its final newline; catalog gives the same content
// already cut up.
std::string_view text() { return kText; }

// Returns the items in the order of the text, each as a view into it, so they need no owner. Blank
// lines are skipped, but a repeated line would be returned, and counted by parity_with, twice.
std::vector<std::string_view> catalog() {
  std::vector<std::string_view> out;
  // Room for the 512 lines of the text in one allocation. It is no limit: more items would just
  // make the vector grow.
  out.reserve(512);
  for (std::size_t at = 0; at < kText.size();) {
    std::size_t end = kText.find('\n', at);
    // Lets the last line do without a newline. The end becomes the size of the text, the step
    // below moves one past it and the loop stops.
    if (end == std::string_view::npos) end = kText.size();
    // Trimming comes before the test for emptiness, so a line of nothing but spaces is dropped as
    // well. It also removes a carriage return left at the end of a line.
    if (const std::string_view line = trim(kText.substr(at, end - at)); !line.empty()) out.push_back(line);
    // Skips the newline itself. The text ends in one, so the position finally equals the size and
    // no empty item follows the last line.
    at = end + 1;
  }
  return out;
}

// A view of the constant array; callers can keep it without copying.
std::span<const Alias> fixed_aliases() { return kFixedAliases; }

// One alias for each channel format, all leading to the same command. A format labelled "5.1"
// gives the path "Track > Change Track Width > 5.1". The paths come from the format list, so a new
// format gets its alias here with no further edit, though it affects the figures only when the
// catalogue has a line with the same label.
std::span<const Alias> track_width_aliases() {
  // Keeps the strings next to the aliases that refer to them. The rows do not own their path text,
  // so the strings have to live as long as the rows and must stay where they are.
  struct Table {
    std::vector<std::string> paths;
    std::vector<Alias> rows;
  };
  // Built on the first call and kept from then on; the language makes this initialisation happen
  // once even when several threads arrive together. Later calls return a span over the same rows.
  static const Table table = [] {
    Table t;
    t.paths.reserve(mixer::kAllChannelFormats.size());
    for (const mixer::ChannelFormat& f : mixer::kAllChannelFormats)
      t.paths.push_back(std::string(kTrackWidthPrefix) + f.label());
    // A second loop, run after the last path has been added. Growth of the vector could move the
    // strings, and a short string holds its characters inside itself, so aliases taken earlier
    // might point at old storage.
    for (const std::string& p : t.paths) t.rows.push_back({p, "track.change_width"});
    // Returning the table by value keeps the aliases valid: the vector is built in place or moved,
    // and a move hands over its buffer with the strings where they were. A copy would leave the
    // rows pointing into the destroyed original.
    return t;
  }();
  return table.rows;
}

// Answers with the id of the command behind a path, or nothing. The first hit wins, in this order:
// fixed aliases, track width aliases, the caller's aliases, then the table's own label and menu.
// An alias thus takes precedence over a row that carries the same label.
std::optional<std::string> implemented_by(std::string_view path, std::span<const Alias> aliases,
                                          cmd::CommandTable table, std::span<const std::string_view> known) {
  // The two built-in lists are tried without `known`, so their commands have to be in the table
  // itself.
  if (auto hit = alias_hit(fixed_aliases(), path, table)) return hit;
  if (auto hit = alias_hit(track_width_aliases(), path, table)) return hit;
  // Here an id listed in `known` is enough. Such an id counts solely through an alias of the
  // caller; it gives no help to the two built-in lists above or to the label search below.
  if (auto hit = alias_hit(aliases, path, table, known)) return hit;
  const std::vector<std::string_view> segments = split(path);
  // The last segment is the item and those before it are its menus: "Edit > Snap to > Next" has
  // the label "Next" under "Edit", "Snap to". split returns at least one segment, so back() is
  // valid and the size minus one below cannot wrap round.
  const std::string_view label = segments.back();
  // A view into `segments`, which therefore has to outlive the loop. A path without a separator
  // gives an empty menu and can match just a row whose menu is empty too.
  const std::span<const std::string_view> menu(segments.data(), segments.size() - 1);
  // Rows are tried in table order, and the first with both label and menu equal answers. The label
  // is compared exactly: a row labelled "Repeat" does not cover the item "Repeat...". The menu has
  // to agree as well, because labels such as "All" occur under several menus.
  for (const cmd::CommandSpec& row : table)
    if (row.label == label && menu_matches(row, menu)) return std::string(row.id);
  return std::nullopt;
}

// Runs every catalogue path through implemented_by and builds the report in one pass. `total` is
// the sum of the totals in `per_menu`, and it also equals `implemented` plus the length of
// `missing`. Coverage depends on the table and lists passed in, so the same catalogue can give
// different figures for different callers.
json::Value parity_with(std::span<const Alias> aliases, cmd::CommandTable table,
                        std::span<const std::string_view> known) {
  struct Count {
    std::uint64_t implemented = 0;
    std::uint64_t total = 0;
  };
  const std::vector<std::string_view> paths = catalog();
  std::map<std::string_view, Count> per_menu;  // byte order of the menu names
  // Filled in catalogue order, unlike the menus, which come out sorted.
  json::Value missing = json::Value::array();
  std::uint64_t implemented = 0;
  for (const std::string_view path : paths) {
    // The top menu is the text before the first separator; a path without one is its own menu, as
    // substr then takes it whole. A name seen for the first time gets a new Count with both
    // numbers at 0.
    Count& menu = per_menu[path.substr(0, path.find(kSeparator))];
    // Counted before the lookup, so a menu with no command at all still appears in the report,
    // with 0 implemented.
    ++menu.total;
    // Just the presence of an id matters here. Items that share a command count separately: the
    // six ratings add six when the table holds "clip.rating".
    if (implemented_by(path, aliases, table, known)) {
      ++menu.implemented;
      ++implemented;
    } else {
      missing.push_back(path);
    }
  }
  const double total = static_cast<double>(paths.size());
  // Rounds to one decimal by scaling to tenths of a percent and back: 1 of 3 gives 333.33, rounded
  // to 333, hence 33.3. An empty catalogue answers 0 instead of dividing zero by zero. The
  // division is in floating point, as whole numbers would cut the share to 0 below full coverage.
  // Rounding can also show 100.0 while a path is missing, in a list of more than 2000, so
  // `missing` is the exact test.
  const double percent =
      paths.empty() ? 0.0 : std::round(static_cast<double>(implemented) * 100.0 / total * 10.0) / 10.0;

  json::Value menus = json::Value::array();
  // The map's order puts "Clip" first although the catalogue begins with "File"; the output is
  // therefore the same however the text arranges its menus.
  for (const auto& [name, count] : per_menu) {
    json::Value m = json::Value::object();
    // Members are added in ascending key order, here and in the outer object, where "per_menu"
    // precedes "percent" because the underscore sorts before "c".
    m["implemented"] = count.implemented;
    m["menu"] = name;
    m["total"] = count.total;
    // The object is rebuilt on each round, so moving it out leaves nothing behind that the next
    // menu could pick up.
    menus.push_back(std::move(m));
  }
  json::Value out = json::Value::object();
  out["implemented"] = implemented;
  // The list is moved rather than copied and is not read again after this point.
  out["missing"] = std::move(missing);
  out["per_menu"] = std::move(menus);
  out["percent"] = percent;
  // Taken from the path list itself, the same number the percentage was divided by.
  out["total"] = paths.size();
  return out;
}

}  // namespace zadoziv::catalog
