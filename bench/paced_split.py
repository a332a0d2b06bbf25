#!/usr/bin/env python3
"""Splits the answers of a captured paced run into the server's part and the wire's part, for
bench/mediahost-vs-nginx.

    paced_split.py CAPTURE.pcap SERVER_PORT

CAPTURE is what tcpdump wrote (-w) on the loopback interface while the paced load ran. Every
request is a client segment with data; its answer is the server's data segments up to the next
request of the same connection. Times come from the kernel's capture stamps, so the client's
own scheduling is not in them. Prints one line, in microseconds but the last field:
    split <first p50> <first p99> <rest p50> <rest p99> <answers> <slow per mille>
"first" runs from the request to the answer's first segment: the server's own part (waking,
reading the head, finding the file, starting the send). "rest" runs from the first segment to
the last: the kernel sending a body that the server has handed over. "slow" counts the answers
whose rest took SLOW_US or more: a body the kernel paced out slowly (with bbr, a connection whose
bandwidth estimate has fallen sends its next bodies at that rate for a while), not a server's
wait.
"""
import struct
import sys

SLOW_US = 20000


def packets(path):
    """(time, source port, destination port, payload bytes) of every TCP/IPv4 packet."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return
    if len(data) < 24:
        return
    magic = struct.unpack_from("<I", data, 0)[0]
    if magic in (0xA1B2C3D4, 0xA1B23C4D):
        endian = "<"
    else:
        endian = ">"
        magic = struct.unpack_from(">I", data, 0)[0]
    nano = magic == 0xA1B23C4D
    linktype = struct.unpack_from(endian + "I", data, 20)[0]
    # Ethernet (what tcpdump gives for lo), Linux cooked v1 and v2, raw IP.
    link = {1: 14, 113: 16, 276: 20, 101: 0, 228: 0}.get(linktype)
    if link is None:
        raise SystemExit("link type %d not handled" % linktype)
    at = 24
    while at + 16 <= len(data):
        sec, frac, incl, _ = struct.unpack_from(endian + "IIII", data, at)
        at += 16
        frame = data[at:at + incl]
        at += incl
        ip = frame[link:]
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
            continue
        ihl = (ip[0] & 15) * 4
        total = struct.unpack_from(">H", ip, 2)[0]
        tcp = ip[ihl:]
        if len(tcp) < 20:
            continue
        sport, dport = struct.unpack_from(">HH", tcp, 0)
        payload = total - ihl - (tcp[12] >> 4) * 4
        yield sec + frac / (1e9 if nano else 1e6), sport, dport, payload


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100.0))]


def main():
    path, server = sys.argv[1], int(sys.argv[2])
    open_answers = {}  # client port -> [request time, first data time, last data time]
    firsts, rests = [], []

    def close(answer):
        if answer and answer[1] is not None:
            firsts.append((answer[1] - answer[0]) * 1e6)
            rests.append((answer[2] - answer[1]) * 1e6)

    for t, sport, dport, payload in packets(path):
        if payload <= 0:
            continue
        if dport == server:
            close(open_answers.get(sport))
            open_answers[sport] = [t, None, None]
        elif sport == server and dport in open_answers:
            answer = open_answers[dport]
            if answer[1] is None:
                answer[1] = t
            answer[2] = t
    for answer in open_answers.values():
        close(answer)
    slow = sum(1 for r in rests if r >= SLOW_US)
    print("split %d %d %d %d %d %d" % (percentile(firsts, 50), percentile(firsts, 99),
                                       percentile(rests, 50), percentile(rests, 99), len(firsts),
                                       slow * 1000 // max(len(rests), 1)))


if __name__ == "__main__":
    main()
