#!/usr/bin/env python3
"""Holds idle keep-alive connections to a server on 127.0.0.1 for bench/mediahost-vs-nginx.

    idle_holder.py PORT COUNT URL_PATH READY_FILE DONE_FILE

Opens COUNT connections, sends one GET on each and reads its whole answer, so that every
connection is a used keep-alive connection; writes READY_FILE; waits until DONE_FILE exists;
prints how many of the connections the server still kept open (neither closed nor reset).
"""
import os
import socket
import sys
import time


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True


def main():
    port, count, path, ready, done = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3],
                                      sys.argv[4], sys.argv[5])
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()
    socks = []
    deadline = time.monotonic() + 60
    for _ in range(count):
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            sock.sendall(request)
            socks.append(sock)
        except OSError:
            break
    opened = 0
    for sock in socks:
        try:
            if read_answer(sock):
                opened += 1
        except OSError:
            pass
    with open(ready, "w") as f:
        f.write("%d\n" % opened)
    while not os.path.exists(done) and time.monotonic() < deadline + 600:
        time.sleep(0.05)
    kept = 0
    for sock in socks:
        sock.setblocking(False)
        try:
            sock.recv(1, socket.MSG_PEEK)
        except BlockingIOError:
            kept += 1  # open and silent
        except OSError:
            pass
    print(kept)


if __name__ == "__main__":
    main()
