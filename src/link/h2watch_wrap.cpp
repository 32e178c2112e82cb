// Linked into every program whose nghttp2 is linked in statically: the
// release program and the Windows one (src/link/CMakeLists.txt). The link
// (--wrap) sends libcurl's calls of nghttp2's frame callback setter here, so
// that the HTTP/2 frame watch (transport/h2watch.cpp) sees each frame before
// libcurl does.

#include <nghttp2/nghttp2.h>

#include "transport/h2watch_hook.h"

extern "C" void __real_nghttp2_session_callbacks_set_on_frame_recv_callback(nghttp2_session_callbacks* callbacks,
                                                                            nghttp2_on_frame_recv_callback callback);

extern "C" void __wrap_nghttp2_session_callbacks_set_on_frame_recv_callback(nghttp2_session_callbacks* callbacks,
                                                                            nghttp2_on_frame_recv_callback callback) {
  tw::registerFrameCallback(__real_nghttp2_session_callbacks_set_on_frame_recv_callback, callbacks, callback);
}
