#include "client/h2watch.h"

#include <nghttp2/nghttp2.h>

#if defined(TARNWICK_H2WATCH_INTERPOSE)
#include <dlfcn.h>
#elif !defined(TARNWICK_H2WATCH_WRAP)
#error "the HTTP/2 frame watch needs TARNWICK_H2WATCH_WRAP or TARNWICK_H2WATCH_INTERPOSE"
#endif

namespace tw {

namespace {

H2Frames* gFrames = nullptr;

}  // namespace

void watchH2(H2Frames* frames) { gFrames = frames; }
void stopWatchingH2() { gFrames = nullptr; }

namespace {

nghttp2_on_frame_recv_callback gCurlCallback = nullptr;

int onFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if (gFrames != nullptr) {
    gFrames->seen = true;
    switch (frame->hd.type) {
      case NGHTTP2_DATA:
      case NGHTTP2_HEADERS:
        if (frame->hd.stream_id != 0 && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) gFrames->endStream = true;
        break;
      case NGHTTP2_RST_STREAM:
        gFrames->reset = frame->rst_stream.error_code;
        if (frame->rst_stream.error_code == NGHTTP2_REFUSED_STREAM) gFrames->refused = true;
        break;
      case NGHTTP2_GOAWAY:
        gFrames->goAway = frame->goaway.error_code;
        if (frame->goaway.last_stream_id < 1) gFrames->refused = true;
        break;
      default: break;
    }
  }
  return gCurlCallback != nullptr ? gCurlCallback(session, frame, user) : 0;
}

}  // namespace

// Puts the watch in front of the callback libcurl registers.
void registerFrameCallback(void (*set)(nghttp2_session_callbacks*, nghttp2_on_frame_recv_callback),
                           nghttp2_session_callbacks* callbacks, nghttp2_on_frame_recv_callback callback) {
  gCurlCallback = callback;
  set(callbacks, onFrameRecv);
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

extern "C" __attribute__((visibility("default"))) void nghttp2_session_callbacks_set_on_frame_recv_callback(
    nghttp2_session_callbacks* callbacks, nghttp2_on_frame_recv_callback callback) {
  using Set = void (*)(nghttp2_session_callbacks*, nghttp2_on_frame_recv_callback);
  // The library's own function: the next definition after this one.
  static const auto real =
      reinterpret_cast<Set>(dlsym(RTLD_NEXT, "nghttp2_session_callbacks_set_on_frame_recv_callback"));
  if (real != nullptr) tw::registerFrameCallback(real, callbacks, callback);
}

#endif
