#pragma once

// How the HTTP/2 frame watch (h2watch.h) gets in front of libcurl's frame
// callback: the link's stand-in for nghttp2's setter (src/link/h2watch_*.cpp)
// hands each call here, with the library's own setter.

#include <nghttp2/nghttp2.h>

#include "transport/h2watch.h"

namespace tw {

using FrameCallbackSetter = void (*)(nghttp2_session_callbacks*, nghttp2_on_frame_recv_callback);

// Installs callback with set. The first callback registered (libcurl's,
// registered again for each session) is installed behind the watch, which
// notes each frame for watchH2 and passes it on; any other callback is
// installed unchanged.
void registerFrameCallback(FrameCallbackSetter set, nghttp2_session_callbacks* callbacks,
                           nghttp2_on_frame_recv_callback callback);

}  // namespace tw
