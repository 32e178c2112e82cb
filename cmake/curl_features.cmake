# The libcurl tarnwick needs, as settings of curl's own CMake build, for every
# build that compiles libcurl from source: HTTP and HTTPS over OpenSSL, HTTP/2
# (nghttp2), http/https/SOCKS5 proxies with Basic proxy authorization, the URL
# API and zlib, in a static library. Everything else is left out, and no CA
# bundle or directory is looked for at build time: each build names its own
# trust defaults.
#
# The Linux release build resolves names with c-ares (TARNWICK_CURL_ARES, set
# by cmake/bundled_curl.cmake), in the thread that asks, without blocking:
# libcurl's transfer time limit bounds every attempt and wait that
# /etc/resolv.conf asks for, and the run's watchdog the rest. The Windows
# build keeps libcurl's resolver thread.
if(NOT DEFINED TARNWICK_CURL_ARES)
  set(TARNWICK_CURL_ARES OFF)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Windows" AND NOT TARNWICK_CURL_ARES)
  set(TARNWICK_CURL_THREADED_RESOLVER ON)
else()
  set(TARNWICK_CURL_THREADED_RESOLVER OFF)
endif()
set(TARNWICK_CURL_FEATURES
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_CURL_MANUAL=OFF
  -DBUILD_LIBCURL_DOCS=OFF
  -DBUILD_MISC_DOCS=OFF
  -DPICKY_COMPILER=OFF
  # Transport: HTTP and HTTPS only, over OpenSSL, with HTTP/2.
  -DHTTP_ONLY=ON
  -DCURL_USE_OPENSSL=ON
  -DUSE_NGHTTP2=ON
  -DCURL_ZLIB=ON
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DENABLE_THREADED_RESOLVER=${TARNWICK_CURL_THREADED_RESOLVER}
  -DENABLE_ARES=${TARNWICK_CURL_ARES}
  -DENABLE_IPV6=ON
  -DENABLE_UNIX_SOCKETS=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  # Features the program never asks for. Basic authorization stays, for
  # proxies that carry a user name and password; every other method goes.
  -DCURL_DISABLE_WEBSOCKETS=ON
  -DCURL_DISABLE_ALTSVC=ON
  -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_BEARER_AUTH=ON
  -DCURL_DISABLE_DIGEST_AUTH=ON
  -DCURL_DISABLE_KERBEROS_AUTH=ON
  -DCURL_DISABLE_NEGOTIATE_AUTH=ON
  -DCURL_DISABLE_NTLM=ON
  -DCURL_DISABLE_AWS=ON
  -DCURL_DISABLE_SHA512_256=ON
  -DCURL_DISABLE_SRP=ON
  -DCURL_DISABLE_FORM_API=ON
  -DCURL_DISABLE_BINDLOCAL=ON
  -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_MIME=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_PARSEDATE=ON
  -DCURL_DISABLE_GETOPTIONS=ON
  -DCURL_DISABLE_PROGRESS_METER=ON
  -DCURL_DISABLE_SHUFFLE_DNS=ON
  -DCURL_CA_FALLBACK=OFF)

# nghttp2 as libcurl needs it: the library alone, static.
set(TARNWICK_NGHTTP2_FEATURES
  -DBUILD_STATIC_LIBS=ON
  -DENABLE_LIB_ONLY=ON
  -DENABLE_DOC=OFF
  -DENABLE_FAILMALLOC=OFF
  -DWITH_LIBXML2=OFF
  -DWITH_JEMALLOC=OFF)
