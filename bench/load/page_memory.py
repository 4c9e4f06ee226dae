#!/usr/bin/python3
"""What the running checker keeps for its pages. Starts the program, then 30
checker pages (as 30 browser windows) upload a 2 MB real-looking page in turn;
after the 30 answers the server's resident memory above that of the fresh server
is printed beside the sum of the 30 answers' sizes (each page keeps its answer's
source view once, so the ratio should stay at or below 1.5). Then each of the 30
pages uploads a 1 KB page, replacing its big one, and the resident memory should
come back within 100 MB of the fresh server's. Loopback only, every request
bounded in time; not part of the test suite.

    /usr/bin/python3 bench/load/page_memory.py [build/app/Zorbel] [pages] [megabytes]
"""

import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"))

import fault_battery  # noqa: E402

# Large checks take long on a busy machine.
_request = fault_battery.request
fault_battery.request = lambda *args, **kwargs: _request(*args, **dict(kwargs, timeout=600))

# A small page with a style sheet, style attributes and a few repairs: 1 KB.
SMALL = (b"<html><head><title>small</title><style>p{color:red}</style></head><body>\n"
         + b"<p style='margin:0'>A line of text with <b>bold</b> and <i>italic</i>.\n" * 12
         + b"</body></html>\n")


# A real-looking page: a style sheet, headings, paragraphs with inline markup and
# style attributes, links, lists and a table, every element closed as authors
# mostly write them.
HEAD = (b"<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'><title>Report</title>\n"
        b"<style>\nbody { font-family: sans-serif; margin: 0 auto; max-width: 60em; }\n"
        b"h2 { color: #333; border-bottom: 1px solid #ccc; }\n"
        b"table { border-collapse: collapse; } td, th { padding: 2px 6px; }\n"
        b".note { background-color: #ffe; font-size: 90%; }\n</style>\n</head><body>\n")
ARTICLE = (b"<div class='article'>\n<h2>Section heading</h2>\n"
           b"<p>Some running text with <a href='/docs/page.html'>a link</a>, <b>bold</b> and "
           b"<em>emphasis</em>, as a report would have it.</p>\n"
           b"<p class='note' style='margin-left: 2em; color: #555'>A note beside the text.</p>\n"
           b"<ul>\n<li>first point</li>\n<li>second point with <code>code</code></li>\n</ul>\n"
           b"<table>\n<tr><th>name</th><th>value</th></tr>\n"
           b"<tr><td>alpha</td><td style='text-align: right'>42</td></tr>\n</table>\n</div>\n")


def real_looking_page(megabytes):
    count = ((megabytes << 20) - len(HEAD)) // len(ARTICLE)
    return HEAD + ARTICLE * count + b"</body></html>\n"


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/app/Zorbel"
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    battery = fault_battery.Battery(binary)
    try:
        time.sleep(1)
        fresh = battery.rss_kb()
        print("fresh server: %d MB resident" % (fresh // 1024), flush=True)
        ids = [battery.new_context() for _ in range(pages)]
        big = real_looking_page(megabytes)
        answers = 0
        start = time.monotonic()
        for lyraxid in ids:
            answers += len(battery.check_page(big, lyraxid))
        seconds = time.monotonic() - start
        held = battery.rss_kb()
        above = (held - fresh) * 1024
        print("%d uploads of %.1f MB in %.1f s: answers %.0f MB in all, server %d MB resident, "
              "%.0f MB above the fresh server: %.2f times the answers"
              % (pages, len(big) / 2**20, seconds, answers / 2**20, held // 1024, above / 2**20,
                 above / answers), flush=True)
        for lyraxid in ids:
            battery.check_page(SMALL, lyraxid)
        # The periodic give-back runs every 5 s, and idle scheduler workers end
        # after 10 s, their stacks and arenas with them.
        time.sleep(12)
        after = battery.rss_kb()
        print("after the %d pages uploaded %d bytes each: %d MB resident, %d MB above the "
              "fresh server" % (pages, len(SMALL), after // 1024, (after - fresh) // 1024),
              flush=True)
    finally:
        battery.program.stop()


if __name__ == "__main__":
    main()
