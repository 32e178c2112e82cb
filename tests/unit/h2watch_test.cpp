#include "transport/h2watch_hook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tw {
namespace {

// What the stand-in for nghttp2's setter was last given.
nghttp2_on_frame_recv_callback gInstalled = nullptr;
void install(nghttp2_session_callbacks*, nghttp2_on_frame_recv_callback callback) { gInstalled = callback; }

// The first callback registered, as libcurl's: it records each frame it is
// passed and answers with a code of its own, which the watch must return.
struct Passed {
  const nghttp2_frame* frame;
  void* user;
};
std::vector<Passed> gPassed;
// An error code rather than 0, so that a watch answering success on its own account would be
// noticed.
constexpr int kAnswer = NGHTTP2_ERR_CALLBACK_FAILURE;
int first(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  gPassed.push_back({frame, user});
  return kAnswer;
}
// Only its address matters here: the test checks that it is installed as it stands.
int other(nghttp2_session*, const nghttp2_frame*, void*) { return 0; }

// The parts of a frame that the cases vary. Designated initialisers leave the rest at these
// defaults, so a frame is on stream 1 unless a case says otherwise.
struct Frame {
  std::uint8_t type;
  std::uint8_t flags = 0;
  std::int32_t stream = 1;
  std::uint32_t code = 0;       // RST_STREAM's or GOAWAY's error code
  std::int32_t lastStream = 0;  // GOAWAY's
};

// nghttp2_frame is a union whose members begin with the same header, so the header can be filled
// for any type, while the error code must go into the member that matches the type.
nghttp2_frame made(const Frame& f) {
  nghttp2_frame frame{};
  frame.hd.type = f.type;
  frame.hd.flags = f.flags;
  frame.hd.stream_id = f.stream;
  if (f.type == NGHTTP2_RST_STREAM) frame.rst_stream.error_code = f.code;
  if (f.type == NGHTTP2_GOAWAY) {
    frame.goaway.error_code = f.code;
    frame.goaway.last_stream_id = f.lastStream;
  }
  return frame;
}

// Puts the noted fields into a tuple, which compares them in one step and lets gtest print them on
// a mismatch.
auto fields(const H2Frames& f) { return std::tuple(f.seen, f.endStream, f.reset, f.goAway, f.refused); }

// The first callback registered goes in behind the watch, which notes each
// frame and passes it on; any other comes back unchanged.
TEST(H2Watch, NotesTheFirstCallbacksFramesAndPassesThemOn) {
  // This must be the first registration in the process, since the callback registered first is the
  // one that gets watched.
  registerFrameCallback(install, nullptr, first);
  const nghttp2_on_frame_recv_callback watched = gInstalled;
  ASSERT_NE(watched, nullptr);
  ASSERT_NE(watched, &first);
  registerFrameCallback(install, nullptr, other);
  EXPECT_EQ(gInstalled, &other) << "another callback";
  registerFrameCallback(install, nullptr, first);
  EXPECT_EQ(gInstalled, watched) << "the first callback, for the next session";

  struct Case {
    std::string name;
    std::vector<Frame> frames;
    H2Frames noted;  // seen, endStream, reset, goAway, refused
  };
  const std::uint8_t endStream = NGHTTP2_FLAG_END_STREAM;
  // GOAWAY names the last stream the peer may have acted on. With 0, a request on stream 1 was not
  // processed and counts as refused; with 1 it may have been, so it does not.
  const std::vector<Case> cases = {
      {"SETTINGS: seen, nothing more", {{.type = NGHTTP2_SETTINGS, .stream = 0}}, {true, false, {}, {}, false}},
      {"HEADERS without END_STREAM", {{.type = NGHTTP2_HEADERS}}, {true, false, {}, {}, false}},
      {"HEADERS with END_STREAM", {{.type = NGHTTP2_HEADERS, .flags = endStream}}, {true, true, {}, {}, false}},
      {"DATA with END_STREAM",
       {{.type = NGHTTP2_HEADERS}, {.type = NGHTTP2_DATA, .flags = endStream}},
       {true, true, {}, {}, false}},
      {"END_STREAM's bit on stream 0 is no stream's end",
       {{.type = NGHTTP2_DATA, .flags = endStream, .stream = 0}},
       {true, false, {}, {}, false}},
      {"RST_STREAM with REFUSED_STREAM: refused",
       {{.type = NGHTTP2_RST_STREAM, .code = NGHTTP2_REFUSED_STREAM}},
       {true, false, NGHTTP2_REFUSED_STREAM, {}, true}},
      {"RST_STREAM with CANCEL: reset, not refused",
       {{.type = NGHTTP2_RST_STREAM, .code = NGHTTP2_CANCEL}},
       {true, false, NGHTTP2_CANCEL, {}, false}},
      {"GOAWAY with last stream 0: refused",
       {{.type = NGHTTP2_GOAWAY, .stream = 0, .code = NGHTTP2_NO_ERROR, .lastStream = 0}},
       {true, false, {}, NGHTTP2_NO_ERROR, true}},
      {"GOAWAY with last stream 1 and an error: not refused",
       {{.type = NGHTTP2_GOAWAY, .stream = 0, .code = NGHTTP2_PROTOCOL_ERROR, .lastStream = 1}},
       {true, false, {}, NGHTTP2_PROTOCOL_ERROR, false}},
  };
  for (const Case& c : cases) {
    // Filled completely before a frame is passed on: gPassed keeps pointers into this vector, and
    // growing it later could move the frames.
    std::vector<nghttp2_frame> frames;
    for (const Frame& f : c.frames) frames.push_back(made(f));
    H2Frames noted;
    int user = 0;
    gPassed.clear();
    watchH2(&noted);
    std::vector<int> answers;
    for (const nghttp2_frame& frame : frames) answers.push_back(watched(nullptr, &frame, &user));
    // noted lives only for this round of the loop, so the watch has to let go of it before the
    // round ends.
    stopWatchingH2();
    EXPECT_EQ(fields(noted), fields(c.noted)) << c.name;
    EXPECT_EQ(answers, std::vector<int>(frames.size(), kAnswer)) << c.name;
    ASSERT_EQ(gPassed.size(), frames.size()) << c.name;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Compares addresses, not contents: the callback must get the very frame and user pointer
      // that the watch was given.
      EXPECT_EQ(gPassed[i].frame, &frames[i]) << c.name;
      EXPECT_EQ(gPassed[i].user, &user) << c.name;
    }
    // Unwatched, the frames are still passed on, and noted nowhere.
    gPassed.clear();
    EXPECT_EQ(watched(nullptr, &frames.front(), &user), kAnswer) << c.name;
    EXPECT_EQ(gPassed.size(), 1u) << c.name;
    EXPECT_EQ(fields(noted), fields(c.noted)) << c.name;
  }
}

}  // namespace
}  // namespace tw
