"""Self-test of the fake Vaq server: a raw-socket client written here walks the handshake variants,
sends every kind of client line and checks the bytes the server sends back."""

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import fake_vaq_server as fake

HERE = os.path.dirname(os.path.abspath(__file__))

LOGIN = (b"CT:<VX>2014004</VX><EA>t@example.org</EA><PW>pw123</PW><ON>N0CALL, Tester</ON><CL>2</CL>"
         b"<BC>PC Only</BC><DS>Test client</DS><NN>Testland</NN><CT>Town</CT><NT>TEST</NT>"
         b"<CEF>1869</CEF><U8TF>200Dt@example.org105pw12320EN0CALL, Tester307PC Only40BTest client"
         b"508Testland604Town704TEST</U8TF>\r\n")
PROBE = (b"CT:<VX>2014004</VX><EA>@</EA><PW></PW><ON></ON><CL>2</CL><BC>PC Only</BC><DS></DS>"
         b"<NN></NN><CT></CT><NT></NT>\r\n")
DEFAULT_ANSWER = (b"2014004\r\n<SV>2014004</SV><SEF>1869</SEF><AL>OK</AL><NT>TEST</NT><ID>1001</ID>"
                  b"<MTU>Welcome</MTU><TT>120</TT><AVR>fake-1</AVR><EM>V</EM><UT>3600</UT>\r\n")


def login_with_version(version):
    return LOGIN.replace(b"<VX>2014004</VX>", b"<VX>%d</VX>" % version)


class RawClient:
    """The client side, written against the wire format only."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=3)

    def send(self, data):
        self.sock.sendall(data)

    def recv_exact(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise AssertionError("server closed after %r" % data)
            data += chunk
        return data

    def recv_until_closed(self):
        data = b""
        while True:
            chunk = self.sock.recv(4096)
            if not chunk:
                return data
            data += chunk

    def close(self):
        self.sock.close()


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.srv = fake.FakeVaqServer(idle_ms=10000, max_ms=60000)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.srv.stop()

    def connect(self):
        client = RawClient(self.srv.port)
        self.clients.append(client)
        self.srv.accept(timeout_ms=2000)
        return client

    def logged_in(self, answer_bytes=DEFAULT_ANSWER):
        client = self.connect()
        client.send(LOGIN)
        self.srv.expect_login(line=LOGIN[:-2].decode())
        self.srv.send(answer_bytes)
        self.assertEqual(client.recv_exact(len(answer_bytes)), answer_bytes)
        client.send(b"RX0\r\n")
        self.srv.expect(match="RX0")
        return client


class HandshakeTest(ServerCase):
    def test_default_login_answer_and_networks_bytes(self):
        client = self.connect()
        client.send(LOGIN)
        unit = self.srv.expect_login(items={"VX": "2014004", "CEF": "1869", "PW": "pw123"})
        self.assertEqual(unit["u8tf"], {"type": "2", "items": [
            ["0", "t@example.org"], ["1", "pw123"], ["2", "N0CALL, Tester"], ["3", "PC Only"],
            ["4", "Test client"], ["5", "Testland"], ["6", "Town"], ["7", "TEST"]]})
        self.srv.send(fake.answer())
        self.assertEqual(client.recv_exact(len(DEFAULT_ANSWER)), DEFAULT_ANSWER)
        client.send(b"ST:1\r\nRX0\r\n")
        self.assertEqual(self.srv.expect()["text"], "ST:1")
        self.srv.expect(match="RX0", skip=())
        self.srv.send(parts=[{"op": "own_index", "entry": 2},
                             {"op": "networks", "names": ["TEST", "OTHER"]}])
        self.assertEqual(client.recv_exact(20), b"\x01\x00\x03\x052\r\nTEST\r\nOTHER\r\n")

    def test_login_line_variants(self):
        vaq_format = LOGIN.split(b"<CEF>")[0] + b"<CEF>64</CEF>\r\n"
        no_flags = LOGIN.split(b"<CEF>")[0] + b"\r\n"
        u8tf_without_cef = LOGIN.replace(b"<CEF>1869</CEF>", b"")
        swapped = LOGIN.replace(b"<EA>t@example.org</EA><PW>pw123</PW>",
                                b"<PW>pw123</PW><EA>t@example.org</EA>")
        bad_u8tf = LOGIN.replace(b"704TEST</U8TF>", b"709TEST</U8TF>")
        cases = [(LOGIN, True), (PROBE, True), (vaq_format, True), (no_flags, True),
                 (u8tf_without_cef, False), (swapped, False), (bad_u8tf, False),
                 (b"XX:" + LOGIN[3:], False), (LOGIN[:-2] + b"\n", False)]
        for line, accepted in cases:
            with self.subTest(line=line[:60]):
                client = self.connect()
                client.send(line)
                if accepted:
                    unit = self.srv.expect_login(line=line[:-2].decode(), timeout_ms=1000)
                    self.assertEqual(unit["items"][0], ["VX", "2014004"])
                else:
                    with self.assertRaises(fake.ScriptFailure):
                        self.srv.expect_login(timeout_ms=1000)

    def test_phase2_line_follows_only_answers_selecting_the_2010002_login(self):
        kp = {"KP": "123456"}
        cases = [  # (client version, changes to the answer, phase-2 line due)
            (2014004, dict(SV="2010002", **kp), True),
            (2014004, dict(SV="2011000", **kp), True),
            (2014004, dict(SV="2012001", **kp), True),
            (2014004, dict(SV="2012000", **kp), False),
            (2014004, dict(SV="2013002", **kp), False),
            (2011002, dict(SV="2013002", **kp), True),
            (2014004, dict(SV="2014000", **kp), False),
            (2014004, dict(SV="2014004", **kp), False),
            (2014004, dict(SV="2020000", **kp), False),
            (2014004, dict(SV="2010002"), False),                      # no control value
            (2014004, dict(SV="2010002", KP="12345"), False),          # not six digits
            (2014004, dict(SV="2010002", KP="12a456"), False),
            (2014004, dict(SV="2010002", KP=" 123456"), False),
            (2014004, dict(SV="2010002", AL="wrong", **kp), False),    # refusal
            (2014004, dict(SV="2010002", AL="BLOCK", **kp), False),
            (2014004, dict(SV="2010002", AL="foo", **kp), True),       # any other word is a user
            (2014004, dict(SV="20x", **kp), False),
            (2014004, dict(SV=None, **kp), False),
            (2014004, dict(SV="2010002", AL=None, **kp), False),
            (2014004, dict(SV="\x01 2010002", **kp), True),            # leading bytes <= 32
            (2014004, dict(SV="-99999999999", **kp), False),          # beyond 32 bits
            (2014004, dict(SV="2010002", AL="\x01WRONG\x1f", **kp), False),  # trimmed refusal
            # cut at the line limit inside a later item: the items before the cut still count
            (2014004, dict(SV="2010002", **kp, ZZ="x" * 3000), True),
            # only the first 64 items of the answer are looked at
            (2014004, dict(SV="2010002", **{"X%d" % i: "1" for i in range(60)}, **kp), False),
        ]
        for version, changes, due in cases:
            with self.subTest(version=version, changes=changes):
                client = self.connect()
                client.send(login_with_version(version))
                self.srv.expect_login(items={"VX": str(version)})
                data = fake.answer(set=changes)
                self.srv.send(data)
                self.assertEqual(client.recv_exact(len(data)), data)
                client.send(b"54321\r\nRX0\r\n")
                if due:
                    self.assertEqual(self.srv.expect_phase2()["text"], "54321")
                    self.srv.expect(match="RX0", skip=())
                else:
                    with self.assertRaisesRegex(fake.ScriptFailure, "unexpected client line"):
                        self.srv.expect(match="RX0", skip=())

    def test_refusal_close_and_reconnect(self):
        client = self.connect()
        client.send(LOGIN)
        self.srv.expect_login()
        self.srv.send(fake.answer(set={"AL": "WRONG"}))
        client.close()
        self.srv.expect_close(timeout_ms=1000)
        again = RawClient(self.srv.port)
        self.clients.append(again)
        self.srv.accept(timeout_ms=1000)
        again.send(LOGIN)
        self.srv.expect_login()
        self.srv.close()
        self.assertEqual(again.recv_until_closed(), b"")
        kinds = [(e["conn"], e["kind"]) for e in self.srv.record()["events"] if e["dir"] != "S"]
        self.assertEqual(kinds, [(1, "connect"), (1, "login"), (1, "close"), (2, "connect"),
                                 (2, "login"), (2, "server_close")])


class AnswerBytesTest(unittest.TestCase):
    def test_answer_variants(self):
        cases = [
            (dict(line1="abc"), DEFAULT_ANSWER.replace(b"2014004\r\n", b"abc\r\n", 1)),
            (dict(eol="\n"), DEFAULT_ANSWER.replace(b"\r\n", b"\n")),
            (dict(set={"SEF": None}), DEFAULT_ANSWER.replace(b"<SEF>1869</SEF>", b"")),
            (dict(set={"SEF": "16", "AL": "admin"}),
             DEFAULT_ANSWER.replace(b"1869", b"16").replace(b">OK<", b">admin<")),
            (dict(set={"BN": "backup.example", "BP": "5300"}),
             DEFAULT_ANSWER[:-2] + b"<BN>backup.example</BN><BP>5300</BP>\r\n"),
            (dict(items=[("SV", "2014000"), ("AL", "OK")]),
             b"2014004\r\n<SV>2014000</SV><AL>OK</AL>\r\n"),
            (dict(line2=""), b"2014004\r\n\r\n"),
            (dict(line2="x" * 2400), b"2014004\r\n" + b"x" * 2400 + b"\r\n"),
        ]
        for params, want in cases:
            with self.subTest(params=str(params)[:60]):
                self.assertEqual(fake.answer(**params), want)


class MarkerBytesTest(unittest.TestCase):
    def test_markers(self):
        silence = fake.SILENCE_BLOCK
        tag_client = {"S": "0", "M": "0", "NN": "Testland", "CT": "Town", "BC": "145.500FM",
                      "CL": "1", "ON": "A1AAA, Al", "ID": "2001", "DS": "Remote gw"}
        tlv_client = {"type": 1, "callsign": "A1AAA, Al", "id": "2001"}
        cases = [
            (fake.keepalive(), b"\x00"),
            (fake.keepalive2(), b"\x89"),
            (fake.own_index(2), b"\x01\x00\x03"),
            (fake.own_index(299), b"\x01\x01\x2c"),
            (fake.voice(0), b"\x02\x00\x01" + silence * 5),
            (fake.voice(0, short=True), b"\x81\x00\x01" + silence),
            (fake.voice(1, blocks=[bytes(range(65))] * 5), b"\x02\x00\x02" + bytes(range(65)) * 5),
            (fake.networks(["TEST", "OTHER"]), b"\x052\r\nTEST\r\nOTHER\r\n"),
            (fake.networks([], count=0), b"\x050\r\n"),
            (fake.client_list("count", [{}] * 5), b"\x825\r\n"),
            (fake.client_list("tag", [tag_client]),
             b"\x03\x00\x001\r\n<S>0</S><M>0</M><NN>Testland</NN><CT>Town</CT><BC>145.500FM</BC>"
             b"<CL>1</CL><ON>A1AAA, Al</ON><ID>2001</ID><DS>Remote gw</DS>\r\n"),
            (fake.client_list("tlv", [tlv_client]), b"\x83\x00\x001\r\n90209A1AAA, Al8042001\r\n"),
            (fake.tlv_client_line({"visible": 0, "muted": True, "listen_only": True, "type": 0,
                                   "callsign": "Ünï"}), b"8C205\xc3\x9cn\xc3\xaf"),
            (fake.client_list("delta", [
                {"index": 1, "cmd": "+", "client": {"type": 1, "callsign": "B2BBB, Bo", "id": "2002"}},
                {"index": 0, "cmd": "*", "status": "8C"}, {"index": 2, "cmd": "-", "count": 1}]),
             b"\x84\x00\x003\r\n0001+90209B2BBB, Bo8042002\r\n0000*8C\r\n0002-1\r\n"),
            (fake.message("2001", ["Hello there"]), b"\x043\r\n2001\r\nHello there\r\nP\r\n"),
            (fake.message("2001", [], flag="A", utf8=True), b"\x852\r\n2001\r\nA\r\n"),
            (fake.message("2001", ["x"], count=1), b"\x041\r\n2001\r\nx\r\nP\r\n"),
            (fake.list_marker("modes", ["1", "0"]), b"\x0a2\r\n1\r\n0\r\n"),
            (fake.list_marker(0x0B, ["Welcome"]), b"\x0b1\r\nWelcome\r\n"),
            (fake.list_marker("notices", [{"hex": "cff0e8e2e5f2"}]),
             b"\x0b1\r\n\xcf\xf0\xe8\xe2\xe5\xf2\r\n"),
            (fake.list_marker("blocks_tlv", [{"type": 1, "callsign": "Ж1", "id": "2001",
                                              "admin_utf8": "Ад", "release": 1700000300,
                                              "registered": 1700000000}]),
             b"\x861\r\n11" b"203\xd0\x961" b"8042001" b"A04\xd0\x90\xd0\xb4" b"B0A1700000300"
             b"C0A1700000000\r\n"),
            (fake.list_marker("access_tlv", [{"marked": False, "email": "a@b", "utf8": False}]),
             b"\x8b1\r\n01003a@b\r\n"),
            (fake.list_marker("admins_tlv", [{"id": "7"}, "raw"]), b"\x882\r\n12\x38017\r\nraw\r\n"),
            (fake.list_marker("mutes", [{"ID": "2001", "RT": "0"}]),
             b"\x091\r\n<ID>2001</ID><RT>0</RT>\r\n"),
            (fake.list_marker("access", [[("AI", "1"), ("ID", "a@b")]]),
             b"\x071\r\n<AI>1</AI><ID>a@b</ID>\r\n"),
            (fake.speaker_info(tlv_client), b"\x8e90209A1AAA, Al8042001\r\n"),
            (fake.messenger_info(tlv_client), b"\x8f90209A1AAA, Al8042001\r\n"),
            (fake.cache_set(5, tlv_client), b"\x910590209A1AAA, Al8042001\r\n"),
            (fake.cache_speaker(32), b"\x9220\r\n"),
            (fake.cache_messenger(200), b"\x9381C8\r\n"),
            (fake.net_change([("SEF", "1869"), ("AL", "OK"), ("NT", "OTHER")]),
             b"\x90<SEF>1869</SEF><AL>OK</AL><NT>OTHER</NT>\r\n"),
        ]
        for got, want in cases:
            with self.subTest(want=want[:40]):
                self.assertEqual(got, want)
        with self.assertRaises(ValueError):
            fake.voice(0, blocks=b"\x00" * 64, short=True)

    def test_hex_length_prefix(self):
        for n, want in [(0, b"00"), (127, b"7F"), (128, b"8180"), (255, b"81FF"), (256, b"820100"),
                        (300, b"82012C"), (65536, b"83010000"), (16777216, b"8401000000")]:
            with self.subTest(n=n):
                self.assertEqual(fake.hexnum(n), want)
                self.assertEqual(fake.read_hexnum(want + b"zz", 0), (n, len(want)))
        self.assertEqual(fake.hexlen("x" * 130)[:4], b"8182")
        for bad in (b"80", b"85", b"G0", b"8", b"8201"):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    fake.read_hexnum(bad, 0)


class ClientLinesTest(ServerCase):
    def test_every_client_line_in_any_segmentation(self):
        payload = (b"\r\n" * 160) + bytes(range(5))          # raw voice may hold CR LF
        stream = [
            (b"TX0\r\n", {"kind": "line", "cmd": "TX0"}),
            (b"TX1\r\n" + payload, {"kind": "voice", "cmd": "TX1", "hex": payload.hex()}),
            (b"TX8\r\n" + payload[:65], {"kind": "voice", "cmd": "TX8", "hex": payload[:65].hex()}),
            (b"P\r\n", {"kind": "line", "cmd": "P"}),
            (b"ST:2\r\n", {"kind": "line", "cmd": "ST", "value": "2"}),
            (b"RX0\r\n", {"kind": "line", "cmd": "RX0"}),
            (b"TM:<ID>2001</ID><MS>auto text</MS>\r\n",
             {"kind": "line", "cmd": "TM", "items": [["ID", "2001"], ["MS", "auto text"]]}),
            (b"TM:<ID></ID><MS>Hi</MS>\r\n",
             {"kind": "line", "cmd": "TM", "items": [["ID", ""], ["MS", "Hi"]]}),
            (b"TME:0002Hi02Hi\r\n", {"kind": "line", "cmd": "TME", "fields": ["", "Hi", "Hi"]}),
            (b"TME:042001" + fake.hexlen("é" * 70) + fake.hexlen("é" * 70) + b"\r\n",
             {"kind": "line", "cmd": "TME", "fields": ["2001", "é" * 70, "é" * 70]}),
            (b"MC:<IP>2001</IP><TI>300</TI>\r\n",
             {"kind": "line", "cmd": "MC", "items": [["IP", "2001"], ["TI", "300"]]}),
            (b"UM:<IP>2001</IP>\r\n", {"kind": "line", "cmd": "UM", "items": [["IP", "2001"]]}),
            (b"BC:<IP>2001</IP><TI>-1</TI>\r\n",
             {"kind": "line", "cmd": "BC", "items": [["IP", "2001"], ["TI", "-1"]]}),
            (b"UC:<IP>2001</IP>\r\n", {"kind": "line", "cmd": "UC", "items": [["IP", "2001"]]}),
            (b"AA:<IP>2001</IP>\r\n", {"kind": "line", "cmd": "AA", "items": [["IP", "2001"]]}),
            (b"DA:<IP>2001</IP>\r\n", {"kind": "line", "cmd": "DA", "items": [["IP", "2001"]]}),
            (b"AT:<EA>a@b.c</EA><EAU>a@b.c</EAU>\r\n",
             {"kind": "line", "cmd": "AT", "items": [["EA", "a@b.c"], ["EAU", "a@b.c"]]}),
            (b"DT:<EA>a@b.c</EA>\r\n", {"kind": "line", "cmd": "DT", "items": [["EA", "a@b.c"]]}),
            (b"ETX:<EA>a@b.c</EA>\r\n", {"kind": "line", "cmd": "ETX", "items": [["EA", "a@b.c"]]}),
            (b"RTX:<EA>a@b.c</EA>\r\n", {"kind": "line", "cmd": "RTX", "items": [["EA", "a@b.c"]]}),
            (b"ENA:1\r\n", {"kind": "line", "cmd": "ENA", "value": "1"}),
            (b"TXR:0\r\n", {"kind": "line", "cmd": "TXR", "value": "0"}),
            (b"AI:<SMS>Hello</SMS>\r\n", {"kind": "line", "cmd": "AI", "items": [["SMS", "Hello"]]}),
            (b"AIU:05Hello05Hello\r\n", {"kind": "line", "cmd": "AIU", "fields": ["Hello", "Hello"]}),
            (b"MVU:04200105OTHER82012C\r\n",
             {"kind": "line", "cmd": "MVU", "fields": ["2001", "OTHER"], "number": 300}),
            (b"MVU:0420010000\r\n", {"kind": "line", "cmd": "MVU", "fields": ["2001", ""], "number": 0}),
        ]
        data = b"".join(chunk for chunk, _ in stream)
        rng = random.Random(7)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                client = self.logged_in()
                pos = 0
                while pos < len(data):          # random segment sizes, 1 byte at the smallest
                    step = rng.choice([1, 2, 5, 70, 400])
                    client.send(data[pos:pos + step])
                    pos += step
                for _, want in stream:
                    got = self.srv.expect(skip=(), timeout_ms=2000)
                    self.assertEqual({k: got[k] for k in want}, want)
                self.srv.expect_silence(100, skip=())

    def test_malformed_client_lines_fail(self):
        bad = [b"FOO\r\n", b"RX0\n", b"ST:3\r\n", b"TM:<ID>1</ID>\r\n", b"TM:<MS>x</MS><ID>1</ID>\r\n",
               b"MC:<IP>1</IP><TI>1</TI><TI>2</TI>\r\n", b"TME:05ab0000\r\n", b"TME:0000\r\n",
               b"AIU:01a01bX\r\n", b"MVU:01a01b80\r\n", b"AT:<EA>a</EA\r\n", b"CT:<VX>1</VX>\r\n",
               b"P \r\n"]
        client = self.logged_in()
        for line in bad:
            with self.subTest(line=line):
                client.send(line)
                with self.assertRaises(fake.ScriptFailure):
                    self.srv.expect(skip=(), timeout_ms=1000)

    def test_overlong_line_is_cut_off(self):
        client = self.logged_in()
        client.send(b"x" * (fake.MAX_CLIENT_LINE + 10))
        with self.assertRaisesRegex(fake.ScriptFailure, "line too long"):
            self.srv.expect(timeout_ms=2000)
        self.assertEqual(client.recv_until_closed(), b"")


class TimingTest(ServerCase):
    def test_waits_are_bounded(self):
        self.connect()
        start = time.monotonic()
        with self.assertRaisesRegex(fake.ScriptFailure, "timed out"):
            self.srv.expect_login(timeout_ms=300)
        with self.assertRaisesRegex(fake.ScriptFailure, "did not close"):
            self.srv.expect_close(timeout_ms=200)
        with self.assertRaisesRegex(fake.ScriptFailure, "no connection"):
            self.srv.accept(timeout_ms=200)
        self.assertLess(time.monotonic() - start, 2.0)

    def test_silence_skips_keepalives_only(self):
        client = self.logged_in()
        client.send(b"P\r\n")
        self.srv.expect_silence(200)
        client.send(b"TX0\r\n")
        with self.assertRaisesRegex(fake.ScriptFailure, "expected silence"):
            self.srv.expect_silence(500)

    def test_periodic_sender_and_voice_stream(self):
        client = self.logged_in()
        self.srv.every(100, fake.keepalive())
        time.sleep(0.55)
        self.srv.stop_every()
        time.sleep(0.2)
        self.srv.voice_stream(entry=1, frames=3, period_ms=150)
        expected_voice = 3 * (3 + 325) + 1
        client.sock.settimeout(2)
        received = b""
        while not received.endswith(b"\x00" + fake.voice(1) * 3 + b"\x00"):
            chunk = client.sock.recv(4096)
            self.assertTrue(chunk)
            received += chunk
        keepalives = len(received) - expected_voice
        self.assertTrue(4 <= keepalives <= 6, keepalives)
        sends = [e["t_ms"] for e in self.srv.record()["events"]
                 if e["dir"] == "S" and e["hex"].startswith("020002")]
        gaps = [b - a for a, b in zip(sends, sends[1:])]
        self.assertTrue(all(120 <= g <= 400 for g in gaps), gaps)

    def test_idle_server_stops_by_itself(self):
        srv = fake.FakeVaqServer(idle_ms=200)
        self.assertTrue(srv.stopped.wait(2.0))
        # Its listening socket gets closed (a connect to the old port could reach another test's
        # server that got the same port in the meantime). The flag is set first, the socket
        # closed right after.
        deadline = time.monotonic() + 2.0
        while srv.listener.fileno() != -1 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(srv.listener.fileno(), -1)


class CommandLineTest(unittest.TestCase):
    def run_server(self, script):
        tmp = tempfile.mkdtemp()
        script_path, record_path = os.path.join(tmp, "s.json"), os.path.join(tmp, "r.json")
        with open(script_path, "w") as f:
            json.dump(script, f)
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_vaq_server.py"),
                                 "--script", script_path, "--record", record_path,
                                 "--port-file", os.path.join(tmp, "port")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.kill)
        first = proc.stdout.readline().decode()
        self.assertRegex(first, r"^PORT \d+\n$")
        with open(os.path.join(tmp, "port")) as f:
            self.assertEqual(f.read(), first.split()[1] + "\n")
        return proc, int(first.split()[1]), record_path

    def finish(self, proc, record_path):
        _, self.stderr = proc.communicate(timeout=15)
        with open(record_path) as f:
            return proc.returncode, json.load(f)

    def test_script_walks_a_2010002_login(self):
        proc, port, record_path = self.run_server({"idle_ms": 5000, "steps": [
            {"op": "accept", "timeout_ms": 5000},
            {"op": "expect_login", "line": LOGIN[:-2].decode()},
            {"op": "send", "parts": [{"op": "answer", "set": {"SV": "2010002", "KP": "123456"}},
                                     {"op": "networks", "names": ["TEST", "OTHER"]}]},
            {"op": "expect_phase2"},
            {"op": "expect", "match": "RX0"},
            {"op": "keepalive"},
            {"op": "expect_voice", "count": 2, "cmd": "TX1"},
            {"op": "close"}]})
        client = RawClient(port)
        client.send(LOGIN)
        want = fake.answer(set={"SV": "2010002", "KP": "123456"}) + b"\x052\r\nTEST\r\nOTHER\r\n"
        self.assertEqual(client.recv_exact(len(want)), want)
        client.send(b"98765\r\nRX0\r\n")
        self.assertEqual(client.recv_exact(1), b"\x00")
        client.send(b"P\r\n" + (b"TX1\r\n" + bytes(325)) * 2)
        self.assertEqual(client.recv_until_closed(), b"")
        client.close()
        code, record = self.finish(proc, record_path)
        self.assertEqual((code, record["ok"], record["failures"]), (0, True, []))
        units = [(e["kind"], e["text"]) for e in record["events"] if e["dir"] == "C"]
        self.assertEqual(units, [("login", LOGIN[:-2].decode()), ("phase2", "98765"),
                                 ("line", "RX0"), ("line", "P"), ("voice", "TX1"), ("voice", "TX1")])
        times = [e["t_ms"] for e in record["events"]]
        self.assertEqual(times, sorted(times))

    def test_failed_step_gives_exit_code_1_and_a_record(self):
        proc, port, record_path = self.run_server([
            {"op": "accept"}, {"op": "expect_login"}, {"op": "expect", "match": "RX0"},
            {"op": "close"}])
        client = RawClient(port)
        client.send(LOGIN + b"TX0\r\n")
        code, record = self.finish(proc, record_path)
        client.close()
        self.assertEqual(code, 1)
        self.assertEqual([(f["step"], f["op"]) for f in record["failures"]], [(2, "expect")])
        self.assertIn("'TX0'", record["failures"][0]["message"])
        self.assertIn(b"FAIL step 2 (expect)", self.stderr)

    def test_time_limit_and_bad_script(self):
        start = time.monotonic()
        proc, _, record_path = self.run_server({"max_ms": 300, "steps": [
            {"op": "accept", "timeout_ms": 60000}]})
        code, record = self.finish(proc, record_path)
        self.assertEqual(code, 1)
        self.assertLess(time.monotonic() - start, 5)
        self.assertIn("time limit", [e.get("reason") for e in record["events"]])
        proc, _, record_path = self.run_server([{"op": "no_such_step"}])
        self.assertEqual(self.finish(proc, record_path)[0], 1)


class SessionsTest(unittest.TestCase):
    """--sessions: one process, one port, a script per input line and a record per session."""

    def start(self):
        tmp = tempfile.mkdtemp()
        self.record_path = os.path.join(tmp, "all.json")
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_vaq_server.py"),
                                 "--sessions", "--record", self.record_path],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.kill)
        first = proc.stdout.readline().decode()
        self.assertRegex(first, r"^PORT \d+\n$")
        return proc, int(first.split()[1])

    @staticmethod
    def session(proc, script):
        proc.stdin.write(json.dumps(script).encode() + b"\n")
        proc.stdin.flush()

    def record(self, proc):
        line = proc.stdout.readline().decode()
        self.assertTrue(line.startswith("RECORD "), line)
        self.assertTrue(line.endswith("\n"))
        return json.loads(line[len("RECORD "):])

    def test_scripts_in_turn_on_one_port(self):
        proc, port = self.start()
        login = [{"op": "accept"}, {"op": "expect_login", "line": LOGIN[:-2].decode()}]
        # 1: a login that passes; the client connects before the script is even sent.
        early = RawClient(port)
        self.session(proc, {"idle_ms": 5000, "steps": login + [
            {"op": "send", "parts": [{"op": "answer"}]}, {"op": "expect", "match": "RX0"},
            {"op": "expect_close"}]})
        early.send(LOGIN)
        self.assertEqual(early.recv_exact(len(DEFAULT_ANSWER)), DEFAULT_ANSWER)
        early.send(b"RX0\r\n")
        early.close()
        first = self.record(proc)
        self.assertEqual((first["ok"], first["failures"], first["port"]), (True, [], port))
        self.assertEqual([(e["conn"], e["kind"]) for e in first["events"] if e["dir"] == "C"],
                         [(1, "login"), (1, "line"), (1, "close")])
        # 2: a client that connects between two sessions waits for the next one; a step fails.
        late = RawClient(port)
        time.sleep(0.3)
        self.session(proc, login + [{"op": "expect", "match": "RX0", "timeout_ms": 2000}])
        late.send(LOGIN + b"TX0\r\n")
        second = self.record(proc)
        late.close()
        self.assertFalse(second["ok"])
        self.assertEqual([(f["step"], f["op"]) for f in second["failures"]], [(2, "expect")])
        self.assertEqual([(e["conn"], e["kind"]) for e in second["events"] if e["dir"] == "C"],
                         [(1, "login"), (1, "line")])
        # 3: a line that is no script.
        proc.stdin.write(b"{not json\n")
        proc.stdin.flush()
        third = self.record(proc)
        self.assertEqual([(f["step"], f["op"]) for f in third["failures"]], [(-1, None)])
        self.assertIn("bad script", third["failures"][0]["message"])
        # 4: a session that times out by its own limit still reports, and the process goes on.
        self.session(proc, {"max_ms": 300, "steps": [{"op": "accept", "timeout_ms": 60000}]})
        start = time.monotonic()
        fourth = self.record(proc)
        self.assertLess(time.monotonic() - start, 5)
        self.assertIn("time limit", [e.get("reason") for e in fourth["events"]])
        # 5: the port still serves after all that.
        self.session(proc, login + [{"op": "close"}])
        client = RawClient(port)
        client.send(LOGIN)
        self.assertEqual(client.recv_until_closed(), b"")
        client.close()
        self.assertTrue(self.record(proc)["ok"])
        # The end of input ends the process: exit code 1 (sessions 2 to 4 failed), all records.
        _, stderr = proc.communicate(timeout=15)   # closes standard input
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"session 2: FAIL step 2 (expect)", stderr)
        with open(self.record_path) as f:
            records = json.load(f)
        self.assertEqual([r["ok"] for r in records], [True, False, False, False, True])
        self.assertEqual(records[0], first)

    def test_all_sessions_passing_exit_0(self):
        proc, port = self.start()
        for _ in range(3):
            self.session(proc, [{"op": "accept"}, {"op": "expect_login"}, {"op": "close"}])
            client = RawClient(port)
            client.send(PROBE)
            self.assertEqual(client.recv_until_closed(), b"")
            client.close()
            self.assertTrue(self.record(proc)["ok"])
        proc.communicate(timeout=15)
        self.assertEqual(proc.returncode, 0)


class MarkerReader:
    """Reads what a serving server sends, unit by unit, the way a client cuts it."""

    def __init__(self, client):
        self.client = client
        self.buf = b""

    def _fill(self):
        chunk = self.client.sock.recv(65536)
        if not chunk:
            raise EOFError("server closed")
        self.buf += chunk

    def take(self, size):
        while len(self.buf) < size:
            self._fill()
        data, self.buf = self.buf[:size], self.buf[size:]
        return data

    def line(self):
        while b"\n" not in self.buf:
            self._fill()
        data, _, self.buf = self.buf.partition(b"\n")
        return data.rstrip(b"\r")

    def handshake(self):
        return self.line(), self.line()

    def marker(self):
        """(marker byte, payload): lists give their lines, voice its speaker and blocks."""
        code = self.take(1)[0]
        if code in (0x00, 0x89):
            return code, None
        if code == 0x01:
            return code, int.from_bytes(self.take(2), "big")
        if code in (0x02, 0x81):
            speaker = int.from_bytes(self.take(2), "big")
            return code, (speaker, self.take(325 if code == 0x02 else 65))
        if code in (0x03, 0x83, 0x84):
            self.take(2)
        if code in (0x03, 0x83, 0x84, 0x05):
            count = int(self.line())
            return code, [self.line() for _ in range(count)]
        if code == 0x82:
            return code, int(self.line())
        if code == 0x8E:
            return code, self.line()
        raise AssertionError("unexpected marker %02X" % code)


class ServingTest(unittest.TestCase):
    TONE = [bytes([k]) * 65 for k in range(12)]   # distinct stand-in blocks; 12 pad to 15

    def start(self, **options):
        self.tmp = tempfile.mkdtemp()
        self.events_path = os.path.join(self.tmp, "events.jsonl")
        events = open(self.events_path, "a")
        self.addCleanup(events.close)
        listener = fake.make_listener()
        self.serving = fake.Serving(listener, tone_blocks_list=self.TONE, events=events,
                                    voice_dir=self.tmp, quiet=True, **options)
        thread = threading.Thread(target=self.serving.run, daemon=True)
        thread.start()

        def stop():
            self.serving.command("stop")
            thread.join(5)
            listener.close()
        self.addCleanup(stop)
        return listener.getsockname()[1]

    def events(self, name=None):
        with open(self.events_path) as f:
            got = [json.loads(x) for x in f]
        return [e for e in got if name is None or e["event"] == name]

    def wait_event(self, name, count=1, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.events(name)
            if len(got) >= count:
                return got
            time.sleep(0.02)
        self.fail("no %d %r events: %r" % (count, name, self.events()))

    def login(self, port, line=LOGIN):
        client = RawClient(port)
        self.addCleanup(client.close)
        client.send(line)
        return client, MarkerReader(client)

    def test_login_answer_lists_by_format_and_keepalives(self):
        port = self.start(keepalive_ms=300)
        vaq_format = LOGIN.split(b"<CEF>")[0] + b"\r\n"
        client, reader = self.login(port, vaq_format)
        line1, line2 = reader.handshake()
        self.assertEqual(line1, b"2014004")
        items = dict(fake.scan_tags(line2))
        self.assertEqual((items["AL"], items["NT"], items["SV"]), (b"OK", b"TEST", b"2014004"))
        self.assertNotIn("SEF", items)
        self.assertEqual(reader.marker(), (0x05, [b"TEST", b"OTHER"]))
        code, lines = reader.marker()
        self.assertEqual((code, len(lines)), (0x83, 1 + len(fake.SERVE_CLIENTS)))
        self.assertEqual(lines[0], fake.tlv_client_line({
            "callsign": "N0CALL, Tester", "band": "PC Only", "description": "Test client",
            "country": "Testland", "city": "Town", "id": "1001", "type": 2}))
        self.assertEqual(reader.marker(), (0x01, 1))
        start = time.monotonic()
        self.assertEqual(reader.marker(), (0x00, None))
        self.assertEqual(reader.marker(), (0x00, None))
        self.assertLess(time.monotonic() - start, 1.5)
        client.close()
        # NOLIST with flags: the confirmable flags come back, no list; the network asked for
        client, reader = self.login(port, LOGIN.replace(b"<NT>TEST</NT>", b"<NT>other</NT>"))
        items = dict(fake.scan_tags(reader.handshake()[1]))
        self.assertEqual((items["SEF"], items["NT"]), (b"1869", b"OTHER"))
        self.assertEqual(reader.marker()[0], 0x05)
        self.assertEqual(reader.marker(), (0x01, 1))
        logins = self.wait_event("logged_in", 2)
        self.assertEqual([e["sef"] for e in logins], [0, 1869])

    def test_tone_paced_then_ended_and_transmission_recorded(self):
        port = self.start(keepalive_ms=5000)
        client, reader = self.login(port, LOGIN.split(b"<CEF>")[0] + b"\r\n")
        reader.handshake()
        while reader.marker()[0] != 0x01:
            pass
        self.serving.command("tone")
        frames, times = [], []
        while True:
            code, payload = reader.marker()
            if code == 0x00:
                break
            self.assertEqual(code, 0x02)
            frames.append(payload)
            times.append(time.monotonic())
        self.assertEqual([speaker for speaker, _ in frames], [2, 2, 2])
        self.assertEqual(b"".join(blocks for _, blocks in frames),
                         b"".join(self.TONE) + fake.SILENCE_BLOCK * 3)
        self.assertGreater(times[-1] - times[0], 0.3)
        # a transmission: approved by the own index, voice recorded with times, ended by RX0
        client.send(b"TX0\r\n")
        self.assertEqual(reader.marker(), (0x01, 1))
        sent = [bytes([0x40 + k]) * 325 for k in range(3)]
        for data in sent:
            client.send(b"TX1\r\n" + data)
            time.sleep(0.05)
        client.send(b"RX0\r\n")
        end = self.wait_event("tx_end")[0]
        self.assertEqual((end["lines"], end["blocks"], end["ended_by"]), (3, 15, "RX0"))
        with open(end["wav"], "rb") as f:
            self.assertEqual(b"".join(fake.gsm_wav_blocks(f.read())), b"".join(sent))
        voice = self.events("voice")
        self.assertEqual([(v["line"], v["blocks"], v["during_tx"]) for v in voice],
                         [(1, 5, True), (2, 5, True), (3, 5, True)])
        self.assertLessEqual(voice[0]["t_ms"], voice[2]["t_ms"])

    def test_refused_then_served_and_dropped_then_served_again(self):
        port = self.start(refuse=1, drop_after_s=0.3)
        client, reader = self.login(port)
        items = dict(fake.scan_tags(reader.handshake()[1]))
        self.assertEqual(items["AL"], b"WRONG")
        self.assertEqual(client.recv_until_closed(), b"")
        client, reader = self.login(port)
        self.assertEqual(dict(fake.scan_tags(reader.handshake()[1]))["AL"], b"OK")
        with self.assertRaises(EOFError):
            while True:
                reader.marker()
        client, reader = self.login(port)
        self.assertEqual(dict(fake.scan_tags(reader.handshake()[1]))["AL"], b"OK")
        self.assertEqual([e["event"] for e in self.events() if e["event"] in
                          ("refused", "logged_in", "drop")][:3], ["refused", "logged_in", "drop"])

    def test_backup_server_named_in_the_answer(self):
        port = self.start(backup=("127.0.0.1", 4242))
        _, reader = self.login(port)
        items = dict(fake.scan_tags(reader.handshake()[1]))
        self.assertEqual((items["BN"], items["BP"]), (b"127.0.0.1", b"4242"))

    def test_gsm_wav_round_trip_and_sox_tone(self):
        blocks = [bytes([k]) * 65 for k in range(7)]
        self.assertEqual(fake.gsm_wav_blocks(fake.gsm_wav(blocks)), blocks)
        with self.assertRaises(ValueError):
            fake.gsm_wav_blocks(b"RIFF\0\0\0\0WAVE")
        if shutil.which("sox") is None:
            if os.environ.get("CI") == "true":
                self.fail("sox is not installed (Debian package sox)")
            self.skipTest("sox is not installed (Debian package sox)")
        tone = fake.tone_blocks(1000, 0.4, 0.3)
        self.assertEqual(len(tone), 10)
        self.assertTrue(all(len(b) == 65 for b in tone))

    def test_process_prints_port_and_ends_on_sigterm(self):
        tmp = tempfile.mkdtemp()
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_vaq_server.py"),
                                 "--serve", "--quiet", "--port-file", os.path.join(tmp, "port")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.kill)
        first = proc.stdout.readline().decode()
        self.assertRegex(first, r"^PORT \d+\n$")
        client = RawClient(int(first.split()[1]))
        client.send(LOGIN)
        self.assertEqual(MarkerReader(client).handshake()[0], b"2014004")
        client.close()
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
