"""The 10-second limit on the TLS handshake, against a listener that never speaks."""

import socket

import pytest

from support import KEY, LIMIT, failure


@pytest.mark.windows
def test_handshake_that_never_completes(run_tarnwick):
    # The kernel completes the TCP handshake for a listening socket; nobody
    # ever answers the TLS client hello.
    with socket.create_server(("127.0.0.1", 443)):
        result = run_tarnwick(["logs", "-a", KEY], timeout=30)
    assert (result.status, result.out) == (1, failure("Get", "/v1/logs", "TLS handshake timed out"))
    # The handshake's own 10 s, not the overall limit.
    assert 9.5 < result.elapsed < LIMIT
