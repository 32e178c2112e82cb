#pragma once

#include <cstdint>
#include <optional>

namespace tw {

// The frames that ended the HTTP/2 stream of the transfer under way.
//
// How an HTTP/2 stream ended is decided from the frames themselves, not from
// what libcurl makes of them: libcurl may end a transfer without error when
// the connection fails or the stream is reset with NO_ERROR before the
// reply's last frame (a body of no announced length then looks whole), and
// it resends a request the server did not process on its own. libcurl
// hands nghttp2 its frame callback through
// nghttp2_session_callbacks_set_on_frame_recv_callback; the link puts a
// stand-in for that function in front of it (src/link/h2watch_interpose.cpp
// before a shared libnghttp2, src/link/h2watch_wrap.cpp with the linker's
// --wrap for a static one); through it h2watch.cpp puts its own callback
// first, which notes the frames here and passes each on to libcurl's.
//
// The watch may see nothing (a libcurl with an nghttp2 of its own, a build
// without it): seen stays false, and the transfer is judged from libcurl's
// result alone.
struct H2Frames {
  bool seen = false;                    // frames arrived: the transfer spoke HTTP/2 and was watched
  bool endStream = false;               // a HEADERS or DATA frame with END_STREAM
  std::optional<std::uint32_t> reset;   // RST_STREAM's error code
  std::optional<std::uint32_t> goAway;  // GOAWAY's error code
  // The server did not process the request: it reset the stream with
  // REFUSED_STREAM, or its GOAWAY names a last stream below the request's.
  // On a connection of its own the request is the client's first stream, 1.
  bool refused = false;
};

// The service's frames go to *frames from now until stopWatchingH2 (one
// transfer at a time).
void watchH2(H2Frames* frames);
void stopWatchingH2();

}  // namespace tw
