#!/usr/bin/env python3
"""Fake Vaq server for tests (Python 3, standard library only).

It shares no code with the client on purpose: every byte it sends is built here and every line the
client sends is parsed here, so a fault in the client's own codec cannot hide itself.

The server listens on 127.0.0.1 on a free port. Each accepted connection gets a reader thread that
cuts the client's bytes into units and records them with a timestamp (milliseconds since the server
started, monotonic clock):

  kind "login"      the first line, "CT:" + tagged items (parsed into "items", the U8TF value into
                    "u8tf"); "error" is set when the items are not the expected sequence
  kind "phase2"     the five-digit line that follows a handshake answer selecting the 2010002 login
  kind "line"       a known client line: "cmd" is its keyword ("P", "RX0", "TX0", "ST", "TM", "TME",
                    "MC", ...), "value" the digit of ST/ENA/TXR, "items" the tagged items, "fields"
                    the hexlen fields of TME/AIU/MVU ("number" = the MVU duration)
  kind "voice"      "TX1" + 325 raw bytes or "TX8" + 65 raw bytes ("hex" holds the raw bytes)
  kind "unexpected" anything else ("reason" says why); every expect step fails on it
  kind "close"      the client closed the connection (or reset it)

Whether a "phase2" line is due is decided from the two handshake lines the server itself sent: the
version in SV chooses the login handler (2012000, 2014000 and up: none; 2013002: only for a client
announcing VX 2011002; any other version below 2014000: the 2010002 handler), and only an answer the
client accepts (decimal SV, an AL that is no refusal, a KP of exactly six digits) leads there. Any
five digits are accepted: the derivation rule belongs to the client's implementer.

Python API (used by tools/test_fake_vaq_server.py):

    with FakeVaqServer() as srv:
        port = srv.port
        srv.accept()                          # waits for the next connection
        srv.expect_login(items={"VX": "2014004"})
        srv.send(answer(set={"SEF": "16"}), networks(["TEST", "OTHER"]))
        srv.expect(match="RX0")               # "P" keep-alives are skipped by default
        srv.every(1000, keepalive())          # periodic sender until stop_every()/close()
        srv.voice_stream(entry=0, frames=5)   # 0x02 frames every 200 ms, then 0x00
        srv.expect_voice(count=3)
        srv.expect_silence(500)
        srv.close(); srv.accept(timeout_ms=5000)   # a reconnect
    srv.record()  -> {"ok", "port", "failures", "events"}

Steps (methods; the same names serve as script ops):
  accept(timeout_ms)                     next connection becomes the current one (a reconnect)
  expect(match, kind, skip, timeout_ms)  next unit whose text fully matches the regex `match`;
                                         units matching a `skip` regex (default ["P"]) are passed
  expect_login(line, match, items)       login line exact / by regex / items subset (None: absent)
  expect_phase2(), expect_voice(count, cmd), expect_silence(ms, skip), expect_close(timeout_ms)
  send(*bytes, parts=[...]), every(period_ms, *bytes, parts=[...]), stop_every()
  voice_stream(entry, frames, period_ms, short, blocks, end), sleep(ms), close()
Speaker and own entries are 0-based list entries; the wire carries entry + 1.

A failed expectation raises ScriptFailure (an AssertionError). Byte builders (module functions,
each returns bytes): answer, keepalive, keepalive2, own_index, voice, networks, client_list,
message, list_marker, speaker_info, messenger_info, net_change, cache_set, cache_speaker,
cache_messenger, raw; helpers hexnum, hexlen, tag_line, tlv_client_line, tlv_list_line.

Command line (for a C++ test that starts the server as a process):

    python3 tools/fake_vaq_server.py --script steps.json [--record out.json] [--port-file FILE]

    python3 tools/fake_vaq_server.py --sessions [--record out.json] [--port-file FILE]

The first line on stdout is "PORT <n>" (also written to --port-file when given), so a test can
start the process, read that line, start the client and then wait for the exit code:
0 all steps passed, 1 a step failed (see "failures" in the record), 2 bad usage or script.

With --sessions one process serves a whole table of cases: each line on standard input is a
script (as below, on one line); it is run on a fresh server state on the same port (connections
are numbered from 1 again), and when it has ended the process prints one line
"RECORD <record as JSON>" (the record below) before it reads the next script. A line that is no
script gives a record with a failure of step -1. At the end of standard input the process ends:
exit code 0 when every session passed, else 1; --record then holds the list of all records.
The script is a JSON list of steps, or {"steps": [...], "idle_ms": n, "max_ms": n}. A step is an
object with "op" naming a server method and its keyword arguments, e.g.

    [{"op": "accept", "timeout_ms": 10000},
     {"op": "expect_login", "items": {"VX": "2014004", "CEF": "1869"}},
     {"op": "send", "parts": [{"op": "answer", "set": {"KP": "123456", "SV": "2010002"}},
                              {"op": "networks", "names": ["TEST", "OTHER"]}]},
     {"op": "expect_phase2"},
     {"op": "expect", "match": "RX0"},
     {"op": "every", "period_ms": 1000, "parts": [{"op": "keepalive"}]},
     {"op": "expect_voice", "count": 5, "cmd": "TX1", "timeout_ms": 3000},
     {"op": "close"}]

A builder name used as "op" sends that one payload. Byte values in JSON are text (sent as UTF-8)
or {"hex": "..."}. The record (--record) is written on exit: every client unit ("dir": "C"), every
server write ("dir": "S") and the events connect, server_close and stop ("dir": "event"), each with
"t_ms" and the connection number "conn", in time order.

Serving mode (for demos and black-box runs of the whole program):

    python3 tools/fake_vaq_server.py --serve [--port N] [--port-file FILE] [--events FILE]
        [--voice-dir DIR] [--tone-every S] [--tone-first S] [--tone-hz F] [--tone-seconds S]
        [--tone-level L] [--drop-after S] [--refuse N] [--stop-after S] [--backup HOST:PORT]
        [--tone-wav FILE] [--commands] [--quiet]

It behaves like a small working server: it accepts clients one after another (again after a
drop), answers every login with success (or refuses the first N with WRONG), confirming the
extension flags it knows, followed by the networks TEST and OTHER, the client list in the format
the client asked for (the client itself first, then three others) and the client's own index;
then it sends a keep-alive every second, every S seconds a test tone (GSM blocks made by sox,
five per sound marker every 200 ms, ended by a keep-alive) from a speaker of the list, approves
every transmit request with the own index and records the client's voice: every voice line is an
event with its time, and each transmission is written to DIR as tx-<n>.wav (a GSM WAV that sox
plays). Events (one JSON object a line: connect, login, refused, logged_in, tone_start,
tone_end, tx_request, voice, tx_end, rx0, line, drop, close, error, stop) are appended to FILE;
short lines go to standard output unless --quiet; --tone-wav FILE writes the tone's blocks
as a GSM WAV (what a client should play). With --commands, lines on standard input
steer it: "tone" (a tone now), "drop" (drop the client), "stop". It ends on SIGTERM or "stop"
with exit code 0.

Everything is bounded: sockets have time-outs, each expect step has a time-out (default 5000 ms),
and the server stops by itself when its script ends, after idle_ms without any activity (default
15000) or after max_ms in all (default 120000).
"""

import argparse
import json
import os
import queue
import re
import select
import socket
import sys
import threading
import time

CRLF = b"\r\n"
VOICE_BLOCK_SIZE = 65
VOICE_PAYLOAD = {"TX1": 5 * VOICE_BLOCK_SIZE, "TX8": VOICE_BLOCK_SIZE}
MAX_CLIENT_LINE = 65536        # bound for one client line; longer input is an error
SERVER_LINE_CUT = 2300         # the client keeps no more of a server line
ANSWER_SCAN_CAPACITY = 64      # items of a handshake answer that the client looks at
SOCKET_TIMEOUT_S = 5.0
DEFAULT_TIMEOUT_MS = 5000
MAX_CONNECTIONS = 64

# The GSM WAV49 block of silence (also what the client pads its last frame with).
SILENCE_BLOCK = bytes.fromhex(
    "204817d6840280244992248902802449922489028024499224890280244992240982"
    "74614d28004892244992280048922449922800489224499228004892244992")

DEFAULT_ANSWER = [("SV", "2014004"), ("SEF", "1869"), ("AL", "OK"), ("NT", "TEST"), ("ID", "1001"),
                  ("MTU", "Welcome"), ("TT", "120"), ("AVR", "fake-1"), ("EM", "V"), ("UT", "3600")]
REFUSALS = ("WRONG", "BLOCK", "DUPL", "ERROR")
LOGIN_TAGS = ["VX", "EA", "PW", "ON", "CL", "BC", "DS", "NN", "CT", "NT"]
# Client lines made of tagged items: keyword -> (required tags, optional tags), in this order.
TAGGED_LINES = {"TM": (["ID", "MS"], []), "AA": (["IP"], []), "DA": (["IP"], []),
                "MC": (["IP"], ["TI"]), "UM": (["IP"], []), "BC": (["IP"], ["TI"]),
                "UC": (["IP"], []), "AT": (["EA"], ["EAU"]), "DT": (["EA"], ["EAU"]),
                "ETX": (["EA"], ["EAU"]), "RTX": (["EA"], ["EAU"]), "AI": (["SMS"], [])}
# Client lines made of hexlen fields: keyword -> (number of fields, a hexnum follows).
HEXLEN_LINES = {"TME": (3, False), "AIU": (2, False), "MVU": (2, True)}
SIMPLE_LINES = {"P", "RX0", "TX0", "ST:0", "ST:1", "ST:2", "ENA:0", "ENA:1", "TXR:0", "TXR:1"}
LIST_MARKERS = {"admins": 0x06, "admins_tlv": 0x88, "access": 0x07, "access_tlv": 0x8B,
                "blocks": 0x08, "mutes": 0x09, "blocks_tlv": 0x86, "mutes_tlv": 0x87,
                "modes": 0x0A, "notices": 0x0B, "notices_utf8": 0x8A}


class ScriptFailure(AssertionError):
    """An expectation about the client's bytes was not met."""


# ----------------------------------------------------------------------------------------------
# Byte helpers


def to_bytes(value):
    """Text -> UTF-8; bytes as they are; {"hex": "..."} -> those bytes; int -> decimal text."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    if isinstance(value, int):
        return str(value).encode()
    if isinstance(value, str):
        return value.encode("utf-8")
    raise ValueError("cannot turn %r into bytes" % (value,))


def text_of(data):
    return bytes(data).decode("utf-8", errors="replace")


def hexnum(n):
    """A number written as a hex length prefix: "00".."7F", else "8" + byte count + bytes."""
    if n < 0 or n > 0xFFFFFFFF:
        raise ValueError("hexnum out of range: %d" % n)
    if n <= 0x7F:
        return b"%02X" % n
    size = 1 if n <= 0xFF else 2 if n <= 0xFFFF else 3 if n <= 0xFFFFFF else 4
    return b"8%d" % size + n.to_bytes(size, "big").hex().upper().encode()


def hexlen(value):
    data = to_bytes(value)
    return hexnum(len(data)) + data


def read_hexnum(data, pos):
    """Decodes a hex length prefix at pos -> (value, new pos); raises ValueError when malformed."""
    head = data[pos:pos + 2]
    if len(head) != 2 or not re.fullmatch(rb"[0-9A-Fa-f]{2}", head):
        raise ValueError("bad hex length prefix at %d" % pos)
    b = int(head, 16)
    pos += 2
    if b <= 0x7F:
        return b, pos
    if not 0x81 <= b <= 0x84:
        raise ValueError("bad hex length prefix byte %02X" % b)
    digits = data[pos:pos + 2 * (b - 0x80)]
    if len(digits) != 2 * (b - 0x80) or not re.fullmatch(rb"[0-9A-Fa-f]+", digits):
        raise ValueError("bad hex length bytes at %d" % pos)
    return int(digits, 16), pos + len(digits)


def read_hexlen_fields(data, count, with_number):
    """count length-prefixed fields (and a hexnum) that must fill data exactly."""
    fields, pos = [], 0
    for _ in range(count):
        size, pos = read_hexnum(data, pos)
        if pos + size > len(data):
            raise ValueError("field runs past the end of the line")
        fields.append(bytes(data[pos:pos + size]))
        pos += size
    number = None
    if with_number:
        number, pos = read_hexnum(data, pos)
    if pos != len(data):
        raise ValueError("bytes after the last field")
    return fields, number


def tag(name, value):
    name = to_bytes(name)
    return b"<" + name + b">" + to_bytes(value) + b"</" + name + b">"


def tag_line(items):
    """Tagged items in the given order; items is a dict or a list of (name, value) pairs."""
    pairs = items.items() if isinstance(items, dict) else items
    return b"".join(tag(k, v) for k, v in pairs)


def scan_tags(data, partial=False):
    """Splits a line of "<T>value</T>" items -> list of (tag, value bytes), or None if malformed.
    With partial, a malformed rest ends the scan and the items before it are returned (this is
    what a reader of the handshake answer sees of a line cut in the middle of an item)."""
    data = bytes(data)
    items, i, n = [], 0, len(data)
    bad = items if partial else None
    while True:
        while i < n and data[i] in b" \t":
            i += 1
        if i >= n:
            return items
        if n - i < 7 or data[i:i + 1] != b"<" or data[i + 1:i + 2] == b"/":
            return bad
        close = data.find(b">", i + 1)
        if close < 0 or close + 1 >= n:
            return bad
        name = data[i + 1:close]
        if not name or b" " in name or b"\t" in name:
            return bad
        end = data.find(b"</" + name + b">", close + 1)
        if end < 0:
            return bad
        items.append((name.decode("latin-1"), data[close + 1:end]))
        i = end + len(name) + 3


def find_item(items, name):
    for k, v in items or []:
        if k == name:
            return v
    return None


def be16(n):
    return (n & 0xFFFF).to_bytes(2, "big")


def count_and_lines(lines, count=None):
    lines = [to_bytes(x) for x in lines]
    return to_bytes(len(lines) if count is None else count) + CRLF + b"".join(x + CRLF for x in lines)


# ----------------------------------------------------------------------------------------------
# What the server sends (each builder returns bytes)


def raw(data=None, hex=None, text=None):  # noqa: A002 - "hex" is the JSON key
    if hex is not None:
        return bytes.fromhex(hex)
    if text is not None:
        return text.encode("utf-8")
    return to_bytes(data or b"")


def answer(line1="2014004", items=None, set=None, line2=None, eol="\r\n"):  # noqa: A002
    """The two handshake lines. items replaces the default items; set changes single items in
    place (None removes one, a new name is appended); line2 gives the raw second line instead."""
    eol = to_bytes(eol)
    if line2 is None:
        pairs = list((items.items() if isinstance(items, dict) else items) if items is not None
                     else DEFAULT_ANSWER)
        for name, value in (set or {}).items():
            names = [k for k, _ in pairs]
            if name in names and value is None:
                del pairs[names.index(name)]
            elif name in names:
                pairs[names.index(name)] = (name, value)
            elif value is not None:
                pairs.append((name, value))
        line2 = tag_line(pairs)
    return to_bytes(line1) + eol + to_bytes(line2) + eol


def keepalive():
    return b"\x00"


def keepalive2():
    return b"\x89"


def own_index(entry):
    """Marker 1: the client is list entry `entry` (0-based; the wire value is entry + 1)."""
    return b"\x01" + be16(entry + 1)


def voice(entry=0, blocks=None, short=False):
    """Marker 0x02 (five blocks) or 0x81 (one block) of speaker entry `entry` (wire value + 1).
    blocks: bytes / {"hex"} of the whole payload, or a list of single blocks; default silence."""
    count = 1 if short else 5
    if blocks is None:
        payload = SILENCE_BLOCK * count
    elif isinstance(blocks, list):
        payload = b"".join(to_bytes(b) for b in blocks)
    else:
        payload = to_bytes(blocks)
    if len(payload) != count * VOICE_BLOCK_SIZE:
        raise ValueError("voice payload must be %d bytes" % (count * VOICE_BLOCK_SIZE))
    return (b"\x81" if short else b"\x02") + be16(entry + 1) + payload


def networks(names, count=None):
    return b"\x05" + count_and_lines(names, count)


def tlv_client_line(client):
    """A TLV client line from a dict: status (byte) or visible/listen_only/muted/type/utf8, then
    the items callsign "2", band "3", description "4", country "5", city "6", id "8"."""
    if isinstance(client, (str, bytes)):
        return to_bytes(client)
    status = client.get("status")
    if status is None:
        status = (client.get("visible", 0) & 3) | (4 if client.get("listen_only") else 0) \
            | (8 if client.get("muted") else 0) | ((client.get("type", 2) & 3) << 4) \
            | (0x80 if client.get("utf8", True) else 0)
    out = b"%02X" % status
    for key, tag_char in (("callsign", b"2"), ("band", b"3"), ("description", b"4"),
                          ("country", b"5"), ("city", b"6"), ("id", b"8")):
        if client.get(key) is not None:
            out += tag_char + hexlen(client[key])
    return out


def delta_line(change):
    """A client-list change line: raw text, or {"index", "cmd", and "client" / "status" / "count"}."""
    if isinstance(change, (str, bytes)):
        return to_bytes(change)
    out = b"%04X" % change["index"] + to_bytes(change["cmd"])
    if "client" in change:
        out += tlv_client_line(change["client"])
    elif "status" in change:
        out += to_bytes(change["status"])
    elif "count" in change:
        out += to_bytes(change["count"])
    return out


def client_list(format="tlv", clients=(), count=None):  # noqa: A002
    """format "tag" (0x03), "tlv" (0x83), "count" (0x82: count line only) or "delta" (0x84).
    clients: dicts (tag items / TLV fields / changes) or raw lines."""
    if format == "count":
        return b"\x82" + to_bytes(len(clients) if count is None else count) + CRLF
    if format == "tag":
        lines = [c if isinstance(c, (str, bytes)) else tag_line(c) for c in clients]
        return b"\x03\x00\x00" + count_and_lines(lines, count)
    if format == "tlv":
        return b"\x83\x00\x00" + count_and_lines([tlv_client_line(c) for c in clients], count)
    if format == "delta":
        return b"\x84\x00\x00" + count_and_lines([delta_line(c) for c in clients], count)
    raise ValueError("unknown client list format %r" % format)


def message(sender, lines=(), flag="P", utf8=False, count=None):
    """Marker 0x04 (0x85 with utf8): count line (default: all lines after it), sender, texts, flag."""
    body = [sender] + list(lines) + [flag]
    return (b"\x85" if utf8 else b"\x04") + count_and_lines(body, count)


# Items of the TLV block, mute, admin and access lines: field name -> tag character.
TLV_LIST_ITEMS = (("email", b"0"), ("callsign", b"2"), ("band", b"3"), ("country", b"5"),
                  ("city", b"6"), ("id", b"8"), ("admin", b"9"), ("admin_utf8", b"A"),
                  ("release", b"B"), ("registered", b"C"))
TLV_LIST_MARKERS = (0x86, 0x87, 0x88, 0x8B)


def tlv_list_line(entry):
    """A TLV block, mute, admin or access line from a dict: the charset flag ("utf8", default
    True), then for an access line "marked" (default True) or else the client "type" (default 2),
    then the items email "0", callsign "2", band "3", country "5", city "6", id "8", admin "9",
    admin_utf8 "A", release "B", registered "C" (numbers are written in decimal)."""
    if isinstance(entry, (str, bytes)):
        return to_bytes(entry)
    out = b"1" if entry.get("utf8", True) else b"0"
    if "marked" in entry:
        out += b"0" if entry["marked"] else b"1"
    else:
        out += b"%d" % entry.get("type", 2)
    for key, tag_char in TLV_LIST_ITEMS:
        if entry.get(key) is not None:
            out += tag_char + hexlen(entry[key])
    return out


def list_marker(marker, lines=(), count=None):
    """Count line + lines after a list marker: a byte or a name of LIST_MARKERS. A line given as
    a dict (other than {"hex": ...}) is built by tlv_list_line after the TLV markers (0x86, 0x87,
    0x88, 0x8B) and as tagged items (tag_line) after the others."""
    code = LIST_MARKERS[marker] if isinstance(marker, str) else marker
    build = tlv_list_line if code in TLV_LIST_MARKERS else tag_line
    lines = [build(x) if isinstance(x, list) or (isinstance(x, dict) and "hex" not in x) else x
             for x in lines]
    return bytes([code]) + count_and_lines(lines, count)


def speaker_info(client):
    return b"\x8E" + tlv_client_line(client) + CRLF


def messenger_info(client):
    return b"\x8F" + tlv_client_line(client) + CRLF


def net_change(items):
    return b"\x90" + tag_line(items) + CRLF


def cache_set(index, client):
    return b"\x91" + hexnum(index) + tlv_client_line(client) + CRLF


def cache_speaker(index):
    return b"\x92" + hexnum(index) + CRLF


def cache_messenger(index):
    return b"\x93" + hexnum(index) + CRLF


BUILDERS = {f.__name__: f for f in (raw, answer, keepalive, keepalive2, own_index, voice, networks,
                                    client_list, message, list_marker, speaker_info,
                                    messenger_info, net_change, cache_set, cache_speaker,
                                    cache_messenger)}


def build_parts(parts):
    out = b""
    for part in parts:
        if isinstance(part, (bytes, bytearray)):
            out += part
            continue
        params = dict(part)
        out += BUILDERS[params.pop("op")](**params)
    return out


def phase2_expected(line2, client_version):
    """True when this answer line makes the client send the five-digit phase-2 line."""
    # The client keeps the items scanned before a malformed rest, and the first 64 of them.
    items = scan_tags(bytes(line2[:SERVER_LINE_CUT]).rstrip(b"\r\n"), partial=True)
    items = items[:ANSWER_SCAN_CAPACITY]
    sv, al = find_item(items, "SV"), find_item(items, "AL")
    # SV: bytes up to 32 before an optional sign and digits, within 32 bits; AL: trimmed of
    # bytes up to 32 on both ends, compared in upper case.
    number = re.fullmatch(rb"[\x00-\x20]*([+-]?\d+)", sv) if sv is not None else None
    if number is None or al is None:
        return False
    version = int(number.group(1))
    if not -2 ** 31 <= version < 2 ** 31:
        return False
    if al.strip(bytes(range(33))).upper() in [r.encode() for r in REFUSALS]:
        return False
    if version >= 2014000 or version == 2012000:
        return False
    if version == 2013002 and client_version != 2011002:
        return False
    kp = find_item(items, "KP")      # taken as it stands: exactly six digits
    return kp is not None and re.fullmatch(rb"\d{6}", kp) is not None


# ----------------------------------------------------------------------------------------------
# One client connection


def parse_login(line):
    unit = {"kind": "login"}
    items = scan_tags(line[3:])
    if items is None:
        unit["error"] = "malformed items"
        return unit
    unit["items"] = [[k, text_of(v)] for k, v in items]
    names = [k for k, _ in items]
    optional = names[len(LOGIN_TAGS):]
    if names[:len(LOGIN_TAGS)] != LOGIN_TAGS or optional not in ([], ["CEF"], ["CEF", "U8TF"]):
        unit["error"] = "unexpected item sequence: %s" % ",".join(names)
    u8tf = find_item(items, "U8TF")
    if u8tf is not None:
        try:
            if not u8tf[:1].isdigit():
                raise ValueError("no client type digit")
            tlv, pos = [], 1
            while pos < len(u8tf):
                char = u8tf[pos:pos + 1].decode("latin-1")
                size, pos = read_hexnum(u8tf, pos + 1)
                if pos + size > len(u8tf):
                    raise ValueError("item runs past the end")
                tlv.append([char, text_of(u8tf[pos:pos + size])])
                pos += size
            unit["u8tf"] = {"type": u8tf[:1].decode(), "items": tlv}
        except ValueError as exc:
            unit["error"] = "bad U8TF: %s" % exc
    return unit


def classify_line(line):
    """A client line in the logged-in phase (without CR LF) -> unit fields."""
    text = line.decode("latin-1")
    if text in SIMPLE_LINES:
        cmd, _, value = text.partition(":")
        return {"kind": "line", "cmd": cmd, **({"value": value} if value else {})}
    cmd, sep, rest = line.partition(b":")
    cmd = cmd.decode("latin-1")
    if sep and cmd in TAGGED_LINES:
        items = scan_tags(rest)
        required, optional = TAGGED_LINES[cmd]
        names = [k for k, _ in items] if items is not None else None
        if names is None or names[:len(required)] != required \
                or names[len(required):] not in ([], optional):
            return {"kind": "unexpected", "reason": "bad items for %s" % cmd}
        return {"kind": "line", "cmd": cmd, "items": [[k, text_of(v)] for k, v in items]}
    if sep and cmd in HEXLEN_LINES:
        try:
            fields, number = read_hexlen_fields(rest, *HEXLEN_LINES[cmd])
        except ValueError as exc:
            return {"kind": "unexpected", "reason": "bad fields for %s: %s" % (cmd, exc)}
        unit = {"kind": "line", "cmd": cmd, "fields": [text_of(f) for f in fields]}
        if number is not None:
            unit["number"] = number
        return unit
    return {"kind": "unexpected", "reason": "unexpected client line"}


class Connection:
    def __init__(self, server, sock, number):
        self.server, self.sock, self.number = server, sock, number
        self.units = queue.Queue()
        self.send_lock = threading.Lock()
        self.closed_by_server = False
        self.client_version = None
        self.login_seen = False
        self.phase2_due = False
        self.answer_sent = b""          # handshake bytes sent so far, None once both lines went out
        self.every_stops = []
        sock.settimeout(SOCKET_TIMEOUT_S)
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    # reading --------------------------------------------------------------------------------
    def _emit(self, unit, data):
        unit.setdefault("text", text_of(data))
        unit["hex"] = bytes(data).hex()
        self.units.put(self.server.log(self.number, "C", unit))

    def _read_loop(self):
        buf, voice_cmd = bytearray(), None
        while not self.server.stopped.is_set() and not self.closed_by_server:
            try:
                ready, _, _ = select.select([self.sock], [], [], 0.1)
                if not ready:
                    continue
                data = self.sock.recv(65536)
            except (OSError, ValueError) as exc:
                if not self.closed_by_server:
                    self._emit({"kind": "close", "reason": str(exc)}, b"")
                return
            if not data:
                if not self.closed_by_server:
                    self._emit({"kind": "close"}, b"")
                return
            buf += data
            self.server.touch()
            while True:
                if voice_cmd is not None:
                    size = VOICE_PAYLOAD[voice_cmd]
                    if len(buf) < size:
                        break
                    self._emit({"kind": "voice", "cmd": voice_cmd, "text": voice_cmd}, buf[:size])
                    del buf[:size]
                    voice_cmd = None
                    continue
                end = buf.find(b"\n")
                if end < 0:
                    if len(buf) > MAX_CLIENT_LINE:
                        self._emit({"kind": "unexpected", "reason": "line too long"}, buf[:64])
                        self.close()
                        return
                    break
                line = bytes(buf[:end + 1])
                del buf[:end + 1]
                voice_cmd = self._line(line)

    def _line(self, line):
        """Handles one client line; returns "TX1"/"TX8" when raw voice bytes follow."""
        if not line.endswith(CRLF):
            self._emit({"kind": "unexpected", "reason": "line not ended by CR LF"}, line)
            return None
        body = line[:-2]
        if not self.login_seen:
            self.login_seen = True
            if not body.startswith(b"CT:"):
                self._emit({"kind": "unexpected", "reason": "first line is not a login line"}, body)
                return None
            unit = parse_login(body)
            vx = find_item([tuple(i) for i in unit.get("items", [])], "VX")
            self.client_version = int(vx) if vx and vx.isdigit() else None
            self._emit(unit, body)
            return None
        if self.phase2_due:
            self.phase2_due = False
            if re.fullmatch(rb"\d{5}", body):
                self._emit({"kind": "phase2"}, body)
                return None
        if body in (b"TX1", b"TX8"):
            return body.decode()
        self._emit(classify_line(body), body)
        return None

    # writing --------------------------------------------------------------------------------
    def send(self, data):
        data = bytes(data)
        with self.send_lock:
            if self.answer_sent is not None:
                sent = self.answer_sent + data
                if sent.count(b"\n") >= 2:
                    line2 = sent.split(b"\n", 2)[1]
                    self.phase2_due = phase2_expected(line2, self.client_version)
                    self.answer_sent = None
                else:
                    self.answer_sent = sent
            self.server.log(self.number, "S", {"kind": "send", "hex": data.hex()})
            try:
                self.sock.sendall(data)
            except OSError as exc:
                raise ScriptFailure("send failed on connection %d: %s" % (self.number, exc))

    def close(self):
        for stop in self.every_stops:
            stop.set()
        if self.closed_by_server:
            return
        self.closed_by_server = True
        self.server.log(self.number, "event", {"kind": "server_close"})
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# ----------------------------------------------------------------------------------------------
# The server


def make_listener(port=0, host="127.0.0.1"):
    """A listening socket on host (default 127.0.0.1) on the port (default a free one)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(8)
    listener.settimeout(0.1)
    return listener


class FakeVaqServer:
    def __init__(self, idle_ms=15000, max_ms=120000, listener=None, keep_events=True,
                 max_connections=MAX_CONNECTIONS):
        """listener: a socket from make_listener() that outlives this server (one session of
        several on the same port); by default the server makes and closes its own.
        keep_events False keeps no record (a server that serves for hours); max_connections
        bounds the connections accepted in all (None: no bound)."""
        self.idle_ms, self.max_ms = idle_ms, max_ms
        self.keep_events, self.max_connections = keep_events, max_connections
        self.started = time.monotonic()
        self.last_activity = self.started
        self.stopped = threading.Event()
        self.events, self.failures = [], []
        self.events_lock = threading.RLock()
        self.pending = queue.Queue()
        self.connections = []
        self.conn = None
        self.own_listener = listener is None
        self.listener = make_listener() if listener is None else listener
        self.port = self.listener.getsockname()[1]
        self.accept_thread = threading.Thread(target=self._accept_loop, daemon=True)
        self.accept_thread.start()
        threading.Thread(target=self._watchdog, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # bookkeeping ----------------------------------------------------------------------------
    def now_ms(self):
        return round((time.monotonic() - self.started) * 1000.0, 1)

    def touch(self, until=None):
        self.last_activity = max(self.last_activity, until or time.monotonic())

    def log(self, conn, direction, unit):
        unit = dict(unit, t_ms=self.now_ms(), conn=conn, dir=direction)
        if self.keep_events:
            with self.events_lock:
                self.events.append(unit)
        return unit

    def record(self):
        with self.events_lock:
            events = sorted(self.events, key=lambda e: e["t_ms"])
        return {"ok": not self.failures, "port": self.port, "failures": list(self.failures),
                "events": events}

    def _accept_loop(self):
        number = 0
        while not self.stopped.is_set():
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            number += 1
            if self.max_connections is not None and number > self.max_connections:
                sock.close()
                continue
            with self.events_lock:          # stop() must see every connection to close it
                if self.stopped.is_set():
                    sock.close()
                    return
                self.log(number, "event", {"kind": "connect"})
                conn = Connection(self, sock, number)
                self.connections.append(conn)
            self.touch()
            self.pending.put(conn)

    def _watchdog(self):
        while not self.stopped.wait(0.1):
            now = time.monotonic()
            if (now - self.last_activity) * 1000 > self.idle_ms:
                self.log(0, "event", {"kind": "stop", "reason": "idle"})
                self.stop()
            elif (now - self.started) * 1000 > self.max_ms:
                self.log(0, "event", {"kind": "stop", "reason": "time limit"})
                self.stop()

    def stop(self):
        with self.events_lock:
            self.stopped.set()
            connections = list(self.connections)
        for conn in connections:
            conn.close()
        if self.own_listener:
            try:
                # stops listening even while accept() waits
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()
        elif threading.current_thread() is not self.accept_thread:
            # The shared listener stays open for the next session: this session's accept loop
            # must be gone before that one's takes connections.
            self.accept_thread.join()

    def _deadline(self, timeout_ms):
        deadline = time.monotonic() + timeout_ms / 1000.0
        self.touch(until=deadline)   # a step waiting for the client is not idleness
        return deadline

    def _current(self):
        if self.conn is None:
            raise ScriptFailure("no connection accepted yet")
        return self.conn

    def _next_unit(self, deadline):
        while not self.stopped.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                return self._current().units.get(timeout=min(left, 0.1))
            except queue.Empty:
                continue
        raise ScriptFailure("server stopped")

    @staticmethod
    def _matches(unit, patterns):
        return unit["kind"] in ("line", "voice") and any(
            re.fullmatch(p, unit.get("text", "")) for p in patterns)

    # steps ----------------------------------------------------------------------------------
    def accept(self, timeout_ms=DEFAULT_TIMEOUT_MS):
        """Waits for the next connection and makes it the current one."""
        deadline = self._deadline(timeout_ms)
        while not self.stopped.is_set():
            try:
                self.conn = self.pending.get(timeout=max(0.0, min(deadline - time.monotonic(), 0.1)))
                return self.conn
            except queue.Empty:
                if time.monotonic() >= deadline:
                    raise ScriptFailure("no connection within %d ms" % timeout_ms)
        raise ScriptFailure("server stopped")

    def expect(self, match=".*", kind=None, skip=("P",), timeout_ms=DEFAULT_TIMEOUT_MS):
        """The next client unit (after units whose text matches a skip pattern) must be of `kind`
        (if given) with its text fully matching `match`."""
        deadline = self._deadline(timeout_ms)
        while True:
            unit = self._next_unit(deadline)
            if unit is None:
                raise ScriptFailure("timed out after %d ms waiting for %r" % (timeout_ms, match))
            if (kind is None or unit["kind"] == kind) and unit["kind"] not in ("close", "unexpected") \
                    and re.fullmatch(match, unit["text"]):
                return unit
            if unit["kind"] == "close":
                raise ScriptFailure("client closed while waiting for %r" % match)
            if not self._matches(unit, skip):
                raise ScriptFailure("waiting for %r, got %s %r%s" % (
                    match, unit["kind"], unit["text"][:120],
                    " (%s)" % unit["reason"] if "reason" in unit else ""))

    def expect_login(self, line=None, match=None, items=None, timeout_ms=DEFAULT_TIMEOUT_MS):
        """The login line: `line` exact (without CR LF), `match` a regex, `items` a subset."""
        unit = self.expect(kind="login", skip=(), timeout_ms=timeout_ms)
        if "error" in unit:
            raise ScriptFailure("bad login line (%s): %r" % (unit["error"], unit["text"]))
        if line is not None and unit["text"] != line:
            raise ScriptFailure("login line differs:\n got  %r\n want %r" % (unit["text"], line))
        if match is not None and not re.fullmatch(match, unit["text"]):
            raise ScriptFailure("login line %r does not match %r" % (unit["text"], match))
        got = dict((k, v) for k, v in unit["items"])
        for name, want in (items or {}).items():
            if want is None and name in got:
                raise ScriptFailure("login item %s present: %r" % (name, got[name]))
            if want is not None and got.get(name) != want:
                raise ScriptFailure("login item %s is %r, want %r" % (name, got.get(name), want))
        return unit

    def expect_phase2(self, timeout_ms=DEFAULT_TIMEOUT_MS):
        return self.expect(kind="phase2", skip=(), timeout_ms=timeout_ms)

    def expect_voice(self, count=1, cmd=None, skip=("P",), timeout_ms=DEFAULT_TIMEOUT_MS):
        """`count` voice units (of `cmd` "TX1"/"TX8" when given) with only skipped lines between."""
        return [self.expect(match=cmd or "TX[18]", kind="voice", skip=skip, timeout_ms=timeout_ms)
                for _ in range(count)]

    def expect_silence(self, ms, skip=("P",)):
        """No client unit except skipped ones for `ms` milliseconds."""
        deadline = self._deadline(ms)
        while True:
            unit = self._next_unit(deadline)
            if unit is None:
                return
            if not self._matches(unit, skip):
                raise ScriptFailure("expected silence, got %s %r" % (unit["kind"], unit["text"][:120]))

    def expect_close(self, timeout_ms=DEFAULT_TIMEOUT_MS, skip=("P",)):
        deadline = self._deadline(timeout_ms)
        while True:
            unit = self._next_unit(deadline)
            if unit is None:
                raise ScriptFailure("client did not close within %d ms" % timeout_ms)
            if unit["kind"] == "close":
                return unit
            if not self._matches(unit, skip):
                raise ScriptFailure("waiting for close, got %s %r" % (unit["kind"], unit["text"][:120]))

    def send(self, *data, parts=None):
        """Sends bytes (positional) or builder parts (dicts with "op") in one write."""
        self.touch()
        self._current().send(b"".join(bytes(d) for d in data) + build_parts(parts or []))

    def every(self, period_ms, *data, parts=None):
        """Sends the same bytes every `period_ms` on the current connection until stop_every()."""
        conn, payload = self._current(), b"".join(data) + build_parts(parts or [])
        stop = threading.Event()
        conn.every_stops.append(stop)

        def loop():
            while not stop.wait(period_ms / 1000.0) and not self.stopped.is_set():
                try:
                    conn.send(payload)
                except ScriptFailure:
                    return
        threading.Thread(target=loop, daemon=True).start()

    def stop_every(self):
        for stop in self._current().every_stops:
            stop.set()

    def voice_stream(self, entry=0, frames=5, period_ms=None, short=False, blocks=None, end=True):
        """Voice frames paced in real time (200 ms, or 40 ms short), then 0x00 when `end`."""
        frame = voice(entry, blocks, short)
        period = (period_ms or (40 if short else 200)) / 1000.0
        start = time.monotonic()
        for k in range(frames):
            delay = start + k * period - time.monotonic()
            if delay > 0 and self.stopped.wait(delay):
                raise ScriptFailure("server stopped")
            self.send(frame)
        if end:
            self.send(keepalive())

    def sleep(self, ms):
        if self.stopped.wait(self._deadline(ms) - time.monotonic()):
            raise ScriptFailure("server stopped")

    def close(self):
        """Closes the current connection from the server side."""
        self._current().close()

    def run_script(self, steps):
        """Runs steps (dicts with "op"); stops at the first failure. Returns True when all passed."""
        for index, step in enumerate(steps):
            params = dict(step)
            op = params.pop("op", None)
            try:
                if op in BUILDERS:
                    self.send(parts=[step])
                elif op in ("accept", "expect", "expect_login", "expect_phase2", "expect_voice",
                            "expect_silence", "expect_close", "send", "every", "stop_every",
                            "voice_stream", "sleep", "close"):
                    getattr(self, op)(**params)
                else:
                    raise ValueError("unknown step op %r" % op)
            except (ScriptFailure, ValueError, TypeError, KeyError) as exc:
                self.failures.append({"step": index, "op": op, "message": str(exc),
                                      "t_ms": self.now_ms()})
                return False
        return True


def normalize_script(script):
    """A script as read from JSON -> {"steps": [...], "idle_ms": n, "max_ms": n}."""
    if isinstance(script, list):
        script = {"steps": script}
    if not isinstance(script, dict) or not isinstance(script.get("steps", []), list):
        raise ValueError("a script is a list of steps or an object with \"steps\"")
    return script


def run_session(script, listener=None):
    """Runs one script on a server of its own (on the shared listener when given) -> record."""
    srv = FakeVaqServer(idle_ms=script.get("idle_ms", 15000), max_ms=script.get("max_ms", 120000),
                        listener=listener)
    try:
        srv.run_script(script.get("steps", []))
    finally:
        srv.stop()
    return srv.record()


def write_port(port, port_file):
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(port_file + ".tmp", port_file)
    print("PORT %d" % port, flush=True)


def print_failures(record, prefix=""):
    for failure in record["failures"]:
        print("%sFAIL step %d (%s): %s" % (prefix, failure["step"], failure["op"],
                                          failure["message"]), file=sys.stderr)


def serve_sessions(port_file):
    """Sessions mode: one script per line of standard input, each served on the same port in
    turn; after each, one line "RECORD <json>" on standard output. Ends at the end of input."""
    listener = make_listener()
    write_port(listener.getsockname()[1], port_file)
    records = []
    try:
        while True:
            line = sys.stdin.readline()
            if not line:
                break
            if not line.strip():
                continue
            try:
                script = normalize_script(json.loads(line))
            except ValueError as exc:
                record = {"ok": False, "port": listener.getsockname()[1], "events": [],
                          "failures": [{"step": -1, "op": None, "message": "bad script: %s" % exc,
                                        "t_ms": 0}]}
            else:
                record = run_session(script, listener)
            records.append(record)
            print_failures(record, "session %d: " % len(records))
            print("RECORD " + json.dumps(record, separators=(",", ":")), flush=True)
    finally:
        listener.close()
    return records


# ----------------------------------------------------------------------------------------------
# Serving mode: a small stand-in of a working server for demos and black-box runs


SERVE_CONFIRMABLE_FLAGS = 0x3 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400
FLAG_SOUND_ACK, FLAG_SPEAKER_INFO = 0x4, 0x80
SERVE_NETWORKS = ["TEST", "OTHER"]
SERVE_CLIENTS = [
    {"callsign": "R1ABC, Alice", "band": "PMR446 CH2", "description": "Gateway A",
     "country": "Testland", "city": "Town A", "id": "1002", "type": 1},
    {"callsign": "DL2XYZ, Bob", "band": "PC Only", "description": "Desk", "country": "Testland",
     "city": "Town B", "id": "1003", "type": 2},
    {"callsign": "G3QRP, Carol", "band": "PMR446 CH5", "description": "Portable",
     "country": "Otherland", "city": "Town C", "id": "1004", "type": 1, "visible": 2},
]
# The GSM WAV49 format chunk of a mono 8000 Hz file: 65-byte blocks of 320 samples.
GSM_WAV_FMT = bytes.fromhex("31000100401f0000590600004100000002004001")


def gsm_wav_blocks(data):
    """The 65-byte GSM blocks of the data chunk of a GSM WAV file; ValueError when it is none."""
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = body
        elif cid == b"data":
            if fmt is None or int.from_bytes(fmt[:2], "little") != 0x31:
                raise ValueError("not a GSM WAV file")
            body = body[:len(body) - len(body) % VOICE_BLOCK_SIZE]
            return [body[k:k + VOICE_BLOCK_SIZE] for k in range(0, len(body), VOICE_BLOCK_SIZE)]
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def gsm_wav(blocks):
    """A GSM WAV file (mono, 8000 Hz) of 65-byte blocks, as sox and other players read it."""
    data = b"".join(blocks)
    fact = (len(blocks) * 320).to_bytes(4, "little")
    body = (b"WAVE" + b"fmt " + len(GSM_WAV_FMT).to_bytes(4, "little") + GSM_WAV_FMT
            + b"fact" + (4).to_bytes(4, "little") + fact
            + b"data" + len(data).to_bytes(4, "little") + data + (b"\0" if len(data) & 1 else b""))
    return b"RIFF" + len(body).to_bytes(4, "little") + body


def tone_blocks(frequency, seconds, level):
    """GSM blocks of a sine tone made by sox; RuntimeError when sox is missing or fails."""
    import shutil
    import subprocess
    import tempfile
    sox = shutil.which("sox")
    if sox is None:
        raise RuntimeError("sox is not installed (Debian package sox); it makes the test tone")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "tone.wav")
        run = subprocess.run([sox, "-D", "-n", "-r", "8000", "-c", "1", "-e", "gsm-full-rate", path,
                              "synth", str(seconds), "sine", str(frequency), "vol", str(level)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("sox failed: %s" % run.stderr.strip())
        with open(path, "rb") as f:
            return gsm_wav_blocks(f.read())


class Serving:
    """Serves clients one after another on one listener like a working server: every login is
    answered (with success, or with a refusal for the first `refuse` logins, all when -1), followed
    by the networks, the client list the client asked for (TLV for VAQ and DIFF, a count for COUNT,
    none for NOLIST) and the client's own index; then keep-alives every `keepalive_ms`, a test tone
    from a speaker of the list every `tone_every_s` seconds (first after `tone_first_s`), approval
    of every transmit request, and a record of the client's voice. Events go to `events` (one JSON
    object a line) and, shortly, to standard output."""

    def __init__(self, listener, tone_every_s=0.0, tone_first_s=None, tone_blocks_list=None,
                 keepalive_ms=1000, drop_after_s=0.0, refuse=0, stop_after_s=0.0, backup=None,
                 events=None, voice_dir=None, speaker=1, quiet=False):
        self.srv = FakeVaqServer(idle_ms=10 ** 12, max_ms=10 ** 12, listener=listener,
                                 keep_events=False, max_connections=None)
        self.tone_every = tone_every_s
        self.tone_first = tone_every_s if tone_first_s is None else tone_first_s
        blocks = list(tone_blocks_list or [])
        blocks += [SILENCE_BLOCK] * (-len(blocks) % 5)
        self.frames = [b"".join(blocks[k:k + 5]) for k in range(0, len(blocks), 5)]
        self.keepalive = keepalive_ms / 1000.0
        self.drop_after, self.refuse, self.backup = drop_after_s, refuse, backup
        self.stop_at = time.monotonic() + stop_after_s if stop_after_s > 0 else None
        self.events = events
        self.voice_dir = voice_dir
        self.speaker = speaker
        self.quiet = quiet
        self.logins = 0
        self.transmissions = 0
        self.commands = queue.Queue()
        self.events_lock = threading.Lock()

    # events ---------------------------------------------------------------------------------
    def emit(self, event, conn=0, say=None, **fields):
        record = dict({"event": event, "t_ms": self.srv.now_ms(), "conn": conn}, **fields)
        with self.events_lock:
            if self.events is not None:
                self.events.write(json.dumps(record, separators=(",", ":")) + "\n")
                self.events.flush()
            if not self.quiet and say is not None:
                print("[fake server %8.3f] %s" % (record["t_ms"] / 1000.0, say), flush=True)

    def command(self, word):
        """"tone" starts a tone now, "drop" drops the client, "stop" ends the server."""
        self.commands.put(word.strip())

    def _stop_due(self):
        return self.stop_at is not None and time.monotonic() >= self.stop_at

    # the loop -------------------------------------------------------------------------------
    def run(self):
        try:
            while not self.srv.stopped.is_set():
                if self._stop_due():
                    break
                try:
                    word = self.commands.get_nowait()
                    if word == "stop":
                        break
                except queue.Empty:
                    pass
                try:
                    conn = self.srv.accept(timeout_ms=200)
                except ScriptFailure:
                    continue
                self._session(conn)
        finally:
            self.emit("stop", say="stopped")
            self.srv.stop()

    def _session(self, conn):
        n = conn.number
        self.emit("connect", n, say="connection %d" % n)
        try:
            unit = self.srv.expect_login(timeout_ms=10000)
        except ScriptFailure as exc:
            self.emit("bad_login", n, say="no login on connection %d: %s" % (n, exc),
                      reason=str(exc))
            conn.close()
            return
        items = dict((k, v) for k, v in unit["items"])
        self.logins += 1
        self.emit("login", n, items=items, login=self.logins,
                  say="login %d from %s to network %s" % (self.logins, items.get("ON"),
                                                          items.get("NT")))
        try:
            if self.refuse < 0 or self.logins <= self.refuse:
                conn.send(answer(set={"AL": "WRONG"}))
                self.emit("refused", n, say="login refused")
                self.srv.sleep(200)
                conn.close()
                return
            self._serve(conn, items)
        except ScriptFailure as exc:
            self.emit("error", n, say="connection %d ended: %s" % (n, exc), reason=str(exc))
        conn.close()

    def _serve(self, conn, items):
        n = conn.number
        cef = items.get("CEF", "0")
        sef = (int(cef) if cef.isdigit() else 0) & SERVE_CONFIRMABLE_FLAGS
        wanted = items.get("NT", "")
        network = next((x for x in SERVE_NETWORKS if x.upper() == wanted.upper()), SERVE_NETWORKS[0])
        me = {"callsign": items.get("ON", ""), "band": items.get("BC", ""),
              "description": items.get("DS", ""), "country": items.get("NN", ""),
              "city": items.get("CT", ""), "id": "1001",
              "type": int(items.get("CL", "2")[:1] or 2) if items.get("CL", "2")[:1].isdigit() else 2}
        clients = [me] + SERVE_CLIENTS
        changes = {"SEF": str(sef) if sef else None, "NT": network}
        if self.backup:
            changes.update({"BN": self.backup[0], "BP": str(self.backup[1])})
        payload = answer(set=changes) + networks(SERVE_NETWORKS)
        fmt = sef & 3
        if fmt in (0, 3):
            payload += client_list("tlv", clients)
        elif fmt == 2:
            payload += client_list("count", clients)
        payload += own_index(0)
        conn.send(payload)
        self.emit("logged_in", n, sef=sef, network=network,
                  say="logged in to %s, flags %d" % (network, sef))

        now = time.monotonic()
        next_ka = now + self.keepalive
        next_tone = now + self.tone_first if self.tone_every > 0 and self.frames else None
        drop_at = now + self.drop_after if self.drop_after > 0 else None
        tx = False
        tx_blocks, tx_lines = [], 0
        speaking, speak_next = None, 0.0
        while not self.srv.stopped.is_set():
            now = time.monotonic()
            if self._stop_due():
                self.srv.stopped.set()
                break
            try:
                word = self.commands.get_nowait()
            except queue.Empty:
                word = None
            if word == "stop":
                self.srv.stopped.set()
                break
            if word == "drop":
                drop_at = now
            if word == "tone" and self.frames:
                next_tone = now
            if drop_at is not None and now >= drop_at:
                self.emit("drop", n, say="dropping the client")
                return
            # the tone: one frame of five blocks every 200 ms, then a keep-alive ends it
            if speaking is not None and now >= speak_next:
                conn.send(voice(self.speaker, self.frames[speaking]))
                speaking += 1
                speak_next += 0.2
                if speaking == len(self.frames):
                    conn.send(keepalive())
                    speaking = None
                    next_ka = now + self.keepalive
                    self.emit("tone_end", n, say="tone ended")
            if speaking is None and not tx and next_tone is not None and now >= next_tone:
                if sef & FLAG_SPEAKER_INFO:
                    conn.send(speaker_info(SERVE_CLIENTS[self.speaker - 1]))
                speaking, speak_next = 0, now
                next_tone = now + self.tone_every if self.tone_every > 0 else None
                self.emit("tone_start", n, speaker=self.speaker, frames=len(self.frames),
                          say="tone from entry %d, %d frames" % (self.speaker, len(self.frames)))
                continue
            if now >= next_ka:
                if speaking is None and not tx:
                    conn.send(keepalive())
                elif tx and sef & FLAG_SOUND_ACK:
                    conn.send(keepalive2())
                next_ka = now + self.keepalive
            due = [next_ka] + [t for t in (drop_at, next_tone if not tx else None,
                                           speak_next if speaking is not None else None,
                                           self.stop_at) if t is not None]
            try:
                unit = conn.units.get(timeout=max(0.0, min(0.05, min(due) - now)))
            except queue.Empty:
                continue
            kind, text = unit["kind"], unit.get("text", "")
            if kind == "close":
                if tx:
                    self._tx_end(n, tx_blocks, tx_lines, "close")
                self.emit("close", n, say="client closed connection %d" % n)
                return
            if kind == "voice":
                raw_bytes = bytes.fromhex(unit["hex"])
                tx_lines += 1
                tx_blocks += [raw_bytes[k:k + VOICE_BLOCK_SIZE]
                              for k in range(0, len(raw_bytes), VOICE_BLOCK_SIZE)]
                self.emit("voice", n, cmd=unit["cmd"], line=tx_lines, during_tx=tx,
                          blocks=len(raw_bytes) // VOICE_BLOCK_SIZE)
            elif kind == "line" and text == "TX0":
                if speaking is not None:
                    self.emit("tx_request", n, approved=False, say="transmit request while speaking")
                else:
                    conn.send(own_index(0))
                    tx, tx_blocks, tx_lines = True, [], 0
                    self.emit("tx_request", n, approved=True, say="transmit request approved")
            elif kind == "line" and text == "RX0":
                if tx:
                    tx = False
                    self._tx_end(n, tx_blocks, tx_lines, "RX0")
                    next_ka = now + self.keepalive
                self.emit("rx0", n)
            elif kind == "line" and text == "P":
                pass
            else:
                self.emit("line", n, kind=kind, text=text[:200], say="client line %r" % text[:80])

    def _tx_end(self, n, blocks, lines, how):
        self.transmissions += 1
        path = None
        if self.voice_dir and blocks:
            path = os.path.join(self.voice_dir, "tx-%d.wav" % self.transmissions)
            with open(path + ".tmp", "wb") as f:
                f.write(gsm_wav(blocks))
            os.replace(path + ".tmp", path)
        self.emit("tx_end", n, lines=lines, blocks=len(blocks), wav=path, ended_by=how,
                  say="transmission %d ended by %s: %d voice lines, %.2f s"
                      % (self.transmissions, how, lines, len(blocks) * 0.04))


def serve(args):
    """--serve: returns the exit code."""
    try:
        blocks = tone_blocks(args.tone_hz, args.tone_seconds, args.tone_level) \
            if args.tone_every > 0 or args.commands else []
    except RuntimeError as exc:
        print("fake server: %s" % exc, file=sys.stderr)
        return 2
    if args.tone_wav and blocks:
        with open(args.tone_wav, "wb") as f:
            f.write(gsm_wav(blocks))
    backup = None
    if args.backup:
        host, _, port = args.backup.rpartition(":")
        if not host or not port.isdigit():
            print("fake server: --backup wants HOST:PORT", file=sys.stderr)
            return 2
        backup = (host, int(port))
    try:
        listener = make_listener(args.port or 0, args.host)
    except OSError as exc:
        print("fake server: cannot listen on %s:%s: %s" % (args.host, args.port, exc), file=sys.stderr)
        return 2
    events = open(args.events, "a", encoding="utf-8") if args.events else None
    if args.voice_dir:
        os.makedirs(args.voice_dir, exist_ok=True)
    serving = Serving(listener, tone_every_s=args.tone_every, tone_first_s=args.tone_first,
                      tone_blocks_list=blocks, keepalive_ms=args.keepalive_ms,
                      drop_after_s=args.drop_after, refuse=args.refuse,
                      stop_after_s=args.stop_after, backup=backup, events=events,
                      voice_dir=args.voice_dir, speaker=args.speaker, quiet=args.quiet)
    if args.commands:
        def read_commands():
            for line in sys.stdin:
                serving.command(line)
        threading.Thread(target=read_commands, daemon=True).start()
    import signal
    signal.signal(signal.SIGTERM, lambda *_: serving.command("stop"))
    write_port(listener.getsockname()[1], args.port_file)
    try:
        serving.run()
    except KeyboardInterrupt:
        pass
    finally:
        listener.close()
        if events is not None:
            events.close()
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Fake Vaq server driven by a JSON script.")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--script", help="JSON file of steps")
    source.add_argument("--sessions", action="store_true",
                        help="read one script per line from standard input, serve them in turn "
                             "and print a RECORD line after each")
    source.add_argument("--serve", action="store_true",
                        help="serve clients like a working server (see the serving options)")
    serving = parser.add_argument_group("serving options")
    serving.add_argument("--host", default="127.0.0.1", help="address to listen on")
    serving.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    serving.add_argument("--tone-every", type=float, default=0.0, metavar="S",
                         help="send a test tone every S seconds (0: only on the command)")
    serving.add_argument("--tone-first", type=float, default=None, metavar="S",
                         help="the first tone S seconds after the login (default --tone-every)")
    serving.add_argument("--tone-hz", type=float, default=1000.0)
    serving.add_argument("--tone-seconds", type=float, default=2.0)
    serving.add_argument("--tone-level", type=float, default=0.3, help="0..1 of full scale")
    serving.add_argument("--speaker", type=int, default=1, choices=range(1, len(SERVE_CLIENTS) + 1),
                         help="list entry that speaks the tone")
    serving.add_argument("--keepalive-ms", type=int, default=1000)
    serving.add_argument("--drop-after", type=float, default=0.0, metavar="S",
                         help="drop each client S seconds after its login")
    serving.add_argument("--refuse", type=int, default=0, metavar="N",
                         help="refuse the first N logins (-1: all) with WRONG")
    serving.add_argument("--stop-after", type=float, default=0.0, metavar="S",
                         help="end the server S seconds after its start")
    serving.add_argument("--backup", metavar="HOST:PORT", help="name a backup server at login")
    serving.add_argument("--events", metavar="FILE", help="append the events here, a JSON a line")
    serving.add_argument("--voice-dir", metavar="DIR",
                         help="write each transmission of the client here as tx-<n>.wav (GSM)")
    serving.add_argument("--tone-wav", metavar="FILE",
                         help="write the test tone's GSM blocks here as a GSM WAV")
    serving.add_argument("--commands", action="store_true",
                         help="read commands from standard input: tone, drop, stop")
    serving.add_argument("--quiet", action="store_true", help="no event lines on standard output")
    parser.add_argument("--record", help="write the JSON record here on exit (in sessions mode "
                                         "the list of the sessions' records)")
    parser.add_argument("--port-file", help="write the listening port here")
    args = parser.parse_args(argv)
    if args.serve:
        return serve(args)
    if args.sessions:
        records = serve_sessions(args.port_file)
        result = records
        ok = all(r["ok"] for r in records)
    else:
        try:
            with open(args.script, encoding="utf-8") as f:
                script = normalize_script(json.load(f))
        except (OSError, ValueError) as exc:
            print("bad script: %s" % exc, file=sys.stderr)
            return 2
        listener = make_listener()
        write_port(listener.getsockname()[1], args.port_file)
        try:
            result = run_session(script, listener)
        finally:
            listener.close()
        print_failures(result)
        ok = result["ok"]
    if args.record:
        with open(args.record, "w", encoding="utf-8") as f:
            json.dump(result, f, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
