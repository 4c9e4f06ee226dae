#!/usr/bin/python3
"""Faults against a running checker, loopback only, every case bounded in time:
trickling heads, idle crowds, clients that vanish mid-check, garbage, huge
announced bodies, a TLS client that never finishes its handshake, a foreign
Host, another site's page loading the start address 300 times (plain and TLS),
a thousand reloads, escape sequences posted for the terminal. After each
case the program must still check a page correctly; at the end it must quit
within 10 s.

    /usr/bin/python3 tests/e2e/fault_battery.py build/app/Zorbel [build/app/Zorbel_ssl]

With ZORBEL_E2E_SANITIZED=1 in the environment (sanitizer builds, whose
allocators hold freed memory back on purpose) the reloads are made but their
memory is not measured.
"""

import http.client
import os
import re
import socket
import ssl
import subprocess
import sys
import time
import urllib.parse

from common import Program, Results, check, wait_for

# The new context's id stands in the forward form's hidden input (the first forward
# page of a run also carries the default context's own id script).
ID = re.compile(rb'name="lyraxid" type="hidden" value="(lyraxid[0-9A-F]{16}kjyde)"')
# What a browser sends for an <img> on another site's page.
CROSS_SITE_IMAGE = {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors",
                    "Sec-Fetch-Dest": "image"}
CLEAN = b"<html><head><title>t</title></head><body><p>fine</p></body></html>\n"


SECTION = (b"<div class='s'><h2>t</h2><p>Some text with <b>bold</b> and<p>A paragraph"
           b"<ul><li>one<li>two</ul><table><tr><td>c</td></tr></table></div>\n")


def realistic_page(megabytes):
    body = SECTION * ((megabytes << 20) // len(SECTION))
    return b"<html><head><title>big</title></head><body>\n" + body + b"</body></html>\n"


def parse_address(address):
    parts = urllib.parse.urlsplit(address)
    return parts.hostname, parts.port


def request(host, port, method, path, body=None, headers=None, timeout=30):
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def multipart(fields, filename, content):
    boundary = "----zorbelbattery7MA4YWxkTrZu0gW"
    out = []
    for name, value in fields.items():
        out.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                    % (boundary, name, value)).encode())
    out.append(("--%s\r\nContent-Disposition: form-data; name=\"htmlfile\"; "
                "filename=\"%s\"\r\nContent-Type: text/html\r\n\r\n"
                % (boundary, filename)).encode())
    out.append(content)
    out.append(("\r\n--%s--\r\n" % boundary).encode())
    return b"".join(out), "multipart/form-data; boundary=" + boundary


class Battery:
    def __init__(self, binary):
        self.program = Program(binary)
        self.host, self.port = parse_address(self.program.address("http"))

    def new_context(self):
        status, body = request(self.host, self.port, "GET", "/")
        check(status in (200, 201), "GET / gave %d" % status)
        found = ID.search(body)
        check(found, "no context id in the forward page")
        return found.group(1).decode()

    def check_page(self, content=CLEAN, lyraxid=None):
        lyraxid = lyraxid or self.new_context()
        body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"},
                                "page.html", content)
        status, answer = request(self.host, self.port, "POST", "/zorbel-file", body,
                                 {"Content-Type": ctype})
        check(status == 201, "check answered %d" % status)
        return answer

    def still_checks(self):
        answer = self.check_page()
        check(b"no errors found." in answer, "a normal check no longer works")

    def connect(self):
        return socket.create_connection((self.host, self.port), timeout=10)

    def rss_kb(self):
        with open("/proc/%d/status" % self.program.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    # Cases -------------------------------------------------------------------

    def trickling_head(self):
        s = self.connect()
        try:
            head = b"GET / HTTP/1.1\r\nHost: x"
            for i, byte in enumerate(head):
                s.sendall(bytes([byte]))
                time.sleep(0.2)
                if i == len(head) // 2:
                    self.still_checks()  # others are served while one trickles
        finally:
            s.close()
        self.still_checks()

    def idle_crowd(self):
        start = time.monotonic()
        sockets = []
        try:
            for _ in range(600):
                try:
                    sockets.append(self.connect())
                except OSError:
                    break
            check(len(sockets) >= 500, "only %d connections opened" % len(sockets))
        finally:
            for s in sockets:
                s.close()
        print("  600 connections opened in %.1f s" % (time.monotonic() - start))
        check(wait_for(lambda: self._answers(), 15, 0.2), "no answer 15 s after the crowd left")
        print("  answered again %.1f s after the start" % (time.monotonic() - start))

    def _answers(self):
        try:
            self.still_checks()
            return True
        except Exception:
            return False

    def vanishing_client(self):
        lyraxid = self.new_context()
        rows = b"".join(b"<p class='c%d'>row %d <b>bold</b></p>\n" % (i, i)
                        for i in range(120000))
        page = b"<html><head><title>big</title></head><body>\n" + rows + b"</body></html>\n"
        body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"},
                                "big.html", page)
        check(len(body) > 5_000_000, "page too small")
        s = self.connect()
        s.sendall(("POST /zorbel-file HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: %s\r\n"
                   "Content-Length: %d\r\n\r\n" % (self.host, self.port, ctype, len(body))).encode())
        s.sendall(body)
        time.sleep(0.2)
        s.close()  # gone while the check runs
        self.still_checks()
        # Once its check has begun ("urlx: " and the file name), the next request on
        # the same context waits for it; sent sooner, it could overtake the check,
        # which would then run during the cases that follow.
        check(wait_for(lambda: b"urlx: big.html\n" in self.program.stdout_path.read_bytes(), 60),
              "the vanished client's check never began")
        # The context of the vanished client is still usable.
        answer = self.check_page(lyraxid=lyraxid)
        check(b"no errors found." in answer, "the vanished client's context broke")

    def garbage(self):
        for junk in (b"\x00\x01\x02garbage\r\n\r\n", b"GET\r\n\r\n", b"\xff" * 5000 + b"\r\n\r\n",
                     b"GET / HTTP/1.1\r\n" + b"X: " + b"a" * 9000 + b"\r\n\r\n"):
            s = self.connect()
            try:
                s.sendall(junk)
                s.settimeout(10)
                answer = s.recv(200)
                check(answer == b"" or answer.startswith(b"HTTP/1.1 4"),
                      "garbage answered %r" % answer[:40])
            except ConnectionResetError:
                pass
            finally:
                s.close()
        self.still_checks()

    def huge_body(self):
        s = self.connect()
        try:
            s.sendall(b"POST /zorbel-file HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n")
            s.settimeout(10)
            answer = s.recv(200)
            check(answer.startswith(b"HTTP/1.1 413"), "100 MB body answered %r" % answer[:40])
        finally:
            s.close()
        self.still_checks()

    def terminal_escapes(self):
        # Posted as the checker's own page posts (no Origin, no Sec-Fetch headers):
        # every text that the handlers print comes from the request, and none of
        # its control bytes may reach the terminal raw.
        lyraxid = self.new_context()
        evil = b"%1b]0;evil%07%1b[2J%1b[31mfake%0d%0a%7f"
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        posts = [
            # An id no context has ("incoming: ... not known."), answered by the
            # default context's widget handler, which prints every field.
            b"lyraxid=lyraxid" + evil + b"&lyraxcommand=lyraxwidgethandler&a" + evil + b"=" + evil,
            # The same command on the checker's own context.
            b"lyraxid=" + lyraxid.encode() + b"&lyraxcommand=lyraxwidgethandler&b=" + evil,
            # A typed address ("URL: http://...") whose fetch fails.
            b"lyraxid=" + lyraxid.encode() + b"&lyraxcommand=loadurl&urltext=" + evil,
        ]
        for body in posts:
            status, _ = request(self.host, self.port, "POST", "/zorbel-file", body, form)
            check(status in (200, 201), "post answered %d" % status)
        raw = urllib.parse.unquote_to_bytes(evil)
        # An uploaded file's name ("urlx: ...").
        body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"},
                                raw.decode("latin-1").replace("\r\n", ""), CLEAN)
        status, _ = request(self.host, self.port, "POST", "/zorbel-file", body,
                            {"Content-Type": ctype})
        check(status == 201, "upload answered %d" % status)
        printed = lambda: self.program.stdout_path.read_bytes()
        shown = b"\\x1B]0;evil\\x07\\x1B[2J\\x1B[31mfake"
        lines = [b"incoming: lyraxid" + shown, b"\na" + shown, b"\nb = " + shown,
                 b"\nURL: http://" + shown, b"\nurlx: " + shown]
        check(wait_for(lambda: all(line in printed() for line in lines), 10),
              "the escaped lines were not printed: %r" % printed()[-800:])
        for name, data in (("standard output", printed()),
                           ("standard error", self.program.stderr_path.read_bytes())):
            bad = sorted({b for b in data if (b < 0x20 and b not in b"\n\t") or b == 0x7F})
            check(not bad, "%s holds control bytes %r" % (name, bad))
        self.still_checks()

    def foreign_host(self):
        status, _ = request(self.host, self.port, "GET", "/", headers={"Host": "evil.example:80"})
        check(status == 403, "foreign Host answered %d" % status)
        self.still_checks()

    def cross_site_crowd(self):
        # Image tags on another site's page loading the start address: each would
        # make a page and push the user's own out.
        lyraxid = self.new_context()
        for _ in range(300):
            status, _ = request(self.host, self.port, "GET", "/", headers=CROSS_SITE_IMAGE)
            check(status == 403, "cross-site GET / answered %d" % status)
        answer = self.check_page(lyraxid=lyraxid)
        check(b"no errors found." in answer, "the user's page broke after the crowd")

    def large_checks_give_back(self):
        # Large checks leave nothing behind once their pages are replaced: what the
        # checks and their answers used goes back to the system, and the resident
        # memory comes back near where it was.
        before = self.rss_kb()
        ids = [self.new_context() for _ in range(3)]
        for lyraxid in ids:
            answer = self.check_page(realistic_page(2), lyraxid)
            check(answer.rstrip().endswith(b"</html>"), "a large check's answer is cut")
        peak = self.rss_kb()
        for lyraxid in ids:
            self.check_page(CLEAN, lyraxid)
        time.sleep(6)  # the periodic give-back runs every 5 s
        after = self.rss_kb()
        print("  %d MB before, %d MB after three 2 MB checks, %d MB once their pages went"
              % (before // 1024, peak // 1024, after // 1024))
        if os.environ.get("ZORBEL_E2E_SANITIZED") == "1":
            print("  memory not measured under a sanitizer")
        else:
            check(after - before < 100 * 1024,
                  "memory stayed %d kB above the start" % (after - before))
        self.still_checks()

    def reloads(self):
        # Every reload makes a checker page. At the cap on live pages only a page
        # unused for ten minutes makes room, so reloads cannot push out another
        # browser's page that is in use: past the cap the start page answers 503
        # "too many pages open". Memory must stay flat however often it is loaded.
        ids = []
        for _ in range(300):
            status, body = request(self.host, self.port, "GET", "/")
            if status in (200, 201):
                found = ID.search(body)
                check(found, "no context id in the forward page")
                ids.append(found.group(1).decode())
            else:
                check(status == 503 and b"too many pages open" in body,
                      "GET / past the cap gave %d" % status)
        check(len(ids) > 200, "only %d pages could be opened" % len(ids))
        before = self.rss_kb()
        for _ in range(1000):
            status, _ = request(self.host, self.port, "GET", "/")
            check(status == 503, "a reload at the cap gave %d" % status)
        after = self.rss_kb()
        if os.environ.get("ZORBEL_E2E_SANITIZED") == "1":
            print("  memory not measured under a sanitizer (grew %d kB)" % (after - before))
        else:
            check(after - before < 8 * 1024,
                  "1,000 reloads grew memory by %d kB" % (after - before))
        # The pages already open still check.
        answer = self.check_page(CLEAN, ids[-1])
        check(b"no errors found." in answer, "a normal check no longer works")


class TlsBattery:
    """The TLS program with a certificate made for the run: a client that never
    finishes its handshake must not stop others or the quit."""

    def __init__(self, binary):
        self.dir = __import__("tempfile").mkdtemp(prefix="zorbel-tls-")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", os.path.join(self.dir, "privkey.pem"),
                        "-out", os.path.join(self.dir, "cacert.pem"), "-days", "2",
                        "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        self.program = Program(binary, workdir=self.dir)
        self.program.addresses(count=2)

    def stuck_handshake(self):
        stuck = socket.create_connection(("127.0.0.1", 8001), timeout=10)
        try:
            stuck.sendall(b"\x16\x03\x01")  # the start of a ClientHello, and no more
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            conn = http.client.HTTPSConnection("127.0.0.1", 8001, timeout=20, context=context)
            conn.request("GET", "/")
            response = conn.getresponse()
            check(response.status in (200, 201), "HTTPS GET / gave %d" % response.status)
            check(ID.search(response.read()), "no context id over HTTPS")
            conn.close()
        finally:
            self.stuck = stuck  # kept open through the quit

    @staticmethod
    def connection():
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection("127.0.0.1", 8001, timeout=30, context=context)

    def https(self, method, path, body=None, headers=None, conn=None):
        """One exchange over HTTPS, on `conn` when given (kept open) or a new one."""
        own = conn is None
        if own:
            conn = self.connection()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, response.read()
        finally:
            if own:
                conn.close()

    def cross_site_crowd(self):
        status, page = self.https("GET", "/")
        check(status in (200, 201), "HTTPS GET / gave %d" % status)
        found = ID.search(page)
        check(found, "no context id over HTTPS")
        # A browser sends the image loads on a few kept-open connections.
        conn = self.connection()
        try:
            for _ in range(300):
                status, _ = self.https("GET", "/", headers=CROSS_SITE_IMAGE, conn=conn)
                check(status == 403, "cross-site GET / over HTTPS answered %d" % status)
        finally:
            conn.close()
        body, ctype = multipart({"lyraxid": found.group(1).decode(), "lyraxcommand": "loadfile"},
                                "page.html", CLEAN)
        status, answer = self.https("POST", "/zorbel-file", body, {"Content-Type": ctype})
        check(status == 201 and b"no errors found." in answer,
              "the user's page over HTTPS broke after the crowd (%d)" % status)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/app/Zorbel"
    tls_binary = sys.argv[2] if len(sys.argv) > 2 else None
    results = Results()
    battery = Battery(binary)
    try:
        results.run("normal check", battery.still_checks)
        for name in ("terminal_escapes", "trickling_head", "idle_crowd", "vanishing_client",
                     "garbage", "huge_body", "foreign_host", "cross_site_crowd",
                     "large_checks_give_back", "reloads"):
            results.run(name, getattr(battery, name))
    finally:
        code, seconds = battery.program.stop()
        results.run("quit", lambda: check(code == 0 and seconds < 10,
                                          "quit gave %r after %.1f s" % (code, seconds)))
        battery.program.cleanup()
    if tls_binary:
        tls = TlsBattery(tls_binary)
        try:
            results.run("tls stuck handshake", tls.stuck_handshake)
            results.run("tls cross-site crowd", tls.cross_site_crowd)
        finally:
            code, seconds = tls.program.stop()
            results.run("tls quit", lambda: check(code == 0 and seconds < 10,
                                                  "quit gave %r after %.1f s" % (code, seconds)))
            tls.program.cleanup()
    results.finish("faults")


if __name__ == "__main__":
    main()
