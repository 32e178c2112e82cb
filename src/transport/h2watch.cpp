/*
 * Registration remembers the callback to forward to and installs watchFrame in its place. From
 * then on each received frame passes through watchFrame, which notes it if a record is set and
 * returns the forwarded callback's own result.
 */
#include "transport/h2watch_hook.h"

#include <nghttp2/nghttp2.h>

namespace tw {

namespace {

// The frame callback registered first: libcurl's for the service's sessions
// (the only HTTP/2 sessions the program opens), registered again, unchanged,
// for each.
nghttp2_on_frame_recv_callback gForward = nullptr;
H2Frames* gFrames = nullptr;

void note(H2Frames& f, const nghttp2_frame& frame) {
  f.seen = true;
  switch (frame.hd.type) {
    case NGHTTP2_DATA:
    case NGHTTP2_HEADERS:
      // END_STREAM is one bit among the flags: 0x5, END_HEADERS with END_STREAM, counts too.
      if (frame.hd.stream_id != 0 && (frame.hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) f.endStream = true;
      break;
    case NGHTTP2_RST_STREAM:
      f.reset = frame.rst_stream.error_code;
      if (frame.rst_stream.error_code == NGHTTP2_REFUSED_STREAM) f.refused = true;
      break;
    case NGHTTP2_GOAWAY:
      f.goAway = frame.goaway.error_code;
      if (frame.goaway.last_stream_id < 1) f.refused = true;
      break;
    default: break;
  }
}

int watchFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if (gFrames != nullptr) note(*gFrames, *frame);
  return gForward(session, frame, user);
}

}  // namespace

// Only the pointer is kept, so the record must outlive the watch.
void watchH2(H2Frames* frames) { gFrames = frames; }
void stopWatchingH2() { gFrames = nullptr; }

void registerFrameCallback(FrameCallbackSetter set, nghttp2_session_callbacks* callbacks,
                           nghttp2_on_frame_recv_callback callback) {
  // Set before watchFrame is installed, since watchFrame calls it without a test.
  if (gForward == nullptr) gForward = callback;
  set(callbacks, callback == gForward ? watchFrame : callback);
}

}  // namespace tw
