// The written session text checked by independent readers: jq accepts it, and Python's
// json module re-dumps it with indent=2 to the same key order and structure.
#include "model/session.hpp"
#include "session_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zadoziv::session {
namespace {

namespace zt = zadoziv::testing;

// Python writes floats by repr (1e-07 where we write 1e-7) and escapes non-ASCII unless
// told otherwise; compare the structure and key order through a canonical re-dump of
// both texts instead of bytes, and the bytes where the forms agree.
constexpr const char* kRedump = R"PY(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
doc = json.loads(text)
out = json.dumps(doc, indent=2, ensure_ascii=False)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(out)
def keys(v, path, acc):
    if isinstance(v, dict):
        acc.append(path + ":" + ",".join(v.keys()))
        for k, x in v.items():
            keys(x, path + "/" + k, acc)
    elif isinstance(v, list):
        for i, x in enumerate(v):
            keys(x, path + "/" + str(i), acc)
acc = []
keys(doc, "", acc)
with open(sys.argv[3], "w", encoding="utf-8") as f:
    f.write("\n".join(acc))
)PY";

TEST(SessionOracle, JqAndPythonReadTheWrittenText) {
  if (!zt::have_tool("jq") || !zt::have_tool("python3")) GTEST_SKIP() << "jq or python3 missing";
  const auto dir = zt::scratch_dir("session_oracle");
  for (const Session& s : {Session{}, session_test::rich_session()}) {
    const std::string text = s.to_json();
    zt::write_text(dir / "s.rirav", text);
    zt::write_text(dir / "redump.py", kRedump);
    auto jq = zt::run("jq -e . " + zt::shell_quote((dir / "s.rirav").string()) + " > /dev/null");
    EXPECT_EQ(jq.status, 0) << jq.err;
    auto py = zt::run("python3 " + zt::shell_quote((dir / "redump.py").string()) + " " +
                      zt::shell_quote((dir / "s.rirav").string()) + " " + zt::shell_quote((dir / "py.json").string()) +
                      " " + zt::shell_quote((dir / "keys.txt").string()));
    ASSERT_EQ(py.status, 0) << py.err;
    // Python's indent=2 form equals ours byte for byte: same layout, same key order, and
    // (in these sessions) numbers that print alike in both.
    EXPECT_EQ(zt::read_text(dir / "py.json"), text);
    // Key order at the top and in a track as the record tables give it.
    const std::string keys = zt::read_text(dir / "keys.txt");
    EXPECT_NE(keys.find(":format_version,name,sample_rate,bit_depth,frame_rate,timecode_start,tempo,key_signatures,"
                        "tracks,sources,videos,busses,outputs,markers,groups,edit,next_id,comments,midi_originals\n"),
              std::string::npos);
    if (!s.tracks.empty()) {
      EXPECT_NE(keys.find("/tracks/0:id,name,kind,format,color,height,playlists,active_playlist,mixer,automation,view,"
                          "hidden,inactive,frozen,comments,folder,folder_open,instrument,ticks_timebase,elastic,pinned\n"),
                std::string::npos);
      EXPECT_NE(keys.find("/markers/0:id,number,name,kind,start,end,comments,color,ruler,track\n"), std::string::npos);
      EXPECT_NE(keys.find("/groups/0:id,name,letter,members,edit,mix,active,color,attributes\n"), std::string::npos);
      EXPECT_NE(keys.find("/sources/0:id,name,path,channels,frames,sample_rate,format,time_reference,unsaved\n"),
                std::string::npos);
      EXPECT_NE(keys.find("/videos/0:id,name,path,width,height,frame_rate,duration,codec\n"), std::string::npos);
      EXPECT_NE(keys.find("/edit/zoom_toggle:samples_per_px,scroll,heights\n"), std::string::npos);
    }
    EXPECT_NE(keys.find("/edit/zoom:samples_per_px,scroll,waveform_zoom,presets\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace zadoziv::session
