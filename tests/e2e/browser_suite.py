#!/usr/bin/python3
"""The checker used the way a person uses it: headless Chromium, driven through
WebDriver, against a real Zorbel process. Each case saves a screenshot.

    /usr/bin/python3 tests/e2e/browser_suite.py build/app/Zorbel build/e2e
"""

import http.client
import json
import pathlib
import re
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from common import (FixtureHandler, FixtureServer, Program, Results, check, refused_port,
                    wait_for)

CLEAN_PAGE = """<!DOCTYPE html>
<html>
<head><title>clean</title></head>
<body>
<p>first line of a clean page</p>
<p>second paragraph</p>
</body>
</html>
"""

# A paragraph closed by a div (a nesting warning), a void element with an end
# tag, and a style attribute with an unknown property.
WARNING_PAGE = """<!DOCTYPE html>
<html>
<head><title>warnings</title></head>
<body>
<p>open paragraph
<div>a div inside</div>
<br></br>
<span style="colr:red">bad property</span>
</body>
</html>
"""

PARSE_ERROR_PAGE = """<html>
<head><title>broken</title></head>
<body>
<p>before the fault</p>
<p <<< >>> broken</p>
<p>after the fault</p>
</body>
</html>
"""

HOSTILE_PAGE = """<html><head><title>hostile</title></head><body>
<p id="mark">hostile page</p>
<script>
try { parent.document.title = 'pwned'; } catch (e) {}
try { top.document.getElementById('lrxldrslt').textContent = 'pwned'; } catch (e) {}
</script>
</body></html>
"""


# Another site's page asks the browser to prefetch the checker's start address
# ten times at once (speculation rules, "immediate"), and one page of its own,
# which shows when the browser has made the prefetches.
SPECULATION_PAGE = """<html><head><title>elsewhere</title></head><body>
<p>another site</p>
<script type="speculationrules">
{"prefetch": [{"source": "list", "eagerness": "immediate", "urls": [%s]}]}
</script>
</body></html>
"""


def make_driver():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,1000",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="zorbel-chromium-")):
        options.add_argument(flag)
    # The network events, for the statuses of answers a page cannot read itself.
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    return driver


class Suite:
    def __init__(self, binary, shots):
        self.shots = pathlib.Path(shots)
        self.shots.mkdir(parents=True, exist_ok=True)
        self.files = pathlib.Path(tempfile.mkdtemp(prefix="zorbel-uploads-"))
        self.fixture = FixtureServer({"/page.html": CLEAN_PAGE})
        self.program = Program(binary)
        self.start = self.program.address("http")
        self.driver = make_driver()

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.fixture.close()

    # Helpers -----------------------------------------------------------------

    def shot(self, name):
        self.driver.save_screenshot(str(self.shots / (name + ".png")))

    def el(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def els(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def open_start(self):
        """A fresh visit: "/" forwards to a new checker context."""
        self.driver.get(self.start)
        WebDriverWait(self.driver, 20).until(lambda d: d.find_elements(By.ID, "idurltext"))

    def lyraxid(self):
        return self.el("form input[name=lyraxid]").get_attribute("value")

    def result_text(self):
        return self.el("#lrxldrslt").text

    def submit_and_wait(self, click):
        old = self.el("#lrxldrslt")
        click()
        # The answer is a whole new page: wait until the old result line is gone.
        WebDriverWait(self.driver, 60).until(lambda d: _stale(old))
        WebDriverWait(self.driver, 20).until(lambda d: d.find_elements(By.ID, "lrxldrslt"))

    def upload(self, name, text):
        path = self.files / name
        path.write_text(text, encoding="utf-8")
        self.el("#htmlfile").send_keys(str(path))
        self.submit_and_wait(lambda: self.el("#idfilebutton").click())

    def load_url(self, text):
        field = self.el("#idurltext")
        field.clear()
        field.send_keys(text)
        self.submit_and_wait(lambda: self.el("#idurlbutton").click())

    # Cases -------------------------------------------------------------------

    def start_page(self):
        self.open_start()
        self.shot("start_page")
        body = self.el("body").text
        check("version 0.967.0" in body, "no version line in %r" % body[:200])
        letters = self.els("h1 span")
        check("".join(s.text for s in letters) == "zorbel", "title letters")
        colours = [s.get_attribute("style") for s in letters]
        check("#083cc1" in colours[0].lower() or "rgb(8, 60, 193)" in colours[0], "title colour")
        check(self.el("#idurlbutton").get_attribute("value") == "load url", "url button")
        check(self.el("#idfilebutton").get_attribute("value") == "load file", "file button")
        check(self.el("#htmlfile").get_attribute("type") == "file", "file input")
        check(self.lyraxid().startswith("lyraxid") and self.lyraxid().endswith("kjyde"), "id")
        check(self.result_text() == "no document loaded", "initial result line")

    def clean_upload(self):
        self.open_start()
        self.upload("clean.html", CLEAN_PAGE)
        self.shot("clean_upload")
        check(self.result_text().startswith("no errors found."), self.result_text())
        frame = self.el("#aspage")
        check("zorbel-localfile.html?lyraxid=" in frame.get_attribute("src"), "frame source")
        numbers = self.els("pre .lyraxlinenbr")
        check(len(numbers) >= CLEAN_PAGE.count("\n"),
              "source view shows %d of %d lines" % (len(numbers), CLEAN_PAGE.count("\n")))
        self.driver.switch_to.frame(frame)
        try:
            text = WebDriverWait(self.driver, 20).until(
                lambda d: d.find_element(By.TAG_NAME, "body").text)
            check("first line of a clean page" in text, "frame shows %r" % text)
        finally:
            self.driver.switch_to.default_content()

    def warnings_upload(self):
        self.open_start()
        self.upload("warnings.html", WARNING_PAGE)
        self.shot("warnings_upload")
        check("document has comments or errors" in self.result_text(), self.result_text())
        links = self.els("#lrxldrslt a[href^='#aroundline']")
        check(links, "no message links to line anchors")
        for link in links:
            target = link.get_attribute("href").split("#", 1)[1]
            anchors = self.els("[name='%s'], [id='%s']" % (target, target))
            check(anchors, "the link to %s has no anchor" % target)
        links[0].click()
        check(self.driver.current_url.endswith("#" + links[0].get_attribute("href")
                                               .split("#", 1)[1]), "link did not jump")
        titled = [s for s in self.els("pre span.lyraxERROR") if s.get_attribute("title")]
        check(titled, "no marked token carries a title")

    def parse_error(self):
        self.open_start()
        self.upload("broken.html", PARSE_ERROR_PAGE)
        self.shot("parse_error")
        check("document has comments or errors" in self.result_text(), self.result_text())
        here = self.els("pre a[href^='#here']")
        check(here, "no link to the fault")
        target = here[0].get_attribute("href").split("#", 1)[1]
        check(self.els("[id='%s']" % target), "no anchor at the fault")
        check(self.els("pre a.errorcommentblue"), "no back-to-top link")
        check("after the fault" in self.el("pre").text, "the text after the fault is missing")

    def url_loads(self):
        self.open_start()
        base = "127.0.0.1:%d" % self.fixture.port
        self.load_url(base + "/page.html")
        self.shot("url_200")
        check(self.result_text().startswith("no errors found."), self.result_text())
        check(self.el("#aspage").get_attribute("src") == "http://%s/page.html" % base,
              "frame source after a URL check")
        self.load_url(base + "/redirect")
        self.shot("url_redirect")
        check(self.result_text().startswith("no errors found."), self.result_text())
        self.load_url("127.0.0.1:%d/nothing.html" % refused_port())
        self.shot("url_refused")
        check("error loading the data" in self.el("pre").text, "refused: " + self.el("pre").text)
        check(self.el("#idurltext").get_attribute("value").endswith("/nothing.html"),
              "the typed address is kept")

    def second_window(self):
        self.open_start()
        first = self.lyraxid()
        self.driver.switch_to.new_window("window")
        try:
            self.open_start()
            self.shot("second_window")
            check(self.lyraxid() != first, "a second window shares the first one's context")
        finally:
            self.driver.close()
            self.driver.switch_to.window(self.driver.window_handles[0])

    def hostile_upload(self):
        self.open_start()
        title = self.driver.title
        self.upload("hostile.html", HOSTILE_PAGE)
        time.sleep(1)  # let the frame's script run
        self.shot("hostile_upload")
        check(self.driver.title == title, "the uploaded page changed the title")
        check("pwned" not in self.result_text(), "the uploaded page wrote into the checker")

    def markup_file_name(self):
        self.open_start()
        name = "<img src=x onerror=alert(1)>.html"
        self.upload(name, CLEAN_PAGE)
        self.shot("markup_file_name")
        check(name in self.result_text(), "file name not shown as text: " + self.result_text())
        check(not self.els("#lrxldrslt img"), "the file name became markup")

    def slider(self):
        self.open_start()
        self.upload("clean.html", CLEAN_PAGE)
        self.driver.execute_script(
            "var s = document.getElementById('rztextspace'); s.value = 40;"
            "s.dispatchEvent(new Event('change'));")
        self.shot("slider")
        width = self.el("#aspage").get_attribute("style") + " " + str(
            self.el("#aspage").get_attribute("width"))
        check("60%" in width, "frame width after the slider: %r" % width)

    def cross_site_form(self):
        # A page of another origin (the fixture server's port) posts the checker's
        # URL form into the user's page: refused, and the user's page works on.
        self.open_start()
        user = self.lyraxid()
        mark = "127.0.0.1:%d/posted-from-elsewhere.html" % self.fixture.port
        FixtureHandler.pages["/attack.html"] = (
            '<html><body><form id="f" method="POST" action="%szorbel-http">'
            '<input name="lyraxid" value="%s"><input name="lyraxcommand" value="loadurl">'
            '<input name="urltext" value="%s"></form>'
            "<script>document.getElementById('f').submit();</script></body></html>"
            % (self.start.split("?")[0].rstrip("/") + "/", user, mark))
        self.driver.switch_to.new_window("window")
        try:
            self.driver.get("http://127.0.0.1:%d/attack.html" % self.fixture.port)
            WebDriverWait(self.driver, 20).until(lambda d: "zorbel-http" in d.current_url)
            self.shot("cross_site_form")
            check("Error" in self.el("body").text and not self.els("#lrxldrslt"),
                  "the foreign post was answered with %r" % self.el("body").text[:200])
        finally:
            self.driver.close()
            self.driver.switch_to.window(self.driver.window_handles[0])
        check("posted-from-elsewhere" not in self.program.stdout(),
              "the foreign post reached the checker's work function")
        check(self.lyraxid() == user, "the user's page changed")
        self.upload("clean.html", CLEAN_PAGE)
        check(self.result_text().startswith("no errors found."), self.result_text())

    def cross_site_fetch(self):
        # A page of another origin posts 20 MB of text to the upload route with a
        # no-cors fetch, which needs no form: refused with 403 on its head.
        target = self.start.split("?")[0].rstrip("/") + "/zorbel-file"
        FixtureHandler.pages["/fetch.html"] = (
            "<html><body><p id='state'>sending</p><script>"
            "const state = document.getElementById('state');"
            "fetch('%s', {method: 'POST', mode: 'no-cors',"
            " body: new Blob(['x'.repeat(20 << 20)], {type: 'text/plain'})})"
            ".then(() => { state.textContent = 'sent'; },"
            " (e) => { state.textContent = 'failed: ' + e; });"
            "</script></body></html>" % target)
        self.driver.get_log("performance")  # what came before
        self.driver.switch_to.new_window("window")
        try:
            self.driver.get("http://127.0.0.1:%d/fetch.html" % self.fixture.port)
            WebDriverWait(self.driver, 20).until(
                lambda d: d.find_element(By.ID, "state").text != "sending")
            self.shot("cross_site_fetch")
            state = self.el("#state").text
            statuses = []
            for entry in self.driver.get_log("performance"):
                event = json.loads(entry["message"])["message"]
                response = event.get("params", {}).get("response", {})
                if event.get("method") == "Network.responseReceived" and \
                        response.get("url") == target:
                    statuses.append(response.get("status"))
        finally:
            self.driver.close()
            self.driver.switch_to.window(self.driver.window_handles[0])
        check(statuses == [403], "the fetch (%s) was answered %r" % (state, statuses))

    def unvisited_pages(self):
        # Chromium's own forward post makes the user's new page one in use: 300
        # navigations from another site whose forward pages never post, more than
        # the cap on pages, push out none but their own.
        self.open_start()
        user = self.lyraxid()
        parts = urllib.parse.urlsplit(self.start)
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        try:
            for _ in range(300):
                conn.request("GET", "/", headers={"Sec-Fetch-Site": "cross-site",
                                                  "Sec-Fetch-Mode": "navigate",
                                                  "Sec-Fetch-Dest": "document"})
                response = conn.getresponse()
                check(response.status == 201 and re.search(rb"lyraxid[0-9A-F]{16}kjyde",
                                                           response.read()),
                      "a navigation from another site gave %d" % response.status)
        finally:
            conn.close()
        self.upload("clean.html", CLEAN_PAGE)
        self.shot("unvisited_pages")
        check(self.lyraxid() == user, "the user's page was replaced")
        check(self.result_text().startswith("no errors found."), self.result_text())

    def speculation_rules(self):
        # Prefetches of the start address that another site's page asks for make
        # no page; the address, typed afterwards, opens the checker for real.
        self.open_start()
        user = self.lyraxid()
        start = self.start.rstrip("/")
        urls = ['"%s/?c=%d"' % (start, n) for n in range(10)]
        urls.append('"http://127.0.0.1:%d/prefetched.html"' % self.fixture.port)
        FixtureHandler.pages["/speculation.html"] = SPECULATION_PAGE % ", ".join(urls)
        FixtureHandler.pages["/prefetched.html"] = "<html><body>prefetched</body></html>"
        self.driver.switch_to.new_window("window")
        try:
            self.driver.get("http://127.0.0.1:%d/speculation.html" % self.fixture.port)
            check(wait_for(lambda: ("/prefetched.html", "prefetch") in FixtureHandler.requested,
                           20), "Chromium made no prefetch: %r" % FixtureHandler.requested[-5:])
            time.sleep(1)  # the checker's prefetches, asked for first, are answered too
            self.driver.get(start + "/?c=3")
            WebDriverWait(self.driver, 20).until(lambda d: d.find_elements(By.ID, "idurltext"))
            self.shot("speculation_rules")
            check(self.lyraxid() != user, "the typed address shares the user's page")
            self.upload("clean.html", CLEAN_PAGE)
            check(self.result_text().startswith("no errors found."), self.result_text())
        finally:
            self.driver.close()
            self.driver.switch_to.window(self.driver.window_handles[0])
        check(self.lyraxid() == user, "the user's page changed")
        self.upload("clean.html", CLEAN_PAGE)
        check(self.result_text().startswith("no errors found."), self.result_text())


def _stale(element):
    try:
        element.is_enabled()
        return False
    except Exception:
        return True


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/app/Zorbel"
    shots = sys.argv[2] if len(sys.argv) > 2 else "build/e2e"
    results = Results()
    suite = Suite(binary, shots)
    try:
        for name in ("start_page", "clean_upload", "warnings_upload", "parse_error",
                     "url_loads", "second_window", "hostile_upload", "markup_file_name",
                     "slider", "cross_site_form", "cross_site_fetch", "speculation_rules",
                     "unvisited_pages"):
            results.run(name, getattr(suite, name))
    finally:
        suite.close()
        code, seconds = suite.program.stop()
        results.run("quit", lambda: check(code == 0 and seconds < 10,
                                          "quit gave %r after %.1f s" % (code, seconds)))
        suite.program.cleanup()
    results.finish("browser")


if __name__ == "__main__":
    main()
