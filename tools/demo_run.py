#!/usr/bin/env python3
"""The demo of `make run`: the program in the foreground (its `debug` command) against stand-ins
of everything around it, all on this machine and all stopped when it ends (Ctrl-C):

  - a private PulseAudio server with two null sinks as the sound card: the program captures what
    is played into "vaqin" (ALSA PCM "vaqcap") and plays into "vaqout" (ALSA PCM "vaqplay");
  - the fake Vaq server of tools/fake_vaq_server.py in serving mode on 127.0.0.1: it logs the
    program in, sends its client list and keep-alives, speaks a test tone now and then and takes
    the program's transmissions (written as GSM WAV files into the demo directory);
  - a radio stand-in: a loop that raises the carrier (a FILE control line: the file exists while
    the carrier is on) and plays a test tone into the capture side meanwhile, so that the program
    transmits it; the PTT line is a FILE line too (the file exists while the program keys PTT).

Everything lives in <build>/demo/: the configuration "demo.cfg", the PulseAudio files, the
server's events ("server-events.jsonl") and the recorded transmissions ("voice/tx-<n>.wav").
Standard library only; needs pulseaudio, pactl, paplay and sox (Debian packages pulseaudio,
pulseaudio-utils, libasound2-plugins and sox).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000


def need(tool, package):
    path = shutil.which(tool) or next((p for p in ("/usr/sbin/" + tool, "/sbin/" + tool)
                                      if os.path.exists(p)), None)
    if path is None:
        sys.exit("demo: %s is not installed (Debian package %s)" % (tool, package))
    return path


def file_line(path):
    """The FILE radio-line text for the path (a backslash makes the next character literal)."""
    return "FILE:" + path.replace("\\", "\\\\").replace(":", "\\:")


class Demo:
    def __init__(self, program, build_dir, tone_every, carrier_every):
        self.program = os.path.abspath(program)
        self.dir = os.path.join(os.path.abspath(build_dir), "demo")
        self.tone_every, self.carrier_every = tone_every, carrier_every
        self.processes = []         # started helpers, stopped in reverse order
        self.stopping = threading.Event()
        self.env = None
        self.program_proc = None

    # the pieces -------------------------------------------------------------------------------
    def prepare_dir(self):
        if os.path.isdir(self.dir):
            shutil.rmtree(self.dir)
        for sub in ("home", "runtime", "voice"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)

    def start_pulse(self):
        pulseaudio = need("pulseaudio", "pulseaudio")
        need("pactl", "pulseaudio-utils")
        runtime = os.path.join(self.dir, "runtime")
        self.env = dict(os.environ, HOME=os.path.join(self.dir, "home"), XDG_RUNTIME_DIR=runtime,
                        PULSE_RUNTIME_PATH=runtime,
                        PULSE_SERVER="unix:" + os.path.join(runtime, "native"),
                        PULSE_CLIENTCONFIG=os.path.join(self.dir, "client.conf"))
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        with open(os.path.join(self.dir, "default.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                    % os.path.join(runtime, "native"))
            for sink in ("vaqin", "vaqout"):
                f.write("load-module module-null-sink sink_name=%s rate=%d channels=1 "
                        "format=s16le norewinds=1\n" % (sink, RATE))
        with open(os.path.join(self.env["HOME"], ".asoundrc"), "w") as f:
            f.write("pcm.vaqcap {\n  type pulse\n  device \"vaqin.monitor\"\n}\n"
                    "pcm.vaqplay {\n  type pulse\n  device \"vaqout\"\n}\n")
        log = open(os.path.join(self.dir, "pulseaudio.log"), "w")
        self.spawn([pulseaudio, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                    "-F", os.path.join(self.dir, "default.pa"), "--use-pid-file=no",
                    "--realtime=no", "--high-priority=no", "--log-target=stderr"],
                   stdout=log, stderr=log)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        sys.exit("demo: the PulseAudio server did not start; see %s/pulseaudio.log" % self.dir)

    def start_server(self):
        need("sox", "sox")
        port_file = os.path.join(self.dir, "server.port")
        self.spawn([sys.executable, "-B", os.path.join(HERE, "fake_vaq_server.py"), "--serve",
                    "--port-file", port_file, "--tone-every", str(self.tone_every),
                    "--tone-first", "3", "--events", os.path.join(self.dir, "server-events.jsonl"),
                    "--voice-dir", os.path.join(self.dir, "voice")])
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if os.path.exists(port_file):
                with open(port_file) as f:
                    return int(f.read())
            time.sleep(0.05)
        sys.exit("demo: the fake server did not start")

    def write_config(self, port):
        path = os.path.join(self.dir, "demo.cfg")
        self.cos = os.path.join(self.dir, "cos.flag")
        self.ptt = os.path.join(self.dir, "ptt.flag")
        with open(path, "w") as f:
            f.write("""# Demo configuration of `make run` (written anew by each demo).
[Auth]
Callsign=N0CALL
OperatorName=Demo
EMailAddress=demo@example.org
Password=demo-password
City=Demotown
Country=Demoland
BandChannel=PMR446 CH1
Description=make run demo

[Server]
ServerAddress=127.0.0.1
ServerPort=%d
Network=TEST
ProtoListFormat=VAQ

[Manager]
DynamicPasswordMode=NO

[Audio]
InDevice=ALSA:vaqcap
InSampleRate=%d
OutDevice=ALSA:vaqplay
OutSampleRate=%d

[Radio]
COS=%s
PTT=%s

[System]
WriteDir=%s
LogFile=%s
LogTx=1
LogRx=1
LogPtt=1
LogClientList=FULL
""" % (port, RATE, RATE, file_line(self.cos), file_line(self.ptt), self.dir,
                os.path.join(self.dir, "vaqclient.log")))
        return path

    def carrier_loop(self):
        """Every carrier_every seconds: carrier on, a 3 s tone into the capture side, off."""
        tone = os.path.join(self.dir, "radio-tone.wav")
        subprocess.run([shutil.which("sox"), "-D", "-n", "-r", str(RATE), "-c", "1", "-b", "16",
                        tone, "synth", "3", "sine", "800", "vol", "0.3"], check=True)
        paplay = need("paplay", "pulseaudio-utils")
        if self.stopping.wait(9):
            return
        while not self.stopping.is_set():
            print("[demo radio] carrier ON, playing an 800 Hz tone into the capture side",
                  flush=True)
            open(self.cos, "w").close()
            play = subprocess.Popen([paplay, "--device=vaqin", tone], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while play.poll() is None and not self.stopping.wait(0.1):
                pass
            if play.poll() is None:
                play.terminate()
            play.wait()
            if os.path.exists(self.cos):
                os.remove(self.cos)
            print("[demo radio] carrier OFF", flush=True)
            if self.stopping.wait(self.carrier_every):
                return

    # processes --------------------------------------------------------------------------------
    def spawn(self, argv, **kwargs):
        # A session of its own: Ctrl-C reaches the program only; the helpers are stopped here.
        proc = subprocess.Popen(argv, env=self.env, start_new_session=True, **kwargs)
        self.processes.append(proc)
        return proc

    def stop_all(self):
        self.stopping.set()
        for proc in reversed(self.processes):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def run(self):
        self.prepare_dir()
        try:
            self.start_pulse()
            port = self.start_server()
            config = self.write_config(port)
            loop = threading.Thread(target=self.carrier_loop, daemon=True)
            loop.start()
            print("demo: fake server on 127.0.0.1:%d, sound card: PulseAudio in %s\n"
                  "demo: configuration %s\n"
                  "demo: carrier line %s, PTT line %s; Ctrl-C ends the demo\n"
                  % (port, self.dir, config, self.cos, self.ptt), flush=True)
            program = subprocess.Popen([self.program, "debug", config], env=self.env)
            self.program_proc = program
            while True:
                try:
                    code = program.wait()
                    break
                except KeyboardInterrupt:
                    # A Ctrl-C at the terminal reaches the program too; an interrupt of the demo
                    # alone is passed on when the program has not begun to end within a second.
                    try:
                        code = program.wait(1)
                        break
                    except subprocess.TimeoutExpired:
                        program.send_signal(signal.SIGINT)
                    except KeyboardInterrupt:
                        continue
            loop_alive = loop.is_alive()
            self.stopping.set()
            if loop_alive:
                loop.join(5)
            print("demo: the program ended with exit code %d" % code, flush=True)
            return code
        finally:
            self.stop_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="build/VaqClientConsole")
    parser.add_argument("--build-dir", default=None, help="default: the program's directory")
    parser.add_argument("--tone-every", type=float, default=15.0,
                        help="seconds between the fake server's test tones")
    parser.add_argument("--carrier-every", type=float, default=12.0,
                        help="seconds between the radio stand-in's transmissions")
    args = parser.parse_args()
    demo = Demo(args.program, args.build_dir or os.path.dirname(os.path.abspath(args.program)),
                args.tone_every, args.carrier_every)

    def on_sigterm(*_):
        # A SIGTERM to the demo ends the program the same way (it logs the cause and ends).
        if demo.program_proc is not None and demo.program_proc.poll() is None:
            demo.program_proc.send_signal(signal.SIGTERM)
        else:
            raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, on_sigterm)
    try:
        return demo.run()
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
