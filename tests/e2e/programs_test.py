#!/usr/bin/python3
"""The four programs started as a person starts them: banner, start address
handed to the browser opener, the forward to a new checker page, and the ways to
quit; the TLS program over HTTPS, and OpenSSL linked by the TLS programs only;
the windowed program under Xvfb.

    /usr/bin/python3 tests/e2e/programs_test.py build/app [screenshot folder]
"""

import http.client
import os
import pathlib
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

from common import Program, Results, check, wait_for

ID = re.compile(rb"lyraxid[0-9A-F]{16}kjyde")
BANNER = "Zorbe++ 1.2.0 based on LyraxFrame 1.13.0 release#: 63"


def get(address, path="/", context=None):
    parts = urllib.parse.urlsplit(address)
    if parts.scheme == "https":
        conn = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=20, context=context)
    else:
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=20)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def quit_by_key(program, window, env):
    """Typed as a person types: focus the window, then press q (XTEST); the
    program ends with 0."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "q"],
                   env=env, check=True, timeout=10)
    code = program.proc.wait(timeout=10)
    check(code == 0, "q gave %r" % code)


def make_certificate(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", os.path.join(folder, "privkey.pem"),
                    "-out", os.path.join(folder, "cacert.pem"), "-days", "2",
                    "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)


class Cases:
    def __init__(self, bindir, shots):
        self.bindir = pathlib.Path(bindir)
        self.shots = pathlib.Path(shots)
        self.shots.mkdir(parents=True, exist_ok=True)

    def console_program(self):
        program = Program(self.bindir / "Zorbel")
        try:
            address = program.address("http")
            check(re.fullmatch(r"http://127\.0\.0\.1:\d+", address), "address %r" % address)
            out = program.stdout()
            check(BANNER in out, "no banner in %r" % out)
            check(out.index(BANNER) < out.index("going to run"), "banner, then going to run")
            status, body = get(address)
            check(status == 201, "GET / answered %d" % status)
            found = ID.search(body)
            check(found and b"zorbel" in body, "no forward to a checker page")
            code, seconds = program.stop()
            check(code == 0 and seconds < 5, "quit gave %r after %.1f s" % (code, seconds))
        finally:
            program.cleanup()

    def console_end_of_input(self):
        program = Program(self.bindir / "Zorbel")
        try:
            program.address("http")
            start = time.monotonic()
            program.proc.stdin.close()
            code = program.proc.wait(timeout=10)
            check(code == 0 and time.monotonic() - start < 5, "end of input gave %r" % code)
        finally:
            program.cleanup()

    def tls_program(self):
        folder = tempfile.mkdtemp(prefix="zorbel-tls-")
        try:
            make_certificate(folder)
            program = Program(self.bindir / "Zorbel_ssl", workdir=folder)
            try:
                lines = program.addresses(count=2)
                check(any(l == "https://127.0.0.1:8001" for l in lines), "opened %r" % lines)
                context = ssl.create_default_context(cafile=os.path.join(folder, "cacert.pem"))
                context.check_hostname = False
                status, body = get("https://127.0.0.1:8001", "/", context)
                check(status == 201 and ID.search(body), "HTTPS GET / answered %d" % status)
                code, _ = program.stop()
                check(code == 0, "quit gave %r" % code)
            finally:
                program.cleanup()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def windowed_program(self):
        xvfb = subprocess.Popen(["Xvfb", ":97", "-screen", "0", "800x600x24", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            env = {"DISPLAY": ":97"}
            check(wait_for(lambda: subprocess.run(["xdpyinfo", "-display", ":97"],
                                                  capture_output=True).returncode == 0, 10),
                  "Xvfb did not start")
            program = Program(self.bindir / "XZorbel", env=env)
            try:
                program.address("http")
                found = wait_for(lambda: subprocess.run(
                    ["xdotool", "search", "--name", "^XZorbel$"], env={**os.environ, **env},
                    capture_output=True, text=True).stdout.split(), 10)
                check(found, "no window named XZorbel")
                window = found[0]
                info = subprocess.run(["xwininfo", "-id", window], env={**os.environ, **env},
                                      capture_output=True, text=True).stdout
                check("Width: 300" in info and "Height: 400" in info, "window size: " + info)
                # ImageMagick's own import (a stand-in may shadow it on PATH).
                shot = subprocess.run(["/usr/bin/import", "-window", window,
                                       str(self.shots / "xzorbel.png")],
                                      env={**os.environ, **env}, capture_output=True)
                check(shot.returncode == 0, "no screenshot: %r" % shot.stderr[-200:])
                quit_by_key(program, window, {**os.environ, **env})
            finally:
                program.cleanup()
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=10)

    def windowed_program_without_browser(self):
        """The window names the address to open by hand when no browser opens it:
        the line drawn below the window's two texts has the extent of its
        characters in the window's font (6 pixels each), and nothing is below it."""
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "800x600x24", "-noreset"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end) as chosen:
                number = chosen.readline().strip()
            check(number.isdigit(), "Xvfb chose no display")
            env = {**os.environ, "DISPLAY": ":" + number}
            program = Program(self.bindir / "XZorbel", env={"DISPLAY": env["DISPLAY"]},
                              opener_fails=True)
            try:
                found = wait_for(lambda: re.search(r"please, open document at (http://\S+)",
                                                   program.stdout()), 20)
                check(found, "no address printed: %r" % program.stdout())
                line = "please, open document at " + found.group(1)
                window = wait_for(lambda: subprocess.run(
                    ["xdotool", "search", "--name", "^XZorbel$"], env=env,
                    capture_output=True, text=True).stdout.split(), 10)
                check(window, "no window named XZorbel")

                def dark_columns(top, bottom):
                    # ImageMagick's own import (a stand-in may shadow it on PATH).
                    shot = subprocess.run(["/usr/bin/import", "-window", window[0], "-depth", "8",
                                           "ppm:-"], env=env, capture_output=True).stdout
                    head = re.match(rb"P6\s+(\d+)\s+\d+\s+255\s", shot)
                    if not head:
                        return []
                    width, pixels = int(head.group(1)), shot[head.end():]
                    return sorted({x for y in range(top, bottom) for x in range(width)
                                   if sum(pixels[3 * (y * width + x):3 * (y * width + x) + 3])
                                   < 3 * 128})

                # Base line 120 of the client area below the 20-pixel menu bar.
                drawn = wait_for(lambda: dark_columns(106, 124), 10)
                check(drawn, "nothing drawn where the address goes")
                width = 6 * len(line)
                check(5 <= drawn[0] < 11 and 5 + width - 6 <= drawn[-1] < 5 + width,
                      "drawn from x %d to %d, not the %d characters of %r"
                      % (drawn[0], drawn[-1], len(line), line))
                check(not dark_columns(126, 400), "more drawn below the address")
                subprocess.run(["/usr/bin/import", "-window", window[0],
                                str(self.shots / "xzorbel_without_browser.png")],
                               env=env, capture_output=True)
                quit_by_key(program, window[0], env)
            finally:
                program.cleanup()
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=10)

    def tls_only_in_the_ssl_programs(self):
        for name, tls in (("Zorbel", False), ("XZorbel", False), ("Zorbel_ssl", True)):
            libraries = subprocess.run(["ldd", str(self.bindir / name)], capture_output=True,
                                       text=True, check=True).stdout
            linked = re.findall(r"lib(?:ssl|crypto)\.so\S*", libraries)
            check(bool(linked) == tls, "%s links %r" % (name, linked))

    def windowed_without_display(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run([str(self.bindir / "XZorbel")], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=20)
        check(done.returncode != 0, "started without a display")
        check("can't initialise instance" in done.stderr, "stderr: %r" % done.stderr)


def main():
    bindir = sys.argv[1] if len(sys.argv) > 1 else "build/app"
    shots = sys.argv[2] if len(sys.argv) > 2 else os.path.join(bindir, "..", "e2e")
    cases = Cases(bindir, shots)
    results = Results()
    for name in ("console_program", "console_end_of_input", "tls_program", "windowed_program",
                 "windowed_program_without_browser", "windowed_without_display",
                 "tls_only_in_the_ssl_programs"):
        results.run(name, getattr(cases, name))
    results.finish("programs")


if __name__ == "__main__":
    main()
