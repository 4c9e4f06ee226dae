#!/usr/bin/python3
"""The memory the running checker keeps after its checks are done. Each cycle
uploads four pages of 1, 4, 7 and 10 MB (the sizes turn from cycle to cycle) at
once into four new checker pages, as four browser windows would, then lets each
page check a small page in place of its big one, so that the big pages are freed
(a page in use is never pushed out of the map by new ones). Printed per cycle: the time of the four checks, the
resident memory after them, a second after the drop (while checks have just run,
the memory they freed stays for the next ones, up to a bound) and at rest, once
the periodic give-back has found the checks paused. The figures after the drop
and at rest should stay near the first cycle's instead of climbing cycle by
cycle. Loopback only, every request bounded in time; not part of the test suite.

    /usr/bin/python3 bench/load/give_back.py [build/app/Zorbel] [cycles]

The C library's own settings can be tried through its environment, for example
MALLOC_ARENA_MAX=4 in front of the command. With ZORBEL_TRIM_FLOOR=1 (needs gdb)
each cycle also asks the program's C library to give back all it can
(malloc_trim) and prints what is left: the floor no give-back can go below.
"""

import os
import pathlib
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"))

import fault_battery  # noqa: E402

# Checks of 10 MB pages at once take long on a busy machine.
_request = fault_battery.request
fault_battery.request = lambda *args, **kwargs: _request(*args, **dict(kwargs, timeout=600))

SECTION = (b"<div class='s'><h2>t</h2><p>Some text with <b>bold</b> and<p>A paragraph"
           b"<ul><li>one<li>two</ul><table><tr><td>c</td></tr></table></div>\n")


def page(megabytes):
    body = SECTION * ((megabytes << 20) // len(SECTION))
    return b"<html><head><title>big</title></head><body>\n" + body + b"</body></html>\n"


def trim_floor(battery):
    subprocess.run(["gdb", "-p", str(battery.program.proc.pid), "-batch", "-ex",
                    "call (int)malloc_trim(0)"], capture_output=True, timeout=120)
    return battery.rss_kb() // 1024


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/app/Zorbel"
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    battery = fault_battery.Battery(binary)
    pages = [page(m) for m in (1, 4, 7, 10)]
    print("start: %d MB resident" % (battery.rss_kb() // 1024), flush=True)
    try:
        for cycle in range(cycles):
            ids = [battery.new_context() for _ in pages]
            threads = [threading.Thread(target=battery.check_page,
                                        args=(pages[(i + cycle) % len(pages)], ids[i]))
                       for i in range(len(pages))]
            start = time.monotonic()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            seconds = time.monotonic() - start
            checked = battery.rss_kb() // 1024
            # Each page uploads a small page in place of its big one; a page in use
            # is never pushed out by new ones, so reloads would not free them.
            for lyraxid in ids:
                battery.check_page(fault_battery.CLEAN, lyraxid)
            time.sleep(1)
            dropped = battery.rss_kb() // 1024
            # The periodic give-back runs every 5 s and waits until checks have
            # paused for 3 s.
            time.sleep(9)
            line = ("cycle %d: checks %.1f s, %d MB after the checks, %d MB after the drop, "
                    "%d MB at rest" % (cycle, seconds, checked, dropped, battery.rss_kb() // 1024))
            if os.environ.get("ZORBEL_TRIM_FLOOR") == "1":
                line += ", floor %d MB" % trim_floor(battery)
            print(line, flush=True)
    finally:
        battery.program.stop()


if __name__ == "__main__":
    main()
