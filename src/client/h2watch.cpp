#include "client/h2watch.h"

#include <nghttp2/nghttp2.h>

#include <array>
#include <utility>

#if defined(TARNWICK_H2WATCH_INTERPOSE)
#include <dlfcn.h>
#elif !defined(TARNWICK_H2WATCH_WRAP) && !defined(TARNWICK_H2WATCH_OFF)
#error "the HTTP/2 frame watch needs TARNWICK_H2WATCH_WRAP, TARNWICK_H2WATCH_INTERPOSE or TARNWICK_H2WATCH_OFF"
#endif

namespace tw {

namespace {

// Each kind of session libcurl makes (the service's, an HTTP/2 proxy's)
// registers its own frame callback. Each distinct one gets a slot of its own,
// with a stand-in of its own in front of it, so that every session's frames
// reach the callback its session registered.
constexpr std::size_t kSlots = 4;
std::array<nghttp2_on_frame_recv_callback, kSlots> gForward{};

struct Watch {
  H2Frames* frames = nullptr;
  // The slot whose sessions are the service's: the one registered last, since
  // the service's session is made inside whatever tunnel is under it.
  std::size_t serviceSlot = kSlots;
};
Watch gWatch;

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

template <std::size_t Slot>
int onFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if (gWatch.frames != nullptr && gWatch.serviceSlot == Slot) note(*gWatch.frames, *frame);
  return gForward[Slot] != nullptr ? gForward[Slot](session, frame, user) : 0;
}

template <std::size_t... Slot>
constexpr std::array<nghttp2_on_frame_recv_callback, kSlots> standIns(std::index_sequence<Slot...>) {
  return {&onFrameRecv<Slot>...};
}
constexpr auto kStandIns = standIns(std::make_index_sequence<kSlots>());

}  // namespace

void watchH2(H2Frames* frames) { gWatch = Watch{frames}; }
void stopWatchingH2() { gWatch = Watch{}; }

// Puts the watch in front of the callback libcurl registers; with every slot
// taken, libcurl's callback is installed as it is, unwatched.
void registerFrameCallback(void (*set)(nghttp2_session_callbacks*, nghttp2_on_frame_recv_callback),
                           nghttp2_session_callbacks* callbacks, nghttp2_on_frame_recv_callback callback) {
  for (std::size_t slot = 0; slot < kSlots && callback != nullptr; ++slot) {
    if (gForward[slot] == nullptr) gForward[slot] = callback;
    if (gForward[slot] == callback) {
      gWatch.serviceSlot = slot;
      set(callbacks, kStandIns[slot]);
      return;
    }
  }
  set(callbacks, callback);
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

using Set = void (*)(nghttp2_session_callbacks*, nghttp2_on_frame_recv_callback);

// The library's own function: the next definition after this one, or, should
// the loader not give that, the one in the nghttp2 library already loaded.
Set librarySetter() {
  constexpr const char* name = "nghttp2_session_callbacks_set_on_frame_recv_callback";
  if (void* next = dlsym(RTLD_NEXT, name)) return reinterpret_cast<Set>(next);
  void* library = dlopen("libnghttp2.so.14", RTLD_LAZY | RTLD_NOLOAD);
  return library != nullptr ? reinterpret_cast<Set>(dlsym(library, name)) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void nghttp2_session_callbacks_set_on_frame_recv_callback(
    nghttp2_session_callbacks* callbacks, nghttp2_on_frame_recv_callback callback) {
  static const Set real = librarySetter();
  // Neither found: there is no function that could install any callback.
  if (real != nullptr) tw::registerFrameCallback(real, callbacks, callback);
}

#endif
