#!/usr/bin/python3
"""Faults against a running checker, loopback only, every case bounded in time:
trickling heads, idle crowds, clients that vanish mid-check, garbage, huge
announced bodies, another site's 60 MiB posts of any type, a static file's link
swapped out of nix and to a FIFO while it is fetched, a TLS client that never
finishes its handshake, a foreign Host, another site's page loading the start
address 300 times (plain and TLS),
fetches ahead of the user and another site's navigations that never come to
their page, a thousand reloads, escape sequences and C1 controls posted for the
terminal, the environment a PHP script sees, 200 clients that ask for a slow
script and leave, 600 trickled heads and bodies re-opened as they are closed,
520 posts queued on pages of another process's own, connections closed with
bytes unread, pipelines ended early, 45 slow readers of one large answer, five
20 MB checks in too small an address space, a fetched site that sends part heads
without end, new windows, uploads and bodies with the address space held to the
program's size, and the memory budget: 32 uploads of 60 MB at once in a 4 GiB
memory cgroup, 32 (and 12 over HTTPS) of 20 MB at once, two large pages in two
windows beside a small check and a 25 MB one, 16 load-urls of a 63 MiB page at
once, and the memory at rest after 8 refused 60 MB uploads.
After each case the program must still check a page correctly; at the end it
must quit within 3 s with slow scripts, forward posts and a fetch still waiting,
with no sanitizer report.

    /usr/bin/python3 tests/e2e/fault_battery.py build/app/Zorbel [build/app/Zorbel_ssl]

With ZORBEL_E2E_SANITIZED=1 in the environment (sanitizer builds, whose
allocators hold freed memory back on purpose) the reloads are made but their
memory is not measured, and the quit is timed to its port's closing: the
leak check such a build runs at exit takes seconds of its own.
"""

import http.client
import http.server
import os
import re
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from common import FixtureServer, Program, Results, check, wait_for

# The new context's id stands in the forward form's hidden input (the first forward
# page of a run also carries the default context's own id script).
ID = re.compile(rb'name="lyraxid" type="hidden" value="(lyraxid[0-9A-F]{16}kjyde)"')
# What a browser sends for an <img> on another site's page.
CROSS_SITE_IMAGE = {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors",
                    "Sec-Fetch-Dest": "image"}
# What Chromium sends when speculation rules on any page prefetch an address.
PREFETCH = {"Sec-Purpose": "prefetch", "Sec-Fetch-Site": "none", "Sec-Fetch-Mode": "navigate",
            "Sec-Fetch-Dest": "document"}
# A top-level navigation another site starts: a link, a popup it re-navigates.
CROSS_SITE_NAVIGATION = {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate",
                         "Sec-Fetch-Dest": "document"}
# An address the user types.
TYPED = {"Sec-Fetch-Site": "none", "Sec-Fetch-Mode": "navigate", "Sec-Fetch-Dest": "document"}
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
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


def exchange(conn, method, path, body=None, headers=None):
    """One request on a kept-open http.client connection: (status, fields with
    lower-case names, body)."""
    conn.request(method, path, body=body, headers=headers or {})
    response = conn.getresponse()
    fields = {name.lower(): value for name, value in response.getheaders()}
    return response.status, fields, response.read()


def open_page(conn, headers=None):
    """GET / as a browser window does, then the forward page's own post, which
    makes the new page one in use; its id."""
    status, _, body = exchange(conn, "GET", "/", headers=headers)
    check(status == 201, "GET / gave %d" % status)
    found = ID.search(body)
    check(found, "no context id in the forward page")
    lyraxid = found.group(1).decode()
    status, _, _ = exchange(conn, "POST", "/zorbel", "forward=forward&lyraxid=" + lyraxid, FORM)
    check(status == 201, "the forward post answered %d" % status)
    return lyraxid


def checks_on(conn, lyraxid, name="page.html", content=CLEAN):
    body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"}, name, content)
    status, _, answer = exchange(conn, "POST", "/zorbel-file", body, {"Content-Type": ctype})
    check(status == 201 and b"no errors found." in answer, "a check answered %d" % status)


def timed_checks(check_once, count=10, settle=3):
    """Lets a crowd gather for settle seconds, then times count checks of the
    user's one after another: their seconds, None for a check that failed."""
    time.sleep(settle)
    times = []
    for _ in range(count):
        start = time.monotonic()
        try:
            check_once()
            times.append(time.monotonic() - start)
        except Exception as e:
            print("  a user's check failed: %s" % e)
            times.append(None)
    return times


def unvisited_pages(connect):
    """Another site has the browser fetch the start address ahead of the user 300
    times, and navigate to it 300 times without the forward page ever posting:
    neither takes the place of a page in use, and the user's new window still
    gets a page of its own. connect() opens a kept-open connection."""
    conn = connect()
    try:
        before = open_page(conn, TYPED)
        for _ in range(300):
            status, fields, _ = exchange(conn, "GET", "/", headers=PREFETCH)
            check(status == 503 and fields.get("cache-control") == "no-store",
                  "a prefetch of / gave %d, Cache-Control %r" % (status, fields.get("cache-control")))
        for _ in range(300):
            status, _, body = exchange(conn, "GET", "/", headers=CROSS_SITE_NAVIGATION)
            check(status == 201 and ID.search(body),
                  "a navigation from another site gave %d" % status)
        checks_on(conn, open_page(conn, TYPED))
        checks_on(conn, before)
    finally:
        conn.close()


# What the forward page's own post sends: its page came with "Referrer-Policy:
# no-referrer", so the browser writes Origin "null" on it.
FORWARD_POST = dict(FORM, **{"Origin": "null", "Sec-Fetch-Site": "same-origin",
                             "Sec-Fetch-Mode": "navigate", "Sec-Fetch-Dest": "document"})
# An id no page has.
UNKNOWN_ID = "lyraxid0123456789ABCDEFkjyde"
MINE = b"<html><head><title>mine</title></head><body><p>the user's own</p></body></html>\n"


def commands_without_an_id(conn, user):
    """Every command of the default context, without a page's id or with one no
    page has, as a GET and as a POST, typed or another site's popup (a top-level
    navigation, let through): no answer names the user's page."""
    # The widget command first: the user's page is the newest one then, whose
    # forward page the default context would render.
    for command in ("lyraxcommand=lyraxwidgethandler", "", "lyraxcommand=lyraxreloadcommand"):
        for path in ("/", "/index.html", "/zorbel-localfile.html"):
            for lyraxid in ("", "lyraxid=" + UNKNOWN_ID):
                form = "&".join(p for p in (command, lyraxid) if p)
                for headers in (TYPED, CROSS_SITE_NAVIGATION):
                    for method in ("GET", "POST"):
                        target = path + ("?" + form if form and method == "GET" else "")
                        status, _, body = exchange(
                            conn, method, target, form if method == "POST" else None,
                            dict(FORM, **headers) if method == "POST" else headers)
                        check(user.encode() not in body,
                              "%s %s %s (%s) answered %d with the user's id"
                              % (method, path, form, headers["Sec-Fetch-Site"], status))


def renavigated_popup(conn, user):
    """Another site re-navigates its one popup to the start address 260 times;
    each forward page posts to its page at once, as a browser does: more pages
    than the cap, each one come to."""
    for _ in range(260):
        status, _, body = exchange(conn, "GET", "/", headers=CROSS_SITE_NAVIGATION)
        found = ID.search(body)
        check(status == 201 and found, "the popup's navigation gave %d" % status)
        status, _, _ = exchange(conn, "POST", "/zorbel",
                                "forward=forward&lyraxid=" + found.group(1).decode(),
                                FORWARD_POST)
        check(status == 201, "the popup's forward post answered %d" % status)


PAGE_ATTACKS = [
    ("commands without an id", commands_without_an_id),
    ("a popup re-navigated past the cap", renavigated_popup),
]


def page_attacks(connect):
    """Each attack on a user's page with a check; after it the user's new window
    still gets a page that checks, and the user's page still shows the user's own
    document and checks. connect() opens a kept-open connection."""
    for name, attack in PAGE_ATTACKS:
        conn = connect()
        try:
            user = open_page(conn, TYPED)
            checks_on(conn, user, "mine.html", MINE)
            try:
                attack(conn, user)
            except AssertionError as failure:
                raise AssertionError("%s: %s" % (name, failure))
            checks_on(conn, open_page(conn, TYPED))
            status, _, body = exchange(conn, "GET", "/zorbel-localfile.html?lyraxid=" + user)
            check(status == 200 and body == MINE,
                  "%s: the user's document became %d %r" % (name, status, body[:80]))
            checks_on(conn, user)
        finally:
            conn.close()


# Refusals only the house makes: each says what was refused, none reads as a 404.
HOUSE_REFUSALS = [
    ("an upload past 64 MiB", b"POST /zorbel-file HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
     b"multipart/form-data; boundary=x\r\nContent-Length: 67108865\r\n\r\n", 413,
     b"Error 413 - request too large"),
    ("a head past 8000 bytes", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"a" * 9000
     + b"\r\n\r\n", 431, b"Error 431 - request head too large"),
    ("a malformed request line", b"GET\r\n\r\n", 400, b"Error 400 - bad request"),
    ("two Host fields", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
     b"Error 400 - bad request"),
    ("a chunked body", b"POST /zorbel-file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n", 501, b"Error 501 - not implemented"),
]


def first_answer(opener, payload, timeout=20):
    """Sends payload on a new connection and reads the first whole answer:
    (status, body)."""
    conn = opener()
    try:
        conn.sendall(payload)
        data = bytearray()
        answer = read_one_answer(conn, timeout, data)
        check(answer[0] != 0, "no whole answer to %r: %r" % (payload[:40], bytes(data[:200])))
        return answer
    finally:
        conn.close()


def house_refusals(opener):
    for name, payload, status, title in HOUSE_REFUSALS:
        got, body = first_answer(opener, payload)
        check(got == status and b"<title>" + title + b"</title>" in body
              and b"not found" not in body and b"404" not in body,
              "%s answered %d: %r" % (name, got, body[:300]))


C1 = "\u009b2J\u0085\u009d0;t\u009c"


def c1_controls(connect, program):
    """Texts from requests that hold C1 controls (U+0080 to U+009F, the terminal's
    CSI among them) reach the console written as \\xHH: an id no page has, an
    uploaded file's name, a typed address, a widget command's field. Another
    site's post of such an id is refused before its body is read."""
    conn = connect()
    try:
        lyraxid = open_page(conn)
        quoted = urllib.parse.quote(C1)
        form = "lyraxid=" + quoted + "&lyraxcommand=lyraxwidgethandler"
        status, _, _ = exchange(
            conn, "POST", "/zorbel-http", form,
            dict(FORM, **{"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site",
                          "Sec-Fetch-Mode": "no-cors", "Sec-Fetch-Dest": "empty"}))
        check(status == 403, "the cross-site post answered %d" % status)
        status, _, _ = exchange(conn, "POST", "/zorbel-http", form, FORM)
        check(status == 201, "the post of an id no page has answered %d" % status)
        body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile", "note": C1},
                                "page" + C1 + ".html", CLEAN)
        status, _, _ = exchange(conn, "POST", "/zorbel-file", body, {"Content-Type": ctype})
        check(status == 201, "the upload answered %d" % status)
        for form in ("lyraxid=%s&lyraxcommand=loadurl&urltext=127.0.0.1:1/%s" % (lyraxid, quoted),
                     "lyraxid=%s&lyraxcommand=lyraxwidgethandler&w%s=%s" % (lyraxid, quoted,
                                                                          quoted)):
            status, _, _ = exchange(conn, "POST", "/zorbel-http", form, FORM)
            check(status == 201, "a post answered %d" % status)
    finally:
        conn.close()
    shown = b"\\xC2\\x9B2J\\xC2\\x85\\xC2\\x9D0;t\\xC2\\x9C"
    lines = [b"incoming: " + shown + b" not known.", b"urlx: page" + shown + b".html",
             b"URL: http://127.0.0.1:1/" + shown, b"fetch of http://127.0.0.1:1/" + shown,
             b"w" + shown + b" = " + shown]
    printed = lambda: program.stdout_path.read_bytes()
    check(wait_for(lambda: all(line in printed() for line in lines), 10),
          "the escaped lines were not printed: %r" % printed()[-800:])
    for name, data in (("standard output", printed()),
                       ("standard error", program.stderr_path.read_bytes())):
        bad = sorted({b for b in data if 0x80 <= b <= 0x9F})
        check(not bad, "%s holds bytes %r" % (name, bad))


# Asks PHP for what the program's environment gives a script, and for what the
# request sets.
ENV_SCRIPT = (b'<?php header("Content-Type: text/plain");\n'
              b'foreach (["HOME", "ZORBEL_BATTERY_OWN", "REQUEST_METHOD", "QUERY_STRING",\n'
              b'          "CONTENT_LENGTH", "HTTP_PROXY"] as $n) {\n'
              b'  $v = getenv($n); echo $n, "=", $v === false ? "<none>" : $v, "\\n";\n'
              b'}\n')
# Given to the programs: a variable of the user's, and CGI variables a request sets
# or leaves unset.
PROGRAM_ENV = {"ZORBEL_BATTERY_OWN": "mine", "QUERY_STRING": "inherited",
               "CONTENT_LENGTH": "99", "HTTP_PROXY": "http://users-own.example:3128/"}
# Whether the programs are sanitizer builds (see the top of this file).
SANITIZED = os.environ.get("ZORBEL_E2E_SANITIZED") == "1"


def cgi_environment(connect, docroot):
    """A PHP script sees the program's environment (HOME, the user's own variable),
    and the request's CGI variables over the inherited ones whatever the method (an
    empty QUERY_STRING without a query); one the request leaves unset is not
    inherited, and no HTTP_PROXY comes from a Proxy field or from the program."""
    if shutil.which("php-cgi") is None:
        print("  no php-cgi on PATH: not run")
        return
    os.makedirs(docroot, exist_ok=True)
    with open(os.path.join(docroot, "env.php"), "wb") as f:
        f.write(ENV_SCRIPT)
    own = {"HOME": os.environ.get("HOME", "<none>"), "ZORBEL_BATTERY_OWN": "mine",
           "HTTP_PROXY": "<none>"}
    rows = (("GET", "/env.php?q=1", None, {"REQUEST_METHOD": "GET", "QUERY_STRING": "q=1",
                                           "CONTENT_LENGTH": "<none>"}),
            ("GET", "/env.php", None, {"REQUEST_METHOD": "GET", "QUERY_STRING": "",
                                       "CONTENT_LENGTH": "<none>"}),
            ("POST", "/env.php?q=2", "a=1", {"REQUEST_METHOD": "POST", "QUERY_STRING": "q=2",
                                             "CONTENT_LENGTH": "3"}),
            ("POST", "/env.php", "a=1", {"REQUEST_METHOD": "POST", "QUERY_STRING": "",
                                         "CONTENT_LENGTH": "3"}))
    conn = connect()
    try:
        for method, target, posted, request_variables in rows:
            status, _, body = exchange(conn, method, target, posted,
                                       headers={"Proxy": "http://evil.example:3128/"})
            check(status == 201, "the PHP script answered %s %s with %d"
                  % (method, target, status))
            seen = dict(line.split("=", 1) for line in body.decode().splitlines() if "=" in line)
            check(seen == dict(own, **request_variables),
                  "%s %s: the script saw %r" % (method, target, seen))
    finally:
        conn.close()


class PlainConnection:
    """A loopback TCP connection whose sending side can be shut (FIN) while the
    answers are still read."""

    def __init__(self, host, port, timeout=30):
        self.raw = socket.create_connection((host, port), timeout=timeout)

    def sendall(self, data):
        self.raw.sendall(data)

    def shutdown_write(self):
        self.raw.shutdown(socket.SHUT_WR)

    def recv(self, size):
        return self.raw.recv(size)

    def close(self):
        self.raw.close()


class TlsConnection:
    """The same over TLS, through memory BIOs, so the client can end its sending
    side with close_notify and go on reading."""

    def __init__(self, host, port, timeout=30):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        self.raw = socket.create_connection((host, port), timeout=timeout)
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing)
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                check(self._fill(), "TLS handshake cut off")
        self._flush()

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.raw.sendall(data)

    def _fill(self):
        data = self.raw.recv(65536)
        if not data:
            self.incoming.write_eof()
            return False
        self.incoming.write(data)
        return True

    def sendall(self, data):
        view = memoryview(data)
        while view:
            written = self.tls.write(view[:1 << 20])
            view = view[written:]
            self._flush()

    def shutdown_write(self):
        try:
            self.tls.unwrap()  # close_notify; the server's own comes after its answers
        except (ssl.SSLWantReadError, ssl.SSLError):
            pass
        self._flush()

    def recv(self, size):
        while True:
            try:
                return self.tls.read(size)
            except ssl.SSLWantReadError:
                if not self._fill():
                    return b""
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                return b""

    def close(self):
        self.raw.close()


class TlsFinConnection(TlsConnection):
    """Ends its sending side with a bare FIN, no close_notify."""

    def shutdown_write(self):
        self.raw.shutdown(socket.SHUT_WR)


def read_answers(conn, timeout=60):
    """Every answer the server sends until it closes: [(status, announced length,
    body)]; a body cut short is returned as far as it came."""
    data = bytearray()
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            piece = conn.recv(1 << 20)
        except (ConnectionResetError, socket.timeout):
            break
        if not piece:
            break
        data += piece
    answers = []
    while (head := answer_head(data)) is not None:
        status, length, start = head
        length = length or 0
        answers.append((status, length, bytes(data[start:start + length])))
        del data[:start + length]
    return answers


def half_closed(opener, payload, timeout=60):
    """Sends payload, ends the sending side, and reads every answer."""
    conn = opener()
    try:
        conn.sendall(payload)
        conn.shutdown_write()
        return read_answers(conn, timeout)
    finally:
        conn.close()


def get(path):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()


def check_refusal_page(status, body, why):
    """A 403 the server added says the request was refused and why, and is not
    the page of a 404."""
    check(status == 403, "refused with %d" % status)
    check(b"request refused" in body and why in body and b"404" not in body,
          "the refusal page reads %r" % body[:300])


def answer_head(data):
    """The answer at the start of data, once its head is whole: (status, announced
    length or None without Content-Length, where its body starts); None before."""
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return None
    head = bytes(data[:head_end]).decode("latin-1")
    found = re.search(r"\r\nContent-Length: *(\d+)", head, re.I)
    return int(head.split(" ", 2)[1]), int(found.group(1)) if found else None, head_end + 4


def read_one_answer(conn, timeout=30, data=None):
    """The first answer on conn: (status, body); (0, b"") when none came whole.
    What arrived is left in data, when given."""
    data = bytearray() if data is None else data
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        head = answer_head(data)
        if head is not None:
            status, length, start = head
            length = length or 0
            if len(data) >= start + length:
                return status, bytes(data[start:start + length])
        try:
            piece = conn.recv(1 << 16)
        except (OSError, ssl.SSLError):
            break
        if not piece:
            break
        data += piece
    return 0, b""


class PeakMemory:
    """The highest resident memory of a process above where it was at the start,
    sampled every interval seconds until stop()."""

    def __init__(self, pid, interval=0.05):
        self.pid = pid
        self.interval = interval
        self.before = rss_kb(pid)
        self.peak = self.before
        self.running = True
        self.thread = threading.Thread(target=self._sample)
        self.thread.start()

    def _sample(self):
        while self.running:
            self.peak = max(self.peak, rss_kb(self.pid))
            time.sleep(self.interval)

    def stop(self):
        self.running = False
        self.thread.join(5)
        return self.peak - self.before


# What fetch(..., {mode: "no-cors", method: "POST"}) on another site's page sends.
CROSS_SITE_POST = b"Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n" \
                  b"Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n"
URLENCODED = b"application/x-www-form-urlencoded"


def oversized_forms(opener, pid):
    """Forms past their bounds, heads of too many lines and another site's posts
    (a form among them, whatever page it would name): each is refused (a form
    past its bounds or a refused head before a byte of its body is kept) and the
    server's memory grows by less than 64 MB."""
    boundary = b"zorbelparts"
    parts = b"--" + boundary + b"\r\n"
    cases = [
        # name, path, extra fields, Content-Type, body, status, whether the body is sent
        ("16 MB of =&", b"/", b"", URLENCODED, b"=&" * (8 << 20), 413, False),
        ("16 MB of =& from another site", b"/", CROSS_SITE_POST, URLENCODED, b"=&" * (8 << 20),
         413, False),
        ("16 MB of text from another site", b"/", CROSS_SITE_POST, b"text/plain",
         b"=&" * (8 << 20), 403, True),
        ("16 MB multipart from another site", b"/zorbel-file", CROSS_SITE_POST,
         b"multipart/form-data; boundary=" + boundary,
         parts + b'Content-Disposition: form-data; name="f"; filename="f"\r\n\r\n' +
         b"m" * (16 << 20) + b"\r\n--" + boundary + b"--\r\n", 403, True),
        ("100,000 fields of a=1", b"/", b"", URLENCODED, b"a=1&" * 100000, 413, True),
        ("10,000 empty parts", b"/", b"", b"multipart/form-data; boundary=" + boundary,
         parts * 10000 + b"--" + boundary + b"--\r\n", 413, True),
        ("Host on line 151", b"/", b"".join(b"X-%d: v\r\n" % i for i in range(149)) +
         b"Host: evil.example\r\n", b"text/plain", b"", 431, False),
    ]
    memory = PeakMemory(pid)
    try:
        for name, path, fields, ctype, body, status, send_body in cases:
            conn = opener()
            try:
                conn.sendall(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields +
                             b"Content-Type: " + ctype + b"\r\nContent-Length: %d\r\n\r\n"
                             % len(body))
                if send_body:
                    conn.sendall(body)
                got, page = read_one_answer(conn)
                check(got == status, "%s answered %d, not %d" % (name, got, status))
                if status == 403:
                    check_refusal_page(got, page, b"another site")
            finally:
                conn.close()
    finally:
        grown = memory.stop()
    print("  oversized forms: memory +%d kB at the peak" % grown)
    if os.environ.get("ZORBEL_E2E_SANITIZED") != "1":
        check(grown < 64 * 1024, "oversized forms grew memory by %d kB" % grown)


# Bodies another site's page can send without a form (a no-cors fetch), and the
# form type in letter cases no browser writes but a client may.
CROSS_SITE_TYPES = [b"text/plain", b"Text/Plain", b"TEXT/PLAIN", b"application/octet-stream",
                    b"Application/Octet-Stream", b"Multipart/Form-Data; boundary=x",
                    b"MULTIPART/FORM-DATA; boundary=x", b"multipart/form-data; boundary=x"]
CROSS_SITE_PATHS = [b"/zorbel-file", b"/zorbel", b"/x.html"]


def cross_site_bodies(opener, pid, pushed=3, size=60 << 20):
    """Another site's posts of 60 MiB, each content type (in several letter
    cases) to each route: each gets the 403 page for another site within 2 s of
    its head, before a byte of its body is sent, and its connection ends with
    it; then a few connections push their whole bodies after the answer, which
    the close drops, and the server's memory grows by less than 16 MB."""
    conns = []
    memory = PeakMemory(pid)
    try:
        for ctype in CROSS_SITE_TYPES:
            for path in CROSS_SITE_PATHS:
                conn = opener()
                conns.append(conn)
                conn.sendall(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             CROSS_SITE_POST + b"Content-Type: " + ctype +
                             b"\r\nContent-Length: %d\r\n\r\n" % size)
                start = time.monotonic()
                status, page = read_one_answer(conn, timeout=2)
                what = "%s %s" % (path.decode(), ctype.decode())
                check(status != 0, "%s: no answer within 2 s of its head" % what)
                check(time.monotonic() - start < 2, "%s: answered after %.1f s"
                      % (what, time.monotonic() - start))
                check_refusal_page(status, page, b"another site")
                if len(conns) > pushed:
                    conn.close()
        chunk = b"b" * (1 << 20)
        for conn in conns[:pushed]:
            try:
                for _ in range(size // len(chunk)):
                    conn.sendall(chunk)
                conn.shutdown_write()
            except OSError:
                pass  # the close's time ran out first
            conn.raw.settimeout(5)
            start = time.monotonic()
            check(read_answers(conn, 5) == [] and time.monotonic() - start < 5,
                  "the connection went on after the refusal")
    finally:
        for conn in conns:
            conn.close()
        grown = memory.stop()
    print("  %d cross-site posts refused on their heads, %d bodies of 60 MiB pushed: "
          "memory +%d kB at the peak" % (len(conns), pushed, grown))
    if not SANITIZED:
        check(grown < 16 * 1024, "the refused bodies grew memory by %d kB" % grown)


def swapped_static_file(binary, seconds=3, clients=6):
    """A link in nix that the kernel's walk below nix cannot follow alone (its
    target is an absolute path) is swapped by rename, over and over, between a
    file inside nix, one outside it and a FIFO inside it, while clients GET it:
    no answer ever carries a byte of the outside file, none takes 5 s, and the
    program quits within 3 s afterwards. Run on a program of its own, over its
    plain port."""
    workdir = tempfile.mkdtemp(prefix="zorbel-swap-")
    docroot = os.path.join(workdir, "nix")
    os.makedirs(docroot)
    program = Program(binary, workdir=workdir, env=PROGRAM_ENV)
    answers = {}
    failures = []
    try:
        host, port = parse_address(program.address("http"))
        inside = os.path.join(docroot, "inside.txt")
        outside = os.path.join(workdir, "outside.txt")
        fifo = os.path.join(docroot, "fifo")
        with open(inside, "wb") as f:
            f.write(b"inside\n" * 1000)
        with open(outside, "wb") as f:
            f.write(b"OUTSIDE\n" * 875)
        os.mkfifo(fifo)
        link = os.path.join(docroot, "swap.txt")
        os.symlink(inside, link)
        end = time.monotonic() + seconds
        swaps = [0]

        def swap():
            targets = [outside, inside, fifo, inside]
            while time.monotonic() < end:
                scratch = link + ".new"
                os.symlink(targets[swaps[0] % len(targets)], scratch)
                os.rename(scratch, link)
                swaps[0] += 1
                time.sleep(0.0005)

        def client():
            conn = http.client.HTTPConnection(host, port, timeout=5)
            try:
                while time.monotonic() < end:
                    start = time.monotonic()
                    try:
                        status, _, body = exchange(conn, "GET", "/swap.txt")
                    except (OSError, http.client.HTTPException) as error:
                        failures.append("a GET failed after %.1f s: %r"
                                        % (time.monotonic() - start, error))
                        return
                    if time.monotonic() - start >= 5:
                        failures.append("a GET took %.1f s" % (time.monotonic() - start))
                    if b"OUTSIDE" in body:
                        failures.append("an answer %d carried the outside file" % status)
                    answers[status] = answers.get(status, 0) + 1
            finally:
                conn.close()

        threads = [threading.Thread(target=swap)]
        threads += [threading.Thread(target=client) for _ in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(seconds + 15)
        check(not any(thread.is_alive() for thread in threads), "a client never returned")
    finally:
        code, quit_seconds = program.stop()
        report = sanitizer_report(program)
        program.cleanup()
        shutil.rmtree(workdir, ignore_errors=True)
    print("  %d swaps; answers %s; quit after %.2f s"
          % (swaps[0], ", ".join("%d x %d" % (n, s) for s, n in sorted(answers.items())),
             quit_seconds))
    check(not failures, "; ".join(sorted(set(failures))[:5]))
    check(answers.get(200, 0) > 0, "the file inside nix was never served")
    exit_bound = 10 if SANITIZED else 3
    check(code == 0 and quit_seconds < exit_bound,
          "quit gave %r after %.1f s" % (code, quit_seconds))
    check(report is None, "sanitizer report: %s" % report)


def stalled_bodies(opener, pid, count=16, size=64 << 20):
    """count connections each send all but the last byte of a body of size bytes
    and stop: each is answered 408 once it stalls (or sooner, to keep the memory
    budget), and the memory they held goes back within 30 s of the last byte."""
    before = rss_kb(pid)
    conns = [opener() for _ in range(count)]
    chunk = b"s" * (1 << 20)

    def send(conn):
        try:
            conn.sendall(b"POST /zorbel-file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: application/octet-stream\r\n"
                         b"Content-Length: %d\r\n\r\n" % size)
            for _ in range((size >> 20) - 1):
                conn.sendall(chunk)
            conn.sendall(chunk[:-1])
        except (OSError, ssl.SSLError):
            pass  # ended for the memory budget while still sending

    try:
        threads = [threading.Thread(target=send, args=(c,)) for c in conns]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        stopped = time.monotonic()
        peak = rss_kb(pid) - before
        statuses = [read_one_answer(c, 40)[0] for c in conns]
        check(all(status == 408 for status in statuses),
              "stalled bodies answered %r" % statuses)
        back = wait_for(lambda: rss_kb(pid) - before < 100 * 1024,
                        max(30 - (time.monotonic() - stopped), 1), step=0.5)
        print("  %d stalled bodies of %d MB: memory +%d MB when sent, +%d MB %.1f s after"
              % (count, size >> 20, peak >> 10, (rss_kb(pid) - before) >> 10,
                 time.monotonic() - stopped))
        if os.environ.get("ZORBEL_E2E_SANITIZED") != "1":
            check(back, "the stalled bodies' memory did not go back within 30 s")
    finally:
        for c in conns:
            c.close()


# Counts its runs in <its name>.runs beside it, then takes two seconds.
SLOW_SCRIPT = (b'<?php\nfile_put_contents(__FILE__ . ".runs", "run\\n", FILE_APPEND | LOCK_EX);\n'
               b'usleep(2000000);\necho "slow done";\n')


def write_slow_script(docroot, name="slow.php"):
    os.makedirs(docroot, exist_ok=True)
    with open(os.path.join(docroot, name), "wb") as f:
        f.write(SLOW_SCRIPT)
    runs = os.path.join(docroot, name + ".runs")
    if os.path.exists(runs):
        os.remove(runs)


def script_runs(docroot, name="slow.php"):
    try:
        with open(os.path.join(docroot, name + ".runs")) as f:
            return len(f.read().splitlines())
    except FileNotFoundError:
        return 0


def threads_and_files(pid):
    with open("/proc/%d/status" % pid) as f:
        threads = next(int(l.split()[1]) for l in f if l.startswith("Threads:"))
    return threads, len(os.listdir("/proc/%d/fd" % pid))


def close_wait_sockets(port):
    """Sockets on the server's port whose client has closed and the server not."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "08":
                    count += 1
    return count


def departing_crowd(opener, pid, port, docroot, new_page):
    """Two crowds of 200 clients ask for a 2 s script and leave at once: one
    without a page id (the program limit answers most of them 503 at once), one
    on a page's queue (a client whose request waits there behind other work and
    that ends its input has left: its request is dropped unrun). The script
    runs for a few of each, a new page opens meanwhile, and 10 s later threads,
    open files and sockets are back."""
    # The page's crowd comes first, and the other once the page's first script
    # has started, before that crowd's take every place among the programs.
    crowds = [("slowpage.php", "/slowpage.php?lyraxid=%s", 3), ("slow.php", "/slow.php", 10)]
    for name, _, _ in crowds:
        write_slow_script(docroot, name)
    lyraxid = new_page()
    time.sleep(2.5)  # the threads of the cases before end
    threads, files = threads_and_files(pid)
    conns = []
    try:
        for _ in range(200 * len(crowds)):
            conns.append(opener())
        for i, conn in enumerate(conns):
            if i == 200:
                wait_for(lambda: script_runs(docroot, crowds[0][0]) > 0, 5)
            path = crowds[i // 200][1]
            conn.sendall(get(path % lyraxid if "%s" in path else path))
            conn.close()
    finally:
        for conn in conns:
            conn.close()
    start = time.monotonic()
    new_page()
    opened = time.monotonic() - start
    time.sleep(10)
    runs = [script_runs(docroot, name) for name, _, _ in crowds]
    threads_after, files_after = threads_and_files(pid)
    waiting = close_wait_sockets(port)
    print("  script ran %r times; a new page opened in %.2f s; threads %d -> %d, "
          "open files %d -> %d, %d sockets in CLOSE-WAIT"
          % (runs, opened, threads, threads_after, files, files_after, waiting))
    for (name, _, most), ran in zip(crowds, runs):
        check(1 <= ran <= most, "%s ran %d times for 200 clients that left" % (name, ran))
    check(opened < 2, "a new page took %.2f s while the scripts ran" % opened)
    check(threads_after - threads <= 10, "threads %d -> %d" % (threads, threads_after))
    check(files_after - files <= 10, "open files %d -> %d" % (files, files_after))
    check(waiting == 0, "%d sockets in CLOSE-WAIT 10 s after the clients left" % waiting)


def waiting_crowd(crowd_address, page_ids, pid, user_check):
    """8 pages of another local process each hold 65 `load url` posts to a
    listener that never answers (one fetching, the rest queued), every post sent
    again as soon as it is answered, so that waiting requests hold every
    connection place. At the cap a queued request makes room (503, come back in
    a second) for a new connection: at least 9 of 10 of the user's checks (a new
    page, then a check) end within 8 s, and a waiting connection costs at most
    one thread."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)  # takes connections and never answers them
    posts = []
    for lyraxid in page_ids:
        form = ("lyraxid=%s&lyraxcommand=loadurl&urltext=127.0.0.1:%d/"
                % (lyraxid, silent.getsockname()[1])).encode()
        posts.append(b"POST /zorbel-http HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                     b"application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                     % len(form) + form)
    stop = threading.Event()
    held = []  # [socket, post]
    sent = [0]
    threads_seen = [0, 0]  # most threads, with that many connections held

    def hold():
        while not stop.is_set():
            alive = []
            for entry in held:
                try:
                    if entry[0].recv(65536) == b"":
                        entry[0].close()
                        continue
                    entry[0].close()  # answered: sent again below
                    continue
                except BlockingIOError:
                    alive.append(entry)
                except OSError:
                    entry[0].close()
            held[:] = alive
            counts = {}
            for _, post in held:
                counts[post] = counts.get(post, 0) + 1
            for post in posts:
                for _ in range(65 - counts.get(post, 0)):
                    try:
                        s = socket.create_connection(crowd_address, timeout=2)
                        s.sendall(post)
                        s.setblocking(False)
                        held.append([s, post])
                        sent[0] += 1
                    except OSError:
                        break
            threads = threads_and_files(pid)[0]
            if threads > threads_seen[0]:
                threads_seen[:] = [threads, len(held)]
            stop.wait(0.1)

    threads_before = threads_and_files(pid)[0]
    holder = threading.Thread(target=hold)
    holder.start()
    times = []
    try:
        times = timed_checks(user_check)
    finally:
        stop.set()
        holder.join(30)
        for s, _ in held:
            s.close()
        silent.close()
    within = [t for t in times if t is not None and t <= 8]
    done = [t for t in times if t is not None]
    print("  %d of 10 checks within 8 s among %d waiting posts (%d sent); slowest %.2f s; "
          "threads %d -> at most %d with %d connections held"
          % (len(within), len(posts) * 65, sent[0], max(done) if done else -1, threads_before,
             threads_seen[0], threads_seen[1]))
    check(len(within) >= 9, "only %d of 10 checks within 8 s" % len(within))
    check(threads_seen[0] - threads_before <= threads_seen[1] + 40,
          "%d threads for %d waiting connections" % (threads_seen[0], threads_seen[1]))


def new_page_flood(crowd_address, user_connection):
    """200 connections of another local process (50 under a sanitizer), again
    and again, each pipeline 4 `GET /` (each makes a new page): the user's new
    windows still open, none waiting behind the flood in the default context,
    and the page a window made a moment ago is still there for its forward
    page's post and its check: at least 9 of 10 within 8 s, and no forward post
    is refused."""
    stop = threading.Event()
    sent = [0]
    # A new page costs several times more under a sanitizer: a quarter of the
    # flood takes the machine as much.
    flooders = 50 if os.environ.get("ZORBEL_E2E_SANITIZED") == "1" else 200

    def flood():
        while not stop.is_set():
            conns = []
            for _ in range(flooders):
                try:
                    s = socket.create_connection(crowd_address, timeout=10)
                    s.sendall(get("/") * 4)
                    conns.append(s)
                    sent[0] += 4
                except OSError:
                    pass
            for s in conns:
                try:
                    data = b""
                    while data.count(b"HTTP/1.1 ") < 4 and not stop.is_set():
                        piece = s.recv(65536)
                        if not piece:
                            break
                        data += piece
                except OSError:
                    pass
                s.close()

    flooder = threading.Thread(target=flood)
    flooder.start()
    times, refused = [], []
    try:
        time.sleep(1)
        for _ in range(10):
            start = time.monotonic()
            conn = user_connection()
            try:
                status, _, body = exchange(conn, "GET", "/", headers=TYPED)
                check(status == 201, "the user's GET / gave %d" % status)
                lyraxid = ID.search(body).group(1).decode()
                time.sleep(0.3)  # the forward page's post, a moment later
                status, _, _ = exchange(conn, "POST", "/zorbel",
                                        "forward=forward&lyraxid=" + lyraxid, FORM)
                if status != 201:
                    refused.append(status)
                    continue
                checks_on(conn, lyraxid)
                times.append(time.monotonic() - start)
            except Exception as e:
                print("  a user's new window failed: %s" % e)
            finally:
                conn.close()
    finally:
        stop.set()
        flooder.join(60)
    within = [t for t in times if t <= 8]
    print("  %d of 10 new windows checked within 8 s among %d new pages asked for "
          "(slowest %.2f s); forward posts refused: %r"
          % (len(within), sent[0], max(times) if times else -1, refused))
    check(len(within) >= 9, "only %d of 10 new windows checked within 8 s" % len(within))
    check(not refused, "forward posts refused: %r" % refused)


def sanitizer_report(program):
    text = program.stderr_path.read_bytes()
    for mark in (b"Sanitizer", b"runtime error:"):
        at = text.find(mark)
        if at >= 0:
            return text[max(at - 200, 0):at + 800].decode("latin-1")
    return None


SCRIPTS_WITHOUT_PAGE = 10


def quit_with_backlog(program, opener, page_ids):
    """quit while 150 requests for a slow script wait on a page (most of them
    refused as busy) and 10 run it without a page, 150 forward posts wait on the default context and a fetch
    waits for a server that never answers: exit 0 within 3 s. A script stopped by
    the quit is not answered as missing: its connection closes unanswered."""
    docroot = os.path.join(program.workdir, "nix")
    write_slow_script(docroot)
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)  # takes connections and never answers them
    conns = []
    try:
        form = ("lyraxid=%s&lyraxcommand=loadurl&urltext=127.0.0.1:%d/"
                % (page_ids[1], silent.getsockname()[1])).encode()
        conn = opener()
        conn.sendall(b"POST /zorbel-http HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                     b"application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                     % len(form) + form)
        conns.append(conn)
        for _ in range(150):
            conn = opener()
            conn.sendall(get("/slow.php?lyraxid=" + page_ids[0]))
            conns.append(conn)
        # Without a page the script runs on its connection, as many at once as
        # programs may run.
        for _ in range(SCRIPTS_WITHOUT_PAGE):
            conn = opener()
            conn.sendall(get("/slow.php"))
            conns.append(conn)
        time.sleep(0.5)  # read and queued by now
        forward = b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"
        for _ in range(150):
            conn = opener()
            conn.sendall(forward)
            conns.append(conn)
        host, port = parse_address(program.address("http"))
        closed = []  # seconds after quit until the listening port refuses

        def watch_port():
            start, end = time.monotonic(), time.monotonic() + 15
            while time.monotonic() < end:
                try:
                    socket.create_connection((host, port), timeout=0.5).close()
                except OSError:
                    closed.append(time.monotonic() - start)
                    return
                time.sleep(0.02)

        watcher = threading.Thread(target=watch_port)
        watcher.start()
        code, seconds = program.stop()
        watcher.join()
        # The program has ended: each read ends at once, with what it had sent.
        firsts = []
        for conn in conns[1:151 + SCRIPTS_WITHOUT_PAGE]:
            conn.raw.settimeout(2)
            answer = b""
            try:
                while len(answer) < 65536:
                    piece = conn.recv(4096)
                    if not piece:
                        break
                    answer += piece
            except OSError:
                pass
            firsts.append(answer.split(b"\r\n", 1)[0].decode("latin-1") or "closed")
    finally:
        for conn in conns:
            conn.close()
        silent.close()
    served = closed[0] if closed else None
    print("  quit with a backlog took %.2f s (port closed after %s s); the scripts: %s"
          % (seconds, "%.2f" % served if served is not None else "?",
             ", ".join("%d %s" % (firsts.count(f), f) for f in sorted(set(firsts)))))
    check(all(f == "closed" or f.startswith("HTTP/1.1 503 ") for f in firsts),
          "a script stopped by the quit was answered: %r" % sorted(set(firsts)))
    # The program's own shutdown ends when its port closes; a sanitizer build
    # then runs its leak check over the whole heap before the process exits,
    # which is the sanitizer's time, not the program's.
    exit_bound = 10 if os.environ.get("ZORBEL_E2E_SANITIZED") == "1" else 3
    check(code == 0 and served is not None and served < 3 and seconds < exit_bound,
          "quit gave %r after %.1f s (port closed after %r s)" % (code, seconds, served))
    report = sanitizer_report(program)
    check(report is None, "sanitizer report: %s" % report)


def pipelined_uploads(opener, streams=10, connections=30):
    """streams clients at once, each on a page of its own, connection after
    connection send 12 uploads to their page in one write and end their sending
    side at once: each connection gets its 12 answers whole, in order, before the
    close (the end of input used to be taken as the client's leaving when it came
    between two answers)."""
    # Larger together than the input a connection reads ahead while it answers,
    # so the end of input is read between two answers.
    page = CLEAN.replace(b"<p>fine</p>", b"<p>fine</p>" * 100)
    short = []

    def stream():
        # The page is opened as a browser opens it, its input left open (one that
        # ends its input while its request waits behind others' has left).
        try:
            found = ID.search(first_answer(opener, get("/"))[1])
        except AssertionError:
            found = None
        if not found:
            short.append(-1)
            return
        lyraxid = found.group(1).decode()
        form = ("forward=forward&lyraxid=" + lyraxid).encode()
        first_answer(opener, b"POST /zorbel HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                     b"application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                     % len(form) + form)
        body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"}, "p.html", page)
        upload = ("POST /zorbel-file HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\n"
                  "Content-Length: %d\r\n\r\n" % (ctype, len(body))).encode() + body
        for _ in range(connections):
            answers = half_closed(opener, upload * 12)
            if len(answers) != 12 or any(a[0] != 201 or b"no errors found." not in a[2]
                                         for a in answers):
                short.append(len(answers))

    start = time.monotonic()
    threads = [threading.Thread(target=stream) for _ in range(streams)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    print("  %d connections of 12 pipelined uploads and an early end of input in %.1f s; "
          "answers of those cut short: %r"
          % (streams * connections, time.monotonic() - start, short))
    check(not short, "%d of %d connections lost answers" % (len(short), streams * connections))


def half_close_cases(opener, docroot, upload_connections=30):
    """A client that sends whole requests and ends its sending side gets each
    answer whole: a 20 MB static file, a check of a 2 MB page, three pipelined
    GET /, twelve pipelined uploads."""
    os.makedirs(docroot, exist_ok=True)
    size = 20 << 20
    with open(os.path.join(docroot, "big.bin"), "wb") as f:
        f.write(b"z" * size)
    answers = half_closed(opener, get("/big.bin"))
    check([(a[0], a[1], len(a[2])) for a in answers] == [(200, size, size)],
          "20 MB file, half-closed: %r" % [(a[0], a[1], len(a[2])) for a in answers])
    answers = half_closed(opener, get("/") * 3)
    check(len(answers) == 3 and all(a[0] in (200, 201) and a[1] == len(a[2]) and a[1] > 0
                                    for a in answers),
          "three pipelined GET /, half-closed: %r" % [(a[0], a[1], len(a[2])) for a in answers])
    found = ID.search(answers[0][2])
    check(found, "no context id in the forward page")
    rows = b"".join(b"<p class='c%d'>row %d</p>\n" % (i, i) for i in range(80000))
    page = b"<html><head><title>two</title></head><body>\n" + rows + b"</body></html>\n"
    body, ctype = multipart({"lyraxid": found.group(1).decode(), "lyraxcommand": "loadfile"},
                            "two.html", page)
    check(len(body) > 1_800_000, "page too small")
    answers = half_closed(opener, ("POST /zorbel-file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Type: %s\r\nContent-Length: %d\r\n\r\n"
                                   % (ctype, len(body))).encode() + body, timeout=120)
    check(len(answers) == 1 and answers[0][0] == 201 and answers[0][1] == len(answers[0][2]),
          "check of a 2 MB page, half-closed: %r" % [(a[0], a[1], len(a[2])) for a in answers])
    pipelined_uploads(opener, connections=upload_connections)


def close_delay(opener, payload):
    """Seconds from the last byte of the answer to a request that asks to close
    until the server's end of the connection."""
    conn = opener()
    try:
        conn.sendall(payload)
        data = bytearray()
        whole = None
        end = time.monotonic() + 10
        while time.monotonic() < end:
            piece = conn.recv(1 << 16)
            if not piece:
                break
            data += piece
            head = answer_head(data)
            if whole is None and head is not None and head[1] is not None and \
                    len(data) >= head[2] + head[1]:
                whole = time.monotonic()
        check(whole is not None, "no whole answer before the close")
        return time.monotonic() - whole
    finally:
        conn.close()


def closing_cases(opener, docroot, connections=10):
    """The server ends a connection right after its last answer, and without a
    reset: a request that asks to close, for a built-in script and a new page,
    ends within a moment of its answer's last byte; and a 700 KB file asked for
    with, behind it in the same write, a request the server refuses and closes
    on (a chunked body, a bad length, an upload past the limit) or a request
    that asks to close, each followed by more bytes, arrives whole, before the
    refusal and the end (the unread bytes used to make the close a reset, which
    destroyed what the client had not read yet)."""
    close = b"Connection: close\r\n"
    for path in ("/lyraxcss.css", "/"):
        payload = get(path).replace(b"\r\n\r\n", b"\r\n" + close + b"\r\n")
        delays = [close_delay(opener, payload) for _ in range(3)]
        print("  %s asking to close: closed %s s after the answer"
              % (path, ", ".join("%.3f" % d for d in delays)))
        check(max(delays) < 0.2, "%s: the close came %.2f s after the answer" % (path, max(delays)))
    os.makedirs(docroot, exist_ok=True)
    size = 700 << 10
    with open(os.path.join(docroot, "staged.bin"), "wb") as f:
        f.write(b"s" * size)
    more = b"m" * (64 << 10)
    post = b"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    cases = [
        ("chunked body", get("/staged.bin") + post + b"Transfer-Encoding: chunked\r\n\r\n"
         + b"10000\r\n" + more, [501]),
        ("bad length", get("/staged.bin") + post + b"Content-Length: 12x\r\n\r\n" + more, [400]),
        ("upload past the limit", get("/staged.bin") + post
         + b"Content-Length: %d\r\n\r\n" % (65 << 20) + more, [413]),
        ("asks to close", get("/staged.bin").replace(b"\r\n\r\n", b"\r\n" + close + b"\r\n")
         + get("/") * 4 + more, []),
    ]
    for name, payload, after in cases:
        cut = []
        for _ in range(connections):
            conn = opener()
            try:
                conn.sendall(payload)
                answers = read_answers(conn, timeout=20)
            finally:
                conn.close()
            shape = [(a[0], a[1], len(a[2])) for a in answers]
            if shape != [(200, size, size)] + [(status, a[1], a[1]) for status, a in
                                                zip(after, answers[1:])] or \
                    len(answers) != 1 + len(after):
                cut.append(shape)
        check(not cut, "%s: %d of %d connections got %r"
              % (name, len(cut), connections, cut[:3]))


def slow_readers_of_one_answer(binary):
    """Another site checks a 2 MB page on a page of its own and asks for that
    page's answer again on 45 connections it reads slowly: the annotated source,
    30 MB of each 40 MB answer, is one text and counts once toward the memory
    budget, so 10 users' checks still find room (at least 9 within 8 s)."""
    program = Program(binary, env=PROGRAM_ENV)
    try:
        host, port = parse_address(program.address("http"))

        def new_page():
            status, body = request(host, port, "GET", "/")
            found = ID.search(body)
            check(status in (200, 201) and found, "GET / gave %d" % status)
            return found.group(1).decode()

        def come_to(lyraxid):
            status, _ = request(host, port, "POST", "/zorbel",
                                "forward=forward&lyraxid=" + lyraxid, FORM)
            check(status == 201, "the forward post answered %d" % status)

        def check_page(content, lyraxid):
            body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"},
                                    "page.html", content)
            status, answer = request(host, port, "POST", "/zorbel-file", body,
                                     {"Content-Type": ctype}, timeout=120)
            check(status == 201, "check answered %d" % status)
            return answer

        attacker = new_page()
        come_to(attacker)
        answer = check_page(realistic_page(2), attacker)
        check(len(answer) > 20 << 20, "the large answer has %d bytes" % len(answer))
        readers = []
        try:
            for _ in range(45):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(10)
                s.connect((host, port))
                # The widget command answers with the page as it stands, unchecked.
                s.sendall(b"GET /zorbel?lyraxid=%s&lyraxcommand=lyraxwidgethandler HTTP/1.1\r\n"
                          b"Host: 127.0.0.1\r\n\r\n" % attacker.encode())
                readers.append(s)
            # Each reader takes a little, so its answer has surely begun.
            for s in readers:
                head = s.recv(1024)
                length = re.search(rb"Content-Length: (\d+)", head)
                check(head.startswith(b"HTTP/1.1 200") and length
                      and int(length.group(1)) == len(answer), "a reader got another answer")
            pages = []
            for _ in range(10):
                lyraxid = new_page()
                come_to(lyraxid)
                pages.append(lyraxid)
            timely = []
            start = time.monotonic()

            def user_check(lyraxid):
                body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"},
                                        "page.html", CLEAN)
                try:
                    status, page = request(host, port, "POST", "/zorbel-file", body,
                                           {"Content-Type": ctype}, timeout=30)
                except OSError:
                    return
                if status == 201 and b"no errors found." in page:
                    timely.append(time.monotonic() - start)

            threads = [threading.Thread(target=user_check, args=(p,)) for p in pages]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(40)
            within = [t for t in timely if t <= 8]
            print("  %d of 10 user checks within 8 s, the last after %.1f s"
                  % (len(within), max(timely) if timely else 0))
            check(len(within) >= 9, "only %d of 10 user checks within 8 s" % len(within))
        finally:
            for s in readers:
                s.close()
    finally:
        program.stop()
        program.cleanup()


def checks_without_memory(binary, workdir=None):
    """Five 20 MB pages checked at once by a program whose address space is too
    small for them: each upload gets an answer (the page, or 503 / 500 when its
    memory ran out), the program lives on, and a small check works after. Run on
    a program of its own (the TLS one on its plain port: 8001 is the battery's)."""
    if os.environ.get("ZORBEL_E2E_SANITIZED") == "1":
        print("  not run under a sanitizer, whose shadow memory takes the address space")
        return
    program = Program(binary, workdir=workdir, env=PROGRAM_ENV)
    try:
        host, port = parse_address(program.address("http"))
        # Room for the idle program and a little work, not for one such check.
        limit = 1500 << 20
        resource.prlimit(program.proc.pid, resource.RLIMIT_AS, (limit, limit))
        ids = []
        for _ in range(5):
            status, body = request(host, port, "GET", "/")
            check(status in (200, 201) and ID.search(body), "GET / gave %d" % status)
            ids.append(ID.search(body).group(1).decode())
        page = realistic_page(20)
        answers = []

        def upload(lyraxid):
            body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"},
                                    "big.html", page)
            try:
                status, _ = request(host, port, "POST", "/zorbel-file", body,
                                    {"Content-Type": ctype}, timeout=120)
                answers.append(status)
            except (OSError, http.client.HTTPException) as error:
                answers.append(repr(error))

        threads = [threading.Thread(target=upload, args=(lyraxid,)) for lyraxid in ids]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(150)
        print("  answers: %s" % answers)
        check(program.proc.poll() is None, "the program ended (%s)" % program.proc.poll())
        check(len(answers) == 5 and all(a in (201, 500, 503) for a in answers),
              "an upload got no answer: %s" % answers)
        status, body = request(host, port, "GET", "/")
        found = ID.search(body)
        check(status in (200, 201) and found, "GET / after them gave %d" % status)
        body, ctype = multipart({"lyraxid": found.group(1).decode(), "lyraxcommand": "loadfile"},
                                "page.html", CLEAN)
        status, answer = request(host, port, "POST", "/zorbel-file", body,
                                 {"Content-Type": ctype})
        check(status == 201 and b"no errors found." in answer,
              "a small check after them answered %d" % status)
        check(b"terminate called" not in program.stderr_path.read_bytes(), "a terminate message")
    finally:
        program.stop()
        program.cleanup()


def endless_part_heads(new_page, post, pid):
    """A site answers a fetch by URL with multipart/x-mixed-replace and sends part
    heads with an 8 KB field and a one-byte part each, as fast as the checker
    takes them: the part heads count toward the 64 MiB body cap, so the fetch ends
    there within seconds as failed; the checker's memory grows by less than 64 MB,
    and the page it answers stays within 1 MB of a normal check's, its log of the
    part heads cut short. post(lyraxid, form) answers (status, body)."""
    site = socket.socket()
    site.bind(("127.0.0.1", 0))
    site.listen(4)
    site.settimeout(30)
    sent = [0]

    def serve():
        try:
            conn, _ = site.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(30)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    piece = conn.recv(4096)
                    if not piece:
                        return
                    head += piece
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                             b"boundary=zz\r\n\r\n")
                part = b"--zz\r\nContent-Length: 1\r\nX-Filler: " + b"f" * 8000 + b"\r\n\r\nx\r\n"
                burst = part * 128  # about 1 MB
                # Bounded in time and bytes; the checker closes at its cap long before.
                end = time.monotonic() + 40
                while time.monotonic() < end and sent[0] < (512 << 20):
                    conn.sendall(burst)
                    sent[0] += len(burst)
            except OSError:
                pass  # the checker has closed the connection

    memory = PeakMemory(pid, interval=0.02)
    server = threading.Thread(target=serve)
    try:
        lyraxid = new_page()
        status, normal = post(lyraxid, ("lyraxid=%s&lyraxcommand=loadurl&urltext=127.0.0.1:1/"
                                        % lyraxid).encode())
        check(status == 201, "a failing fetch answered %d" % status)
        server.start()
        started = time.monotonic()
        status, answer = post(lyraxid, ("lyraxid=%s&lyraxcommand=loadurl&urltext=127.0.0.1:%d/"
                                        % (lyraxid, site.getsockname()[1])).encode())
        seconds = time.monotonic() - started
    finally:
        grown = memory.stop()
        if server.is_alive():
            server.join(45)
        site.close()
    print("  the fetch ended after %.1f s and %d MB sent; memory grew by %d MB at most; the "
          "answer is %d bytes (a failed fetch's %d)" % (seconds, sent[0] >> 20, grown >> 10,
                                                         len(answer), len(normal)))
    check(status == 201 and b"error loading the data" in answer,
          "the endless fetch answered %d without the loading error" % status)
    check(sent[0] >= 64 << 20, "the site sent only %d bytes" % sent[0])
    check(len(answer) < len(normal) + (1 << 20), "the answer is %d bytes" % len(answer))
    if SANITIZED:
        print("  memory not measured under a sanitizer")
    else:
        check(grown < 64 << 10, "memory grew by %d kB" % grown)


def status_kb(pid, field):
    """A figure of the program's /proc status in kB (VmSize, VmRSS, VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def vm_size(pid):
    """The program's address space now, in bytes."""
    return status_kb(pid, "VmSize") << 10


def requests_at_the_memory_limit(program, connect, count=20, timeout=10):
    """With the address-space limit set to the program's current size, count new
    windows (GET /), count uploads of a 1 MB page and count 2 MB bodies, each
    kind at once: whatever they are answered (503, a closed connection, nothing
    within the time), the program lives on and says no "terminate called"; once
    the limit is raised again a small check works. Twice: with no thread to
    spare (new ones cannot be made at the limit: work waits for them), and with
    threads left idle by connections held open a moment (they take the first
    requests and run into the failed allocations). connect(timeout) makes an
    http.client connection to the program, plain or HTTPS."""
    if SANITIZED:
        print("  not run under a sanitizer, whose shadow memory takes the address space")
        return
    pid = program.proc.pid

    def one(method, path, body=None, headers=None):
        conn = connect(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            response.read()
            return response.status
        except (OSError, http.client.HTTPException) as error:
            return type(error).__name__
        finally:
            conn.close()

    def at_once(calls):
        outcomes = []
        lock = threading.Lock()

        def run(call):
            outcome = call()
            with lock:
                outcomes.append(outcome)

        threads = [threading.Thread(target=run, args=(call,)) for call in calls]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout + 20)
        return ", ".join("%s x%d" % (outcome, outcomes.count(outcome))
                         for outcome in sorted(set(outcomes), key=str))

    def exchange_on_new(method, path, body=None, headers=None):
        conn = connect(60)
        try:
            return exchange(conn, method, path, body, headers)
        finally:
            conn.close()

    def new_page():
        status, _, body = exchange_on_new("GET", "/")
        found = ID.search(body)
        check(status in (200, 201) and found, "GET / gave %d" % status)
        return found.group(1).decode()

    page = realistic_page(1)
    for phase, idle in (("no thread to spare", 0), ("threads left idle", 3 * count)):
        uploads = []
        for _ in range(count):
            body, ctype = multipart({"lyraxid": new_page(), "lyraxcommand": "loadfile"},
                                    "big.html", page)
            uploads.append((body, {"Content-Type": ctype}))
        kinds = (
            ("new windows", [lambda: one("GET", "/")] * count),
            ("uploads", [lambda u=u: one("POST", "/zorbel-file", *u) for u in uploads]),
            ("bodies", [lambda: one("POST", "/", b"b" * (2 << 20),
                                    {"Content-Type": "application/octet-stream"})] * count),
        )
        held = [connect(timeout) for _ in range(idle)]
        for conn in held:
            conn.connect()
        time.sleep(0.5 if held else 0)
        for conn in held:
            conn.close()
        _, hard = resource.prlimit(pid, resource.RLIMIT_AS)
        limit = vm_size(pid)
        resource.prlimit(pid, resource.RLIMIT_AS, (limit, hard))
        try:
            for name, calls in kinds:
                print("  %s, %s at the limit (%d MB): %s"
                      % (phase, name, limit >> 20, at_once(calls)))
                check(program.proc.poll() is None, "the program ended (%s)" % program.proc.poll())
        finally:
            if program.proc.poll() is None:
                resource.prlimit(pid, resource.RLIMIT_AS, (hard, hard))
        check(b"terminate called" not in program.stderr_path.read_bytes(),
              "a terminate message")
        # What waited for a thread at the limit runs now; the check comes after it.
        body, ctype = multipart({"lyraxid": new_page(), "lyraxcommand": "loadfile"}, "page.html",
                                CLEAN)
        status, _, answer = exchange_on_new("POST", "/zorbel-file", body, {"Content-Type": ctype})
        check(status == 201 and b"no errors found." in answer,
              "a small check after the limit was raised answered %d" % status)

# Under an address space of this size the program's memory budget is 1 GiB on any
# machine (a quarter of it, and the floor): the memory rows run with that budget.
FOUR_GIB = 4 << 30


def limited_address_space(limit):
    """For Program(before_start=...): the program starts with RLIMIT_AS at limit."""
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def memory_group(limit):
    """A memory cgroup of its own limited to limit bytes (and no swap): cgroup v2
    (memory.max below /sys/fs/cgroup), else v1's memory hierarchy
    (memory.limit_in_bytes below /sys/fs/cgroup/memory). (its folder, None), or
    (None, why none can be made)."""
    if os.geteuid() != 0:
        return None, "the battery does not run as root"
    root = "/sys/fs/cgroup"
    try:
        with open(os.path.join(root, "cgroup.controllers")) as f:
            v2 = "memory" in f.read().split()
        with open(os.path.join(root, "cgroup.subtree_control")) as f:
            v2 = v2 and "memory" in f.read().split()
    except OSError:
        v2 = False
    if v2:
        files = [("memory.max", str(limit)), ("memory.swap.max", "0")]
    elif os.path.isfile(os.path.join(root, "memory", "memory.limit_in_bytes")):
        # The limit first: with swap counted, memory and swap together may not
        # be set below it.
        root = os.path.join(root, "memory")
        files = [("memory.limit_in_bytes", str(limit)),
                 ("memory.memsw.limit_in_bytes", str(limit))]
    else:
        return None, "no cgroup hierarchy with a memory controller below %s" % root
    group = os.path.join(root, "zorbel-battery-%d" % os.getpid())
    try:
        os.mkdir(group)
        for name, value in files:
            path = os.path.join(group, name)
            if os.path.exists(path):
                with open(path, "w") as f:
                    f.write(value)
    except OSError as error:
        if os.path.isdir(group):
            os.rmdir(group)
        return None, "no memory group can be made: %s" % error
    return group, None


def join_group(group):
    """For Program(before_start=...): the program starts in the group."""
    def apply():
        with open(os.path.join(group, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))
    return apply


def peak_rss_kb(pid):
    return status_kb(pid, "VmHWM")


def open_checker_page(host, port):
    """open_page on a connection of its own: the new page's id."""
    conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        return open_page(conn)
    finally:
        conn.close()


def plain(host, port, timeout=150):
    """Opens the connections of post_and_drain: plain TCP."""
    return lambda: socket.create_connection((host, port), timeout=timeout)


def over_tls(port, timeout=150):
    """The same over TLS, without checking the test certificate."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return lambda: context.wrap_socket(
        socket.create_connection(("127.0.0.1", port), timeout=timeout))


def post_and_drain(connect, path, pieces, ctype, cut=0):
    """Posts the body made of pieces (sent one after another, none copied) on a
    connection of connect() and reads the answer without keeping it: (status,
    length, its first 64 KB); status "closed" when the connection ended before a
    whole answer, or the answer was not whole within the connection's time-out
    of the body's end. With cut, that many bytes of the body are left out and
    the client leaves instead of reading."""
    length = sum(len(piece) for piece in pieces)
    try:
        conn = connect()
    except (OSError, ssl.SSLError):
        return "closed", 0, b""
    try:
        conn.sendall(b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\n"
                     b"Content-Length: %d\r\n\r\n" % (path.encode(), ctype.encode(), length))
        left = length - cut
        for piece in pieces:
            if left <= 0:
                break
            conn.sendall(memoryview(piece)[:left])
            left -= len(piece)
        if cut:
            return "left", 0, b""
        end = time.monotonic() + conn.gettimeout()
        data = bytearray()
        while True:
            head = answer_head(data)
            if head is not None:
                break
            if time.monotonic() >= end:
                return "closed", 0, b""
            piece = conn.recv(1 << 16)
            if not piece:
                return "closed", 0, b""
            data += piece
        status, answer_length, start = head
        answer_length = answer_length or 0
        first = bytes(data[start:start + (64 << 10)])
        got = len(data) - start
        while got < answer_length:
            if time.monotonic() >= end:
                return "closed", 0, b""
            piece = conn.recv(1 << 20)
            if not piece:
                return "closed", got, first
            if len(first) < 64 << 10:
                first += piece[:(64 << 10) - len(first)]
            got += len(piece)
        return status, answer_length, first
    except (OSError, ssl.SSLError):
        return "closed", 0, b""
    finally:
        conn.close()


def upload_pieces(lyraxid, content, name="big.html"):
    """A checker page's upload form around content, as pieces: (pieces, type)."""
    head, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"}, name, b"")
    tail = head[head.rindex(b"\r\n--"):]
    return [head[:len(head) - len(tail)], content, tail], ctype


def uploads_at_once(connect, ids, content, timeout=150):
    """Each page uploads content at the same moment: each one's status."""
    answers = [None] * len(ids)

    def upload(index):
        pieces, ctype = upload_pieces(ids[index], content)
        answers[index] = post_and_drain(connect, "/zorbel-file", pieces, ctype)[0]

    threads = [threading.Thread(target=upload, args=(i,)) for i in range(len(ids))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout + 30)
    return answers


def tally(answers):
    counts = {}
    for answer in answers:
        counts[answer] = counts.get(answer, 0) + 1
    return ", ".join("%s: %d" % item for item in sorted(counts.items(), key=str))


def small_check_works(host, port):
    conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        checks_on(conn, open_page(conn))
    finally:
        conn.close()


def many_uploads(binary, workdir, count, megabytes, before_start):
    """count pages each upload a page of megabytes at the same moment: every
    upload is answered (checked, or refused for memory before its body is read:
    503, or the connection closed while its client still sends), the program
    lives, and a small check works after. Returns the program's peak in kB."""
    program = Program(binary, workdir=workdir, env=PROGRAM_ENV, before_start=before_start)
    try:
        host, port = parse_address(program.address("http"))
        ids = [open_checker_page(host, port) for _ in range(count)]
        started = time.monotonic()
        answers = uploads_at_once(plain(host, port), ids, realistic_page(megabytes))
        peak = peak_rss_kb(program.proc.pid)
        print("  %d uploads of %d MB: %s in %.1f s; peak %d MB"
              % (count, megabytes, tally(answers), time.monotonic() - started, peak >> 10))
        check(program.proc.poll() is None, "the program ended (%s)" % program.proc.poll())
        check(all(a in (201, 503, "closed") for a in answers), "an upload got %s" % tally(answers))
        check(201 in answers, "no upload was checked")
        small_check_works(host, port)
        return peak
    finally:
        program.stop()
        program.cleanup()


def uploads_in_a_memory_group(binary, workdir=None):
    """32 pages each upload a 60 MB page at once in a 4 GiB memory cgroup: one
    check runs at a time, the others wait for its room without a byte of their
    body kept and are refused, the kernel never kills the program, and a small
    check works after. Needs root and a memory cgroup (v2 or v1)."""
    if SANITIZED:
        print("  not run under a sanitizer, whose shadow memory takes the address space")
        return
    group, why = memory_group(FOUR_GIB)
    if group is None:
        print("  not run: %s" % why)
        return
    try:
        many_uploads(binary, workdir, 32, 60, join_group(group))
    finally:
        os.rmdir(group)


def uploads_within_the_budget(binary, workdir=None):
    """32 pages each upload a 20 MB page at once, the budget 1 GiB: the program's
    peak stays at most 2 GiB (one check's 700 MB at a time, with the answer of the
    last and the free memory kept warm for the next)."""
    if SANITIZED:
        print("  not run under a sanitizer, whose shadow memory takes the address space")
        return
    peak = many_uploads(binary, workdir, 32, 20, limited_address_space(FOUR_GIB))
    check(peak <= 2 << 20, "the peak was %d MB" % (peak >> 10))


def upload_to(host, port, lyraxid, content):
    pieces, ctype = upload_pieces(lyraxid, content)
    return post_and_drain(plain(host, port), "/zorbel-file", pieces, ctype)


def large_pages_in_windows(binary, workdir=None):
    """The budget 1 GiB: a 20 MB page checked in one window and another in a
    second (each answer some 400 MB, kept by its page) leave a small check in a
    third window free to run at once; a 25 MB page, whose check alone is past
    the budget, runs beside the second window's page and after a popup another
    site opened made a page of its own."""
    if SANITIZED:
        print("  not run under a sanitizer, whose shadow memory takes the address space")
        return
    program = Program(binary, workdir=workdir, env=PROGRAM_ENV,
                      before_start=limited_address_space(FOUR_GIB))
    try:
        host, port = parse_address(program.address("http"))
        windows = [open_checker_page(host, port) for _ in range(3)]
        for lyraxid in windows[:2]:
            status, length, _ = upload_to(host, port, lyraxid, realistic_page(20))
            check(status == 201 and length > 100 << 20,
                  "a 20 MB check answered %s with %d bytes" % (status, length))
        started = time.monotonic()
        status, _, first = upload_to(host, port, windows[2], CLEAN)
        check(status == 201 and b"no errors found." in first,
              "a small check beside two large pages answered %s" % status)
        small = time.monotonic() - started
        status, body = request(host, port, "GET", "/", headers=CROSS_SITE_NAVIGATION)
        check(status == 201 and ID.search(body), "another site's popup got %d" % status)
        started = time.monotonic()
        status, length, _ = upload_to(host, port, windows[2], realistic_page(25))
        print("  small check beside two 20 MB pages in %.1f s; the 25 MB check %s in %.1f s "
              "(%d MB answer); peak %d MB" % (small, status, time.monotonic() - started,
                                              length >> 20, peak_rss_kb(program.proc.pid) >> 10))
        check(status == 201 and length > 100 << 20, "the 25 MB check answered %s" % status)
        check(program.proc.poll() is None, "the program ended (%s)" % program.proc.poll())
        small_check_works(host, port)
    finally:
        program.stop()
        program.cleanup()


def page_site(page):
    """A loopback site that serves one page, the same bytes to every GET."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            try:
                self.wfile.write(page)
            except OSError:
                pass  # the fetch was ended

        def log_message(self, *args):
            pass

    return FixtureServer(None, handler=Handler)


def fetches_at_once(binary, workdir=None):
    """16 pages load a 63 MiB page by URL at once, the budget 1.5 GiB (an address
    space of 6 GiB, room for one such check): each fetched body counts as it
    arrives and one that would pass the budget ends as a failed fetch (its page
    shows the loading error); one check runs at a time, alone past the budget,
    and a fetched page that would wait beside it is refused for memory at once.
    The program lives, and its peak stays at most 4 GiB: a 63 MiB page's check
    alone peaks at about 3 GB (its answer 1.2 GB), and what the other fetches
    hold beside it stays within the budget and goes as soon as that check runs."""
    if SANITIZED:
        print("  not run under a sanitizer, whose shadow memory takes the address space")
        return
    site = page_site(realistic_page(63))
    program = Program(binary, workdir=workdir, env=PROGRAM_ENV,
                      before_start=limited_address_space(6 << 30))
    try:
        host, port = parse_address(program.address("http"))
        ids = [open_checker_page(host, port) for _ in range(16)]
        answers = [None] * len(ids)

        def load(index):
            form = "lyraxid=%s&lyraxcommand=loadurl&urltext=127.0.0.1:%d/page.html" % (
                ids[index], site.port)
            status, length, first = post_and_drain(plain(host, port), "/zorbel-http",
                                                   [form.encode()],
                                                   "application/x-www-form-urlencoded")
            answers[index] = ("failed" if status == 201 and b"error loading the data" in first
                              else "checked" if status == 201 else status)

        started = time.monotonic()
        threads = [threading.Thread(target=load, args=(i,)) for i in range(len(ids))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(200)
        peak = peak_rss_kb(program.proc.pid)
        print("  16 fetches of 63 MiB: %s in %.1f s; peak %d MB"
              % (tally(answers), time.monotonic() - started, peak >> 10))
        check(program.proc.poll() is None, "the program ended (%s)" % program.proc.poll())
        check(all(a in ("checked", "failed", 503) for a in answers),
              "a fetch got %s" % tally(answers))
        check(peak <= 4 << 20, "the peak was %d MB" % (peak >> 10))
        small_check_works(host, port)
    finally:
        program.stop()
        program.cleanup()
        site.close()


def memory_after_refused_uploads(binary, workdir=None):
    """8 uploads of 60 MB refused once their bodies came (4 forms past their
    bound of parts, 4 whose clients left a byte short): what they held goes
    back to the system within the give-back's pass, the program's memory within
    100 MB of where it was before them 15 s after the last (work stays warm for
    3 s, the periodic give-back runs every 5 s)."""
    if SANITIZED:
        print("  not run under a sanitizer, whose allocator holds freed memory back")
        return
    program = Program(binary, workdir=workdir, env=PROGRAM_ENV)
    try:
        host, port = parse_address(program.address("http"))
        ids = [open_checker_page(host, port) for _ in range(8)]
        content = realistic_page(60)
        time.sleep(1)
        before = rss_kb(program.proc.pid)
        answers = []
        for index, lyraxid in enumerate(ids):
            pieces, ctype = upload_pieces(lyraxid, content)
            if index % 2 == 0:
                # Past the bound of parts: refused once the whole body came.
                boundary = ctype.split("boundary=")[1].encode()
                pieces.insert(0, (b"--" + boundary + b"\r\n") * 1000)
                answers.append(post_and_drain(plain(host, port), "/zorbel-file", pieces, ctype)[0])
            else:
                answers.append(
                    post_and_drain(plain(host, port), "/zorbel-file", pieces, ctype, cut=1)[0])
        stopped = time.monotonic()
        peak = peak_rss_kb(program.proc.pid)
        back = wait_for(lambda: rss_kb(program.proc.pid) - before < 100 * 1024, 15, step=0.5)
        after = rss_kb(program.proc.pid)
        print("  8 refused uploads of 60 MB (%s): %d MB before, peak %d MB, %d MB %.1f s after"
              % (tally(answers), before >> 10, peak >> 10, after >> 10,
                 time.monotonic() - stopped))
        check(answers.count(413) == 4, "the forms past their bound answered %s" % tally(answers))
        check(back, "memory stayed %d MB above where it was" % ((after - before) >> 10))
        small_check_works(host, port)
    finally:
        program.stop()
        program.cleanup()


def certificate_folder():
    """A new folder with a test certificate and key for a TLS program's zorbel.xml
    defaults."""
    folder = tempfile.mkdtemp(prefix="zorbel-tls-")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", os.path.join(folder, "privkey.pem"),
                    "-out", os.path.join(folder, "cacert.pem"), "-days", "2",
                    "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    return folder


def tls_uploads_wait_for_room(binary):
    """Over HTTPS, the budget 1 GiB: 12 pages upload a 20 MB page at once; one
    check runs at a time, the others wait for its room with their bodies unread
    in their TLS connections and are refused (503, or closed while their clients
    still send); the program lives and a small check works after. On a TLS
    program of its own, started before the TLS battery's takes port 8001."""
    if SANITIZED:
        print("  not run under a sanitizer, whose shadow memory takes the address space")
        return
    folder = certificate_folder()
    program = Program(binary, workdir=folder, env=PROGRAM_ENV,
                      before_start=limited_address_space(FOUR_GIB))
    try:
        program.addresses(count=2)
        host, port = parse_address(program.address("http"))
        ids = [open_checker_page(host, port) for _ in range(12)]
        started = time.monotonic()
        answers = uploads_at_once(over_tls(8001), ids, realistic_page(20))
        print("  12 uploads of 20 MB over HTTPS: %s in %.1f s; peak %d MB"
              % (tally(answers), time.monotonic() - started,
                 peak_rss_kb(program.proc.pid) >> 10))
        check(program.proc.poll() is None, "the program ended (%s)" % program.proc.poll())
        check(all(a in (201, 503, "closed") for a in answers), "an upload got %s" % tally(answers))
        check(201 in answers, "no upload was checked")
        pieces, ctype = upload_pieces(open_checker_page(host, port), CLEAN, "page.html")
        status, _, first = post_and_drain(over_tls(8001, 30), "/zorbel-file", pieces, ctype)
        check(status == 201 and b"no errors found." in first,
              "a small check over HTTPS answered %s" % status)
    finally:
        program.stop()
        program.cleanup()
        shutil.rmtree(folder, ignore_errors=True)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def pipelining_floods(opener, pid, floods, seconds=4):
    """floods connections each pipeline GETs as fast as the server takes them,
    never reading an answer; memory must stay flat and the CPU come back to
    rest once they leave."""
    import threading
    burst = get("/nothing-here.txt") * 2000
    before = rss_kb(pid)
    peak = [before]
    stop = time.monotonic() + seconds
    conns = [opener() for _ in range(floods)]

    def flood(conn):
        # Until the server holds it back: a send that waits past the flood's end
        # ends it (a cut TLS record or request would only end the connection).
        try:
            while time.monotonic() < stop:
                conn.raw.settimeout(max(stop - time.monotonic(), 0.1))
                conn.sendall(burst)
        except (OSError, ssl.SSLError):
            pass

    threads = [threading.Thread(target=flood, args=(c,)) for c in conns]
    for t in threads:
        t.start()
    while time.monotonic() < stop:
        peak[0] = max(peak[0], rss_kb(pid))
        time.sleep(0.1)
    for t in threads:
        t.join(30)
    peak[0] = max(peak[0], rss_kb(pid))
    for c in conns:
        c.close()
    grown = peak[0] - before
    if os.environ.get("ZORBEL_E2E_SANITIZED") == "1":
        print("  memory not measured under a sanitizer (grew %d kB)" % grown)
    else:
        # Unbounded queues grew by 318 MB in 9 s; held back by TCP, the
        # connections cost next to nothing.
        bound = 20 * 1024
        check(grown < bound, "%d pipelining floods grew memory by %d kB" % (floods, grown))
    # A loop left spinning spends CPU in every second; a machine busy with other
    # work may only delay the last answers' end, so the server gets a few seconds
    # to come to rest.
    time.sleep(1)
    seconds_spent = []
    for _ in range(5):
        spent = cpu_seconds(pid)
        time.sleep(1)
        seconds_spent.append(cpu_seconds(pid) - spent)
        if seconds_spent[-1] < 0.2:
            break
    print("  %d floods: memory +%d kB, %s s CPU in the quiet seconds after"
          % (floods, grown, ", ".join("%.2f" % s for s in seconds_spent)))
    check(seconds_spent[-1] < 0.2, "%.2f s of CPU in each quiet second after the floods"
          % min(seconds_spent))


class Battery:
    def __init__(self, binary):
        self.program_binary = binary
        self.program = Program(binary, env=PROGRAM_ENV)
        self.host, self.port = parse_address(self.program.address("http"))

    def kept(self):
        return http.client.HTTPConnection(self.host, self.port, timeout=30)

    def new_context(self):
        status, body = request(self.host, self.port, "GET", "/")
        check(status in (200, 201), "GET / gave %d" % status)
        found = ID.search(body)
        check(found, "no context id in the forward page")
        return found.group(1).decode()

    def come_to(self, lyraxid):
        """What the forward page's script does in the browser at once: it posts the
        new page's id to it, which makes the page one in use."""
        status, _ = request(self.host, self.port, "POST", "/zorbel",
                            "forward=forward&lyraxid=" + lyraxid,
                            {"Content-Type": "application/x-www-form-urlencoded"})
        check(status == 201, "the forward post answered %d" % status)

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
        return rss_kb(self.program.proc.pid)

    # Cases -------------------------------------------------------------------

    def plain(self):
        return PlainConnection(self.host, self.port)

    def half_close(self):
        half_close_cases(self.plain, os.path.join(self.program.workdir, "nix"))
        self.still_checks()

    def closing(self):
        closing_cases(self.plain, os.path.join(self.program.workdir, "nix"))
        self.still_checks()

    def stalled_file_readers(self):
        """Every slot held by a client that asked for a large static file and
        reads none of it: past the progress window the one making the least
        progress makes room for a check. A reader that does read gets the file
        whole, three times pipelined, the same head each time."""
        docroot = os.path.join(self.program.workdir, "nix")
        os.makedirs(docroot, exist_ok=True)
        content = bytes(range(256)) * (8 << 12)  # 8 MB
        with open(os.path.join(docroot, "stall.bin"), "wb") as f:
            f.write(content)
        conn = self.connect()
        try:
            conn.sendall(get("/stall.bin") * 3)
            conn.settimeout(30)
            data = b""
            heads = []
            while len(heads) < 3:
                while b"\r\n\r\n" not in data:
                    piece = conn.recv(1 << 20)
                    check(piece, "the connection ended after %d answers" % len(heads))
                    data += piece
                head, data = data.split(b"\r\n\r\n", 1)
                while len(data) < len(content):
                    piece = conn.recv(1 << 20)
                    check(piece, "answer %d cut short" % (len(heads) + 1))
                    data += piece
                check(data[:len(content)] == content, "answer %d differs from the file"
                      % (len(heads) + 1))
                data = data[len(content):]
                heads.append(re.sub(rb"\r\n(Date|Last-Modified): [^\r]*", b"", head))
            check(heads[0].startswith(b"HTTP/1.1 200 OK\r\n") and len(set(heads)) == 1,
                  "heads %r" % heads)
        finally:
            conn.close()
        sockets = []
        try:
            for _ in range(512):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(10)
                s.connect((self.host, self.port))
                s.sendall(get("/stall.bin"))
                sockets.append(s)
            # Their send buffers take bytes for a few seconds more; then none of
            # them moves for the progress window.
            start = time.monotonic()
            check(wait_for(lambda: self._answers(), 20, 0.5),
                  "no check among 512 stalled file readers within 20 s")
            print("  a check among 512 stalled file readers after %.1f s"
                  % (time.monotonic() - start))
        finally:
            for s in sockets:
                s.close()
        self.still_checks()

    def held_crowd(self):
        # 512 idle connections and 100 bodies trickled a byte a second hold every
        # slot; the connection idle longest makes room for a normal check.
        sockets = []
        try:
            for _ in range(512):
                sockets.append(self.connect())
            trickled = []
            for _ in range(100):
                s = self.connect()
                s.sendall(b"POST /x.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Content-Length: 1000\r\n\r\n")
                trickled.append(s)
            sockets += trickled
            for _ in range(3):
                for s in trickled:
                    try:
                        s.send(b"x")
                    except OSError:
                        pass
                time.sleep(1)
            self.still_checks()
        finally:
            for s in sockets:
                s.close()
        self.still_checks()

    def pipelining_flood(self):
        pipelining_floods(self.plain, self.program.proc.pid, 1)
        self.still_checks()

    def pipelining_floods(self):
        pipelining_floods(self.plain, self.program.proc.pid, 4)
        self.still_checks()

    def large_body(self):
        # 60 MB received (and refused as no page's) costs well under a second of CPU.
        pid = self.program.proc.pid
        size = 60 << 20
        before = cpu_seconds(pid)
        s = self.connect()
        try:
            s.sendall(b"POST /blob.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      b"Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % size)
            chunk = b"b" * (1 << 20)
            for _ in range(60):
                s.sendall(chunk)
            s.settimeout(30)
            answer = s.recv(200)
            check(answer.startswith(b"HTTP/1.1 "), "60 MB body answered %r" % answer[:40])
        finally:
            s.close()
        spent = cpu_seconds(pid) - before
        print("  60 MB body: %.2f s of server CPU" % spent)
        if os.environ.get("ZORBEL_E2E_SANITIZED") != "1":
            check(spent < 1.0, "60 MB body took %.2f s of server CPU" % spent)
        self.still_checks()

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

    def oversized_forms(self):
        oversized_forms(self.plain, self.program.proc.pid)
        self.still_checks()

    def stalled_bodies(self):
        stalled_bodies(self.plain, self.program.proc.pid)
        self.still_checks()

    def cross_site_bodies(self):
        cross_site_bodies(self.plain, self.program.proc.pid)
        self.still_checks()

    def swapped_static_file(self):
        swapped_static_file(self.program_binary)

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
        status, body = request(self.host, self.port, "GET", "/",
                               headers={"Host": "evil.example:80"})
        check_refusal_page(status, body, b"another host")
        self.still_checks()

    def cross_site_crowd(self):
        # Image tags on another site's page loading the start address: each would
        # make a page and push the user's own out.
        lyraxid = self.new_context()
        for _ in range(300):
            status, body = request(self.host, self.port, "GET", "/", headers=CROSS_SITE_IMAGE)
            check_refusal_page(status, body, b"another site")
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
        # Memory stays warm for 3 s after the last check; the periodic give-back
        # runs every 5 s, so the first pass after that comes within 8 s.
        sanitized = os.environ.get("ZORBEL_E2E_SANITIZED") == "1"
        started = time.monotonic()
        if sanitized:
            time.sleep(6)
        else:
            wait_for(lambda: self.rss_kb() - before < 100 * 1024, 15, step=0.25)
        after = self.rss_kb()
        print("  %d MB before, %d MB after three 2 MB checks, %d MB %.1f s after their pages went"
              % (before // 1024, peak // 1024, after // 1024, time.monotonic() - started))
        if sanitized:
            print("  memory not measured under a sanitizer")
        else:
            check(after - before < 100 * 1024,
                  "memory stayed %d kB above the start" % (after - before))
        self.still_checks()

    def endless_part_heads(self):
        endless_part_heads(
            self.new_context,
            lambda lyraxid, form: request(self.host, self.port, "POST", "/zorbel-http", form,
                                          FORM, timeout=60),
            self.program.proc.pid)
        self.still_checks()

    def checks_without_memory(self):
        checks_without_memory(self.program_binary)

    def requests_at_the_memory_limit(self):
        # On a program of its own: the row's pages would take places others count on.
        program = Program(self.program_binary, env=PROGRAM_ENV)
        try:
            host, port = parse_address(program.address("http"))
            requests_at_the_memory_limit(
                program, lambda timeout: http.client.HTTPConnection(host, port, timeout=timeout))
        finally:
            program.stop()
            program.cleanup()
        self.still_checks()

    # The memory rows run on programs of their own, each with its budget set by
    # the limit it starts under.
    def uploads_in_a_memory_group(self):
        uploads_in_a_memory_group(self.program_binary)

    def uploads_within_the_budget(self):
        uploads_within_the_budget(self.program_binary)

    def fetches_at_once(self):
        fetches_at_once(self.program_binary)

    def large_pages_in_windows(self):
        large_pages_in_windows(self.program_binary)

    def memory_after_refused_uploads(self):
        memory_after_refused_uploads(self.program_binary)

    def slow_readers_of_one_answer(self):
        # On a program of its own: the row's pages would take places the reloads
        # count on.
        slow_readers_of_one_answer(self.program_binary)

    def unvisited_pages(self):
        unvisited_pages(self.kept)
        self.still_checks()

    def page_attacks(self):
        page_attacks(self.kept)
        self.still_checks()

    def house_refusals(self):
        house_refusals(self.plain)
        self.still_checks()

    def c1_controls(self):
        c1_controls(self.kept, self.program)
        self.still_checks()

    def cgi_environment(self):
        cgi_environment(self.kept, os.path.join(self.program.workdir, "nix"))
        self.still_checks()

    def departing_crowd(self):
        departing_crowd(self.plain, self.program.proc.pid, self.port,
                        os.path.join(self.program.workdir, "nix"), self.new_context)
        self.still_checks()

    def new_page_flood(self):
        new_page_flood((self.host, self.port), self.kept)
        self.still_checks()

    def waiting_crowd(self):
        pages = [self.new_context() for _ in range(8)]
        for lyraxid in pages:
            self.come_to(lyraxid)
        waiting_crowd((self.host, self.port), pages, self.program.proc.pid, self.still_checks)
        self.still_checks()

    def trickled_crowd(self):
        # 600 connections trickle heads, 64 MB bodies and 64 MB bodies announced
        # with Expect, a byte every 5 s, each re-opened as soon as it is closed;
        # meanwhile 9 of 10 users' checks (a new page, then a check) end within 8 s.
        import threading
        kinds = [b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ",
                 b"POST /zorbel-file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 b"Content-Length: 67108864\r\n\r\n",
                 b"POST /zorbel-file HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                 b"Content-Length: 67108864\r\n\r\n"]
        stop = threading.Event()
        held = []  # [socket, next byte due]
        opened = [0]

        def hold():
            while not stop.is_set():
                now = time.monotonic()
                alive = []
                for entry in held:
                    s, due = entry
                    try:
                        if s.recv(4096) == b"":
                            s.close()
                            continue
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        continue
                    if now >= due:
                        try:
                            s.send(b"x")
                            entry[1] = now + 5
                        except BlockingIOError:
                            pass
                        except OSError:
                            s.close()
                            continue
                    alive.append(entry)
                held[:] = alive
                for _ in range(600 - len(held)):
                    try:
                        s = socket.create_connection((self.host, self.port), timeout=2)
                        s.sendall(kinds[opened[0] % 3])
                        s.setblocking(False)
                        held.append([s, time.monotonic() + 5])
                        opened[0] += 1
                    except OSError:
                        break
                stop.wait(0.1)

        holder = threading.Thread(target=hold)
        holder.start()
        times = []
        try:
            times = timed_checks(self.check_page)
        finally:
            stop.set()
            holder.join(30)
            for s, _ in held:
                s.close()
        within = [t for t in times if t is not None and t <= 8]
        print("  %d of 10 checks within 8 s among 600 trickling connections (%d opened); "
              "slowest %.2f s" % (len(within), opened[0], max(t for t in times if t is not None)
                                  if any(t is not None for t in times) else -1))
        check(len(within) >= 9, "only %d of 10 checks within 8 s" % len(within))
        self.still_checks()

    def quit_with_backlog(self):
        ids = getattr(self, "page_ids", None) or [self.new_context(), self.new_context()]
        quit_with_backlog(self.program, self.plain, ids[-2:])

    def reloads(self):
        # Every reload makes a checker page, which its forward page's post makes a
        # page in use. At the cap on live pages a page that ran no check makes
        # room, however recently it was used, so reloads always get a page; a page
        # that ran a check is kept while in use, so they cannot push out another
        # browser's check. Memory must stay flat however often it is loaded.
        kept = [self.new_context() for _ in range(2)]
        for lyraxid in kept:
            self.come_to(lyraxid)
            self.check_page(CLEAN, lyraxid)
        for _ in range(300):
            status, body = request(self.host, self.port, "GET", "/")
            found = ID.search(body)
            check(status == 201 and found, "GET / gave %d" % status)
            self.come_to(found.group(1).decode())
        self.page_ids = kept
        before = self.rss_kb()
        for _ in range(1000):
            status, _ = request(self.host, self.port, "GET", "/")
            check(status == 201, "a reload at the cap gave %d" % status)
        after = self.rss_kb()
        if os.environ.get("ZORBEL_E2E_SANITIZED") == "1":
            print("  memory not measured under a sanitizer (grew %d kB)" % (after - before))
        else:
            print("  1,000 reloads at the cap: memory %+d kB" % (after - before))
            check(after - before < 8 * 1024,
                  "1,000 reloads grew memory by %d kB" % (after - before))
        # The pages with a check still check.
        for lyraxid in kept:
            answer = self.check_page(CLEAN, lyraxid)
            check(b"no errors found." in answer, "a page with a check no longer works")


class TlsBattery:
    """The TLS program with a certificate made for the run: a client that never
    finishes its handshake must not stop others or the quit."""

    def __init__(self, binary):
        self.dir = certificate_folder()
        self.binary = binary
        self.program = Program(binary, workdir=self.dir, env=PROGRAM_ENV)
        self.program.addresses(count=2)

    def tls(self):
        return TlsConnection("127.0.0.1", 8001)

    def https_still_answers(self):
        answers = half_closed(self.tls, get("/"))
        check(len(answers) == 1 and answers[0][0] in (200, 201) and ID.search(answers[0][2]),
              "HTTPS GET / gave %r" % [(a[0], a[1]) for a in answers])

    def half_close(self):
        # A TLS handshake per connection costs several times a plain one.
        half_close_cases(self.tls, os.path.join(self.dir, "nix"), upload_connections=10)
        answers = half_closed(lambda: TlsFinConnection("127.0.0.1", 8001), get("/") * 3)
        check(len(answers) == 3 and all(a[0] in (200, 201) and a[1] == len(a[2]) for a in answers),
              "three pipelined GET / ended by a bare FIN: %r" % [(a[0], a[1]) for a in answers])
        self.https_still_answers()

    def pipelining_floods(self):
        pipelining_floods(self.tls, self.program.proc.pid, 4)
        self.https_still_answers()

    def closing(self):
        closing_cases(self.tls, os.path.join(self.dir, "nix"))
        self.https_still_answers()

    def reopened_handshakes(self):
        # Bare TCP connections that never begin their handshake, each re-opened as
        # soon as it is dropped, 600 at a time for longer than the handshake limit:
        # normal HTTPS requests are still answered all the while.
        import threading
        stop = time.monotonic() + 13
        held = []
        lock = threading.Lock()

        def hold():
            while time.monotonic() < stop:
                with lock:
                    alive = [s for s in held if s.fileno() >= 0]
                    held[:] = alive
                    missing = 600 - len(held)
                for _ in range(missing):
                    try:
                        s = socket.create_connection(("127.0.0.1", 8001), timeout=5)
                        s.setblocking(False)
                        with lock:
                            held.append(s)
                    except OSError:
                        break
                for s in list(held):
                    try:
                        if s.recv(1) == b"":
                            s.close()
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                time.sleep(0.2)

        holder = threading.Thread(target=hold)
        holder.start()
        answered = 0
        try:
            time.sleep(2)
            while time.monotonic() < stop - 1:
                self.https_still_answers()
                answered += 1
                time.sleep(1)
        finally:
            holder.join(30)
            for s in held:
                s.close()
        print("  %d HTTPS requests answered among 600 re-opened handshakes" % answered)
        # Each request is checked as it is answered; the count tells that none
        # waited long. Handshakes cost several times more under ThreadSanitizer.
        least = 3 if os.environ.get("ZORBEL_E2E_SANITIZED") == "1" else 5
        check(answered >= least, "only %d HTTPS requests answered" % answered)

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
    def connection(timeout=30):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection("127.0.0.1", 8001, timeout=timeout, context=context)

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

    def unvisited_pages(self):
        unvisited_pages(self.connection)
        self.https_still_answers()

    def page_attacks(self):
        page_attacks(self.connection)
        self.https_still_answers()

    def house_refusals(self):
        house_refusals(self.tls)
        self.https_still_answers()

    def c1_controls(self):
        c1_controls(self.connection, self.program)
        self.https_still_answers()

    def cgi_environment(self):
        cgi_environment(self.connection, os.path.join(self.dir, "nix"))
        self.https_still_answers()

    def endless_part_heads(self):
        def post(lyraxid, form):
            conn = self.connection(60)
            return self.https("POST", "/zorbel-http", form, FORM, conn=conn)

        endless_part_heads(self.new_page, post, self.program.proc.pid)
        self.https_still_answers()

    def checks_without_memory(self):
        checks_without_memory(self.binary, self.dir)
        self.https_still_answers()

    def requests_at_the_memory_limit(self):
        # Over HTTPS, so on the battery's own program (8001 is its).
        requests_at_the_memory_limit(self.program, self.connection)
        self.https_still_answers()

    def new_page(self):
        status, page = self.https("GET", "/")
        check(status in (200, 201), "HTTPS GET / gave %d" % status)
        found = ID.search(page)
        check(found, "no context id over HTTPS")
        return found.group(1).decode()

    def foreign_host(self):
        status, body = self.https("GET", "/", headers={"Host": "evil.example:8001"})
        check_refusal_page(status, body, b"another host")
        self.https_still_answers()

    def new_page_flood(self):
        # The flood comes over the program's plain port, the user's windows over
        # HTTPS.
        new_page_flood(parse_address(self.program.address("http")), self.connection)
        self.https_still_answers()

    def waiting_crowd(self):
        # The crowd comes over the program's plain port (both ports share the
        # connection cap); the user's checks over HTTPS.
        host, port = parse_address(self.program.address("http"))
        pages = [self.new_page() for _ in range(8)]
        for lyraxid in pages:
            status, _ = self.https("POST", "/zorbel", "forward=forward&lyraxid=" + lyraxid, FORM)
            check(status == 201, "the forward post answered %d" % status)

        def user_check():
            lyraxid = self.new_page()
            body, ctype = multipart({"lyraxid": lyraxid, "lyraxcommand": "loadfile"},
                                    "page.html", CLEAN)
            status, answer = self.https("POST", "/zorbel-file", body, {"Content-Type": ctype})
            check(status == 201 and b"no errors found." in answer,
                  "a check over HTTPS answered %d" % status)

        waiting_crowd((host, port), pages, self.program.proc.pid, user_check)
        self.https_still_answers()

    def departing_crowd(self):
        departing_crowd(self.tls, self.program.proc.pid, 8001, os.path.join(self.dir, "nix"),
                        self.new_page)
        self.https_still_answers()

    def quit_with_backlog(self):
        # The backlog comes over the program's plain port, as fast as over the
        # plain program; the TLS port's connections are open as well.
        host, port = parse_address(self.program.address("http"))
        quit_with_backlog(self.program, lambda: PlainConnection(host, port),
                          [self.new_page(), self.new_page()])

    def oversized_forms(self):
        oversized_forms(self.tls, self.program.proc.pid)
        status, page = self.https("GET", "/")
        found = ID.search(page)
        check(status in (200, 201) and found, "HTTPS GET / gave %d" % status)
        body, ctype = multipart({"lyraxid": found.group(1).decode(), "lyraxcommand": "loadfile"},
                                "page.html", CLEAN)
        status, answer = self.https("POST", "/zorbel-file", body, {"Content-Type": ctype})
        check(status == 201 and b"no errors found." in answer,
              "a check over HTTPS after the oversized forms answered %d" % status)

    def stalled_bodies(self):
        stalled_bodies(self.tls, self.program.proc.pid)
        self.https_still_answers()

    def cross_site_bodies(self):
        cross_site_bodies(self.tls, self.program.proc.pid)
        self.https_still_answers()

    def swapped_static_file(self):
        # A program of its own without a certificate: 8001 is the battery's.
        swapped_static_file(self.binary)

    def cross_site_crowd(self):
        status, page = self.https("GET", "/")
        check(status in (200, 201), "HTTPS GET / gave %d" % status)
        found = ID.search(page)
        check(found, "no context id over HTTPS")
        # A browser sends the image loads on a few kept-open connections.
        conn = self.connection()
        try:
            for _ in range(300):
                status, body = self.https("GET", "/", headers=CROSS_SITE_IMAGE, conn=conn)
                check_refusal_page(status, body, b"another site")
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
        for name in ("terminal_escapes", "c1_controls", "trickling_head", "idle_crowd",
                     "vanishing_client", "garbage", "huge_body", "oversized_forms",
                     "stalled_bodies", "cross_site_bodies", "swapped_static_file",
                     "foreign_host", "cross_site_crowd", "unvisited_pages",
                     "page_attacks", "house_refusals", "cgi_environment",
                     "large_checks_give_back", "slow_readers_of_one_answer",
                     "checks_without_memory", "endless_part_heads",
                     "requests_at_the_memory_limit", "uploads_in_a_memory_group",
                     "uploads_within_the_budget", "fetches_at_once", "large_pages_in_windows",
                     "memory_after_refused_uploads", "half_close", "closing",
                     "stalled_file_readers", "held_crowd", "pipelining_flood",
                     "pipelining_floods", "large_body",
                     "departing_crowd", "waiting_crowd", "new_page_flood", "trickled_crowd",
                     "reloads", "quit_with_backlog"):
            results.run(name, getattr(battery, name))
    finally:
        if battery.program.proc.poll() is None:
            battery.program.stop()
        battery.program.cleanup()
    if tls_binary:
        results.run("tls uploads_wait_for_room", lambda: tls_uploads_wait_for_room(tls_binary))
        tls = TlsBattery(tls_binary)
        try:
            results.run("tls stuck handshake", tls.stuck_handshake)
            for name in ("foreign_host", "oversized_forms", "stalled_bodies", "cross_site_bodies",
                         "swapped_static_file", "cross_site_crowd",
                         "unvisited_pages", "page_attacks", "house_refusals", "c1_controls",
                         "cgi_environment", "half_close", "closing", "pipelining_floods",
                         "reopened_handshakes", "departing_crowd", "waiting_crowd",
                         "checks_without_memory", "endless_part_heads",
                         "requests_at_the_memory_limit", "new_page_flood", "quit_with_backlog"):
                results.run("tls " + name, getattr(tls, name))
        finally:
            if tls.program.proc.poll() is None:
                tls.program.stop()
            tls.program.cleanup()
    results.finish("faults")


if __name__ == "__main__":
    main()
