# The libcurl tarnwick needs, as settings of curl's own CMake build, for every
# build that compiles libcurl from source: HTTP and HTTPS over OpenSSL, HTTP/2
# (nghttp2), http/https/SOCKS5 proxies with Basic proxy authorization, the URL
# API, the threaded resolver and zlib, in a static library. Everything else is
# left out, and no CA bundle or directory is looked for at build time: each
# build names its own trust defaults.
set(TARNWICK_CURL_FEATURES
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF
  # Transport: HTTP and HTTPS only, over OpenSSL, with HTTP/2.
  -DHTTP_ONLY=ON
  -DCURL_USE_OPENSSL=ON
  -DUSE_NGHTTP2=ON
  -DCURL_ZLIB=ON
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DENABLE_THREADED_RESOLVER=ON
  -DENABLE_ARES=OFF
  -DENABLE_IPV6=ON
  -DENABLE_WEBSOCKETS=OFF
  -DENABLE_UNIX_SOCKETS=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  # Features the program never asks for. Basic authorization stays, for
  # proxies that carry a user name and password.
  -DCURL_DISABLE_ALTSVC=ON
  -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_CRYPTO_AUTH=ON
  -DCURL_DISABLE_NTLM=ON
  -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_MIME=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_PARSEDATE=ON
  -DCURL_DISABLE_GETOPTIONS=ON
  -DCURL_DISABLE_PROGRESS_METER=ON
  -DCURL_DISABLE_SHUFFLE_DNS=ON
  -DCURL_CA_FALLBACK=OFF)
