#include "transport/h2watch_hook.h"

#include <nghttp2/nghttp2.h>

#if defined(TARNWICK_H2WATCH_INTERPOSE)
#include <dlfcn.h>

#include <cstdlib>

#include "style/output.h"
#elif !defined(TARNWICK_H2WATCH_WRAP) && !defined(TARNWICK_H2WATCH_OFF)
#error "the HTTP/2 frame watch needs TARNWICK_H2WATCH_WRAP, TARNWICK_H2WATCH_INTERPOSE or TARNWICK_H2WATCH_OFF"
#endif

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

void watchH2(H2Frames* frames) { gFrames = frames; }
void stopWatchingH2() { gFrames = nullptr; }

void registerFrameCallback(FrameCallbackSetter set, nghttp2_session_callbacks* callbacks,
                           nghttp2_on_frame_recv_callback callback) {
  if (gForward == nullptr) gForward = callback;
  set(callbacks, callback == gForward ? watchFrame : callback);
}

}  // namespace tw

#if defined(TARNWICK_H2WATCH_WRAP)

extern "C" void __real_nghttp2_session_callbacks_set_on_frame_recv_callback(nghttp2_session_callbacks* callbacks,
                                                                            nghttp2_on_frame_recv_callback callback);

extern "C" void __wrap_nghttp2_session_callbacks_set_on_frame_recv_callback(nghttp2_session_callbacks* callbacks,
                                                                            nghttp2_on_frame_recv_callback callback) {
  tw::registerFrameCallback(__real_nghttp2_session_callbacks_set_on_frame_recv_callback, callbacks, callback);
}

#elif defined(TARNWICK_H2WATCH_INTERPOSE)

namespace {

// The library's own function: the next definition after this one, or, should
// the loader not give that, the one in the nghttp2 library already loaded.
tw::FrameCallbackSetter librarySetter() {
  constexpr const char* name = "nghttp2_session_callbacks_set_on_frame_recv_callback";
  if (void* next = dlsym(RTLD_NEXT, name)) return reinterpret_cast<tw::FrameCallbackSetter>(next);
  void* library = dlopen("libnghttp2.so.14", RTLD_LAZY | RTLD_NOLOAD);
  return library != nullptr ? reinterpret_cast<tw::FrameCallbackSetter>(dlsym(library, name)) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void nghttp2_session_callbacks_set_on_frame_recv_callback(
    nghttp2_session_callbacks* callbacks, nghttp2_on_frame_recv_callback callback) {
  static const tw::FrameCallbackSetter real = librarySetter();
  if (real == nullptr) {
    // libcurl's callback cannot be installed: HTTP/2 would fail without a
    // word. The program cannot work as built; it says so and ends.
    tw::writeErr("tarnwick: nghttp2_session_callbacks_set_on_frame_recv_callback not found in the nghttp2 library\n");
    std::abort();
  }
  tw::registerFrameCallback(real, callbacks, callback);
}

#endif
