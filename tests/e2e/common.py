"""Shared pieces of the end-to-end suites: starting a real checker program with a
stub browser opener, a loopback fixture server, bounded waits, and the closing
"N passed, N failed" line."""

import http.server
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def wait_for(predicate, timeout, step=0.05):
    """Polls until predicate() is true or the time is up; returns its last value."""
    end = time.monotonic() + timeout
    value = predicate()
    while not value and time.monotonic() < end:
        time.sleep(step)
        value = predicate()
    return value


class Program:
    """A checker program started as a child: a stub xdg-open first on PATH records
    the start address instead of opening a browser (and, with opener_fails, then
    fails as when no browser can be opened); standard input stays open until
    stop() types "quit". `before_start` runs in the child before the program
    does (a limit it starts under)."""

    def __init__(self, binary, workdir=None, env=None, opener_fails=False, before_start=None):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="zorbel-e2e-"))
        self.workdir = pathlib.Path(workdir) if workdir else self.tmp
        stubdir = self.tmp / "bin"
        stubdir.mkdir()
        self.opened = self.tmp / "opened.txt"
        stub = stubdir / "xdg-open"
        stub.write_text('#!/bin/sh\necho "$1" >> "%s"\n%s' % (self.opened,
                                                              "exit 1\n" if opener_fails else ""))
        stub.chmod(0o755)
        environment = dict(os.environ)
        environment["PATH"] = "%s:%s" % (stubdir, environment.get("PATH", ""))
        environment.update(env or {})
        self.stdout_path = self.tmp / "stdout.txt"
        self.stderr_path = self.tmp / "stderr.txt"
        self.proc = subprocess.Popen(
            [str(pathlib.Path(binary).resolve())], cwd=self.workdir, env=environment,
            stdin=subprocess.PIPE,
            stdout=open(self.stdout_path, "wb"), stderr=open(self.stderr_path, "wb"),
            preexec_fn=before_start)

    def addresses(self, count=1, timeout=20):
        """The addresses handed to the stub opener, once `count` have arrived."""
        def read():
            if not self.opened.exists():
                return None
            lines = [l for l in self.opened.read_text().splitlines() if l.strip()]
            return lines if len(lines) >= count else None
        lines = wait_for(read, timeout)
        if not lines:
            raise RuntimeError("the program handed no address to the browser opener; "
                               "stdout: %r" % self.stdout())
        return lines

    def address(self, scheme="http"):
        for line in self.addresses():
            if line.startswith(scheme + "://"):
                return line
        raise RuntimeError("no %s address opened" % scheme)

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stop(self, timeout=10):
        """Types "quit"; returns (exit code, seconds taken), killing it past the bound."""
        start = time.monotonic()
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        return code, time.monotonic() - start

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class FixtureHandler(http.server.BaseHTTPRequestHandler):
    pages = {}
    # Every path asked for, in order, with the Sec-Purpose field when there is one.
    requested = []

    def do_GET(self):
        path = self.path.split("?")[0]
        FixtureHandler.requested.append((path, self.headers.get("Sec-Purpose")))
        if path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "http://%s/page.html" % self.headers["Host"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.pages.get(path)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class FixtureServer:
    """A loopback web server with a few fixed pages, on a port of its own; or,
    given a handler class, one that answers as that handler does."""

    def __init__(self, pages, handler=None):
        if handler is None:
            FixtureHandler.pages = pages
            handler = FixtureHandler
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def refused_port():
    """A loopback port on which nothing listens."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def run(self, name, fn):
        start = time.monotonic()
        try:
            fn()
            self.passed += 1
            print("PASS %s (%.1f s)" % (name, time.monotonic() - start), flush=True)
        except Exception as e:  # a failed case is reported and the suite goes on
            self.failed += 1
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e), flush=True)

    def finish(self, label):
        print("%s: %d passed, %d failed" % (label, self.passed, self.failed), flush=True)
        sys.exit(0 if self.failed == 0 else 1)


def check(condition, message):
    if not condition:
        raise AssertionError(message)
