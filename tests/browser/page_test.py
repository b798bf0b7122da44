#!/usr/bin/python3
"""The page in a real browser (Debian's chromium, driven through
chromium-driver by python3-selenium): frames sent to a fake engine reach the
station table and the live log within a second, sorting and filtering work,
text from the air is shown as text, the page logs no error, asks nothing of
any host but the program's, and sorts 65,536 stations within 200 ms.
Screenshots at 1280x800 and 390x844 go to --out.

Usage: page_test.py --framescout BINARY --out DIR [unittest options]
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
from agwpe_frames import monitor_frame  # noqa: E402

ARGS = None
# A call sign the heard list holds (any text can be one there) and, as an
# engine's header has room for only 9 characters, a short one on the air.
XSS_CALL = "<img src=x onerror=window.pwned=1>"
XSS_AIR_CALL = "<s>X</s>"
XSS_TEXT = "</script><script>window.pwned=1</script>"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def heard_file(path, count):
    """A heard file of `count` stations, every third heard via a digipeater,
    the first with a call sign made of markup."""
    stations = []
    for i in range(count):
        via = i % 3 == 0
        stations.append({
            "call": "T%d" % i if i else XSS_CALL, "channel": 0,
            "first_heard": "2025-01-01T00:00:00Z",
            "last_heard": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1735689600 + i * 7)),
            "frames": {"UI": i % 50, "I": 0, "S": 0, "U": 0},
            "path": "APRS,WIDE1*" if via else "APRS",
            "heard": "via" if via else "direct", "via": "WIDE1" if via else None,
            "last_direct": None if via else "2025-01-02T00:00:00Z",
            "latitude": 48.0 + (i % 1000) / 1000, "longitude": 11.0 + (i % 700) / 700,
            "distance_km": None, "bearing_degrees": None})
    with open(path, "w") as f:
        json.dump({"version": 1, "stations": stations}, f)


class Engine:
    """A fake AGWPE engine on 127.0.0.1 that takes one connection and sends
    monitor records when told."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.ready = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            self.connection, _ = self.listener.accept()
            self.ready.set()
            self.connection.settimeout(None)
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def send(self, call, text):
        assert self.ready.wait(10), "the program never connected"
        self.connection.sendall(monitor_frame(call, text))

    def close(self):
        if self.connection:
            self.connection.close()
        self.listener.close()


class Scout:
    """The program with a heard file of `stations` and --http on a free port."""

    def __init__(self, stations):
        self.dir = tempfile.mkdtemp(prefix="page_test.")
        path = os.path.join(self.dir, "heard.json")
        heard_file(path, stations)
        self.engine = Engine()
        self.port = free_port()
        self.process = subprocess.Popen(
            [ARGS.framescout, "--ip", "127.0.0.1", "--port", str(self.engine.port),
             "--heard", path, "--http", "127.0.0.1:%d" % self.port,
             "--my-lat", "48.1", "--my-lon", "11.6"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = "http://127.0.0.1:%d/" % self.port
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        assert self.engine.ready.wait(10), "the program never connected"

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.engine.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--no-first-run", "--disable-background-networking", "--disable-sync",
                 "--disable-component-update", "--disable-default-apps", "--disable-extensions",
                 "--metrics-recording-only", "--no-default-browser-check",
                 # Nothing but loopback resolves: a request elsewhere fails.
                 "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                 "--window-size=1280,800"]:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def size_window(driver, width, height):
    """Makes the page's viewport `width` x `height` CSS pixels."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})


def wait(driver, seconds, condition, message):
    return WebDriverWait(driver, seconds, poll_frequency=0.02).until(
        lambda d: condition(d), message)


def visible_calls(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#station-rows tr:not(.spacer) td.call')]"
        ".map(td => td.textContent)")


def clear_filter(driver):
    driver.find_element(By.ID, "filter").clear()
    driver.execute_script("document.getElementById('filter').dispatchEvent(new Event('input'))")
    wait(driver, 2, lambda d: len(visible_calls(d)) > 11, "the cleared filter kept rows out")


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scout = Scout(300)
        cls.driver = browser()
        cls.driver.get(cls.scout.url)
        wait(cls.driver, 10, lambda d: d.execute_script("return window.framescout.loaded"),
             "the heard list never loaded")
        wait(cls.driver, 10, lambda d: d.find_element(By.ID, "live-state").text == "live",
             "the live events never connected")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.scout.close()

    def test_1_frame_reaches_table_and_log_within_a_second(self):
        d = self.driver
        d.find_element(By.ID, "filter").send_keys("n0web")
        wait(d, 2, lambda d: visible_calls(d) == [], "the filter left rows in")
        sent = time.monotonic()
        self.scout.engine.send("N0WEB-1", "hello from the air")
        wait(d, 1, lambda d: "N0WEB-1" in visible_calls(d), "not in the table within 1 s")
        wait(d, 1, lambda d: "hello from the air" in d.find_element(By.ID, "log").text,
             "not in the log within 1 s")
        self.assertLess(time.monotonic() - sent, 1.0)
        # The entry opens to its decoded fields.
        entry = d.find_element(By.CSS_SELECTOR, "#log li summary")
        entry.click()
        fields = d.find_element(By.CSS_SELECTOR, "#log li dl").text
        self.assertIn("source", fields)
        self.assertIn("N0WEB-1", fields)
        clear_filter(d)

    def test_2_sorting_and_filter(self):
        d = self.driver
        d.find_element(By.CSS_SELECTOR, "th[data-key=call]").click()
        wait(d, 2, lambda d: d.find_element(By.CSS_SELECTOR, "th[data-key=call]")
             .get_attribute("aria-sort") == "ascending", "not sorted by call")
        calls = visible_calls(d)
        self.assertGreater(len(calls), 10)
        self.assertEqual(calls, sorted(calls))
        d.find_element(By.CSS_SELECTOR, "th[data-key=call]").click()
        wait(d, 2, lambda d: visible_calls(d) == sorted(visible_calls(d), reverse=True),
             "not sorted down by call")
        d.find_element(By.CSS_SELECTOR, "th[data-key=ui]").click()
        counts = d.execute_script(
            "return [...document.querySelectorAll('#station-rows tr:not(.spacer)')]"
            ".map(r => Number(r.children[4].textContent))")
        self.assertEqual(counts, sorted(counts, reverse=True))
        box = d.find_element(By.ID, "filter")
        box.send_keys("t29")
        wait(d, 2, lambda d: len(visible_calls(d)) == 11, "the filter did not narrow the rows")
        self.assertTrue(all("t29" in c.lower() for c in visible_calls(d)))
        d.find_element(By.ID, "direct-only").click()
        wait(d, 2, lambda d: all(int(c[1:]) % 3 for c in visible_calls(d)),
             "stations heard via a hop stayed in")
        self.assertEqual(len(visible_calls(d)), 8)
        d.find_element(By.ID, "direct-only").click()
        clear_filter(d)

    def test_3_text_from_the_air_stays_text(self):
        d = self.driver
        self.scout.engine.send(XSS_AIR_CALL, XSS_TEXT)
        wait(d, 2, lambda d: XSS_TEXT in d.find_element(By.ID, "log").text,
             "the hostile text did not show literally")
        self.assertIn(XSS_AIR_CALL, d.find_element(By.ID, "log").text)
        d.find_element(By.ID, "filter").send_keys("<img")
        wait(d, 2, lambda d: XSS_CALL in visible_calls(d), "the hostile call not in the table")
        self.assertIsNone(d.execute_script("return window.pwned"))
        self.assertEqual(d.execute_script("return document.querySelectorAll('img, #log script').length"), 0)
        clear_filter(d)

    def test_4_screenshots(self):
        d = self.driver
        for width, height in [(1280, 800), (390, 844)]:
            size_window(d, width, height)
            time.sleep(0.3)
            d.execute_script("window.dispatchEvent(new Event('resize'))")
            time.sleep(0.2)
            path = os.path.join(ARGS.out, "page-%dx%d.png" % (width, height))
            d.save_screenshot(path)
            self.assertGreater(os.path.getsize(path), 1000)
        d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_5_no_errors_and_nothing_beyond_loopback(self):
        d = self.driver
        errors = [e for e in d.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])
        urls = []
        for entry in d.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        self.assertTrue(any(u.endswith("/countries-110m.json") for u in urls), urls)
        outside = [u for u in urls if not u.startswith(self.scout.url)]
        self.assertEqual(outside, [])


class BigListTest(unittest.TestCase):
    def test_65536_stations_sort_within_200_ms(self):
        scout = Scout(65536)
        driver = browser()
        try:
            driver.get(scout.url)
            wait(driver, 30, lambda d: d.execute_script("return window.framescout.loaded"),
                 "the heard list never loaded")
            self.assertEqual(driver.execute_script("return window.framescout.view"), None)
            worst = 0
            for key in ["call", "last", "ui", "route", "pos", "call"]:
                driver.execute_script("window.framescout.sortMs = null")
                driver.find_element(By.CSS_SELECTOR, "th[data-key=%s]" % key).click()
                took = wait(driver, 5, lambda d: d.execute_script("return window.framescout.sortMs"),
                            "no sort")
                worst = max(worst, took)
            print("worst sort of 65,536 stations: %.1f ms" % worst, file=sys.stderr)
            self.assertLessEqual(worst, 200)
            self.assertIn("65,536", driver.find_element(By.ID, "sort-time").text)
            self.assertLess(driver.execute_script("return window.framescout.rows"), 200)
        finally:
            driver.quit()
            scout.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--framescout", required=True)
    parser.add_argument("--out", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.out, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
