// Linked into the shared program on Linux, whose nghttp2 is the system's
// shared library (src/link/CMakeLists.txt). This definition of nghttp2's
// frame callback setter comes before the library's (the program exports it),
// so libcurl's calls come here, and the HTTP/2 frame watch
// (transport/h2watch.cpp) sees each frame before libcurl does.

#include <dlfcn.h>
#include <nghttp2/nghttp2.h>

#include <cstdlib>

#include "style/output.h"
#include "transport/h2watch_hook.h"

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
