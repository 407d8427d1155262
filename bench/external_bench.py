"""The external links' group of bench/run: `tamrisk-cli --check external` against a local server
that answers after a fixed delay on twenty loopback hosts, its findings held to the server's truth
table, its wall time to the floor the limits allow, and the link checkers beside it.

Nothing here reaches any address but 127.0.0.0/8.
"""

import json
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "delay_server.py")

HOSTS = [f"127.0.0.{n}" for n in range(2, 22)]
CONCURRENCY = 64
# The hosts at eight each offer more than the total: the total is the limit that binds, and a
# host that fell behind can catch up.
HOST_CONCURRENCY = 8
RETRIES = 2  # tamrisk-cli's default, spelt out: the floor counts the retries it makes

# Requests each kind of URL costs under tamrisk-cli's rules: a HEAD that fails is asked again
# with GET, a redirect is one more request, a 429 is asked again after its Retry-After.
REQUESTS = {"ok": 1, "missing": 2, "forbidden": 2, "moved": 2, "busy-once": 2, "busy": 1 + RETRIES}
# What each kind's link must be reported as: (rule, status); None, no finding.
EXPECTED = {"ok": None, "busy-once": None, "missing": ("external-broken", 404),
            "forbidden": ("external-blocked", 403), "moved": ("external-moved", 200),
            "busy": ("external-rate-limited", 429)}


class Plan:
    """The distinct URLs (host index, kind, name) and the pages' links to them."""

    def __init__(self, urls, pages):
        self.urls = urls
        self.pages = pages  # per page, indexes into urls

    def links(self):
        return sum(len(p) for p in self.pages)

    def requests_by_host(self):
        counts = [0] * len(HOSTS)
        for host, kind, _ in self.urls:
            counts[host] += REQUESTS[kind]
        return counts


def make_plan(distinct, per_page, repeats, mix, alone, seed):
    """`mix`: how many URLs of each kind besides "ok", over the first hosts; `alone`: kinds of one
    URL each on a host of its own, the last hosts. A 429 holds its whole host, so a rate-limited
    URL shares its host with no other: the wait it asks for is then the server's alone, and the
    floor stays what the limits allow."""
    rng = random.Random(seed)
    shared = len(HOSTS) - len(alone)
    kinds = []
    for kind, count in mix.items():
        kinds += [kind] * count
    kinds += ["ok"] * (distinct - len(alone) - len(kinds))
    rng.shuffle(kinds)
    urls = [(n % shared, kind, f"u{n:06d}") for n, kind in enumerate(kinds)]
    urls += [(shared + n, kind, f"a{n:06d}") for n, kind in enumerate(alone)]
    order = list(range(len(urls)))
    rng.shuffle(order)
    count = (len(urls) + per_page - 1) // per_page
    pages = [order[p * per_page:(p + 1) * per_page] for p in range(count)]
    for page in pages:
        page += [rng.randrange(len(urls)) for _ in range(repeats)]
        rng.shuffle(page)
    return Plan(urls, pages)


def url_of(plan, n, port):
    host, kind, name = plan.urls[n]
    return f"http://{HOSTS[host]}:{port}/{kind}/{name}"


def write_site(plan, site, port):
    """Pages p0000.html ... with a link a line from line 3, and an index.html that links every
    page, for the checkers that crawl from one page. Returns the expected findings."""
    shutil.rmtree(site, ignore_errors=True)
    os.makedirs(site)
    expected = []
    with open(os.path.join(site, "index.html"), "w") as index:
        index.write("<!DOCTYPE html>\n<html><head><title>index</title></head><body>\n")
        for p, links in enumerate(plan.pages):
            name = f"p{p:04d}.html"
            index.write(f'<a href="{name}">{name}</a>\n')
            lines = ["<!DOCTYPE html>", f"<html><head><title>{name}</title></head><body>"]
            for n in links:
                url = url_of(plan, n, port)
                found = EXPECTED[plan.urls[n][1]]
                if found:
                    final = url.replace("/moved/", "/ok/") + "-moved" if found[0] == "external-moved" else None
                    expected.append(("site/" + name, len(lines) + 1, found[0], url, found[1], final))
                lines.append(f'<p><a href="{url}">link {n}</a></p>')
            lines.append("</body></html>")
            with open(os.path.join(site, name), "w") as page:
                page.write("\n".join(lines) + "\n")
        index.write("</body></html>\n")
    return sorted(expected)


def reported(jsonl):
    found = []
    with open(jsonl, encoding="utf-8") as lines:
        for line in lines:
            record = json.loads(line)
            if record.get("type") != "finding" or not record.get("rule", "").startswith("external-"):
                continue
            final = record.get("final_url") if record["rule"] == "external-moved" else None
            found.append((record["path"], record["line"], record["rule"], record["url"],
                          record.get("status"), final))
    return sorted(found)


def most_at_once(events):
    """The most requests open at once, from (time, +1 arrived / -1 answered) events."""
    held = most = 0
    for _, step in sorted(events):
        held += step
        most = max(most, held)
    return most


class DelayServer:
    def __init__(self, delay_ms, log_prefix):
        self.delay_ms = delay_ms
        self.log_prefix = log_prefix
        for address in HOSTS:
            if os.path.exists(f"{log_prefix}.{address}"):
                os.remove(f"{log_prefix}.{address}")
        self.proc = subprocess.Popen([sys.executable, SERVER, "--delay", str(delay_ms), "--log",
                                      log_prefix] + HOSTS, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        """Stops it and sums up its log: requests, how long after the delay answers went out,
        the busiest process's processor seconds, the most requests one host and all of them
        held at once."""
        self.proc.stdin.close()
        self.proc.wait()
        lags, cpu, requests, most, everywhere = [], 0.0, [], 0, []
        for address in HOSTS:
            with open(f"{self.log_prefix}.{address}") as log:
                cpu = max(cpu, float(log.readline()))
                events = []
                for line in log:
                    arrived, sent, method, path = line.split(" ", 3)
                    arrived, sent = float(arrived), float(sent)
                    lags.append(sent - arrived - self.delay_ms / 1000)
                    requests.append((method, path.rstrip("\n")))
                    events += [(arrived, 1), (sent, -1)]
            everywhere += events
            most = max(most, most_at_once(events))
        lags.sort()
        return {"requests": requests, "cpu": cpu, "most_per_host": most,
                "most_at_once": most_at_once(everywhere),
                "lag_p50": lags[len(lags) // 2] if lags else 0.0,
                "lag_p99": lags[min(len(lags) - 1, len(lags) * 99 // 100)] if lags else 0.0}


def timed(argv, cwd, stdout_path):
    """Wall seconds, peak RSS in KiB and exit status, by GNU time (so this process's own size
    does not count)."""
    measure = os.path.join(os.path.dirname(stdout_path), "time.out")
    with open(stdout_path, "wb") as out:
        started = time.perf_counter()
        code = subprocess.run(["/usr/bin/time", "-o", measure, "-f", "%M"] + argv, cwd=cwd,
                              stdout=out, stderr=subprocess.DEVNULL).returncode
        seconds = time.perf_counter() - started
    return seconds, int(open(measure).read().split()[-1]), code


def one_run(plan, folder, delay_ms, argv_of, name):
    """One run of a command against a fresh server and a site made for its port."""
    server = DelayServer(delay_ms, os.path.join(folder, "server.log"))
    try:
        expected = write_site(plan, os.path.join(folder, "site"), server.port)
        seconds, kib, code = timed(argv_of(folder), folder, os.path.join(folder, name + ".out"))
    finally:
        log = server.stop()
    return seconds, kib, code, expected, log


def cli_argv(cli):
    return lambda folder: [cli, "--no-config", "--checklist", "/dev/null", "--check", "external",
                           "--max-concurrency", str(CONCURRENCY), "--host-concurrency",
                           str(HOST_CONCURRENCY), "--retries", str(RETRIES), "--format", "jsonl",
                           "site/"]


def floor_seconds(plan, delay_ms):
    """(distinct URLs x delay / concurrency, the same over the requests the rules make, the
    per-host bound): the floor is the largest."""
    delay = delay_ms / 1000
    by_host = plan.requests_by_host()
    return (len(plan.urls) * delay / CONCURRENCY, sum(by_host) * delay / CONCURRENCY,
            max(by_host) * delay / HOST_CONCURRENCY)


def check_findings(out, label, expected, folder):
    found = reported(os.path.join(folder, "cli.out"))
    if found == expected:
        return True
    missing = [f for f in expected if f not in found]
    extra = [f for f in found if f not in expected]
    out.say(f"{label}: FINDINGS WRONG: {len(missing)} expected not reported (first {missing[:3]}), "
            f"{len(extra)} reported not expected (first {extra[:3]})")
    return False


def server_note(log, plan):
    wanted = sum(plan.requests_by_host())
    return (f"server: {len(log['requests'])} requests ({wanted} the least), answered "
            f"{log['lag_p50'] * 1000:.1f} ms (p99 {log['lag_p99'] * 1000:.1f} ms) after the delay, "
            f"busiest process {log['cpu']:.2f} s of CPU, at most {log['most_at_once']} at once, "
            f"{log['most_per_host']} on one host")


def bench_external(cli, out_root, figures, rounds, peers, fx):
    folder = os.path.join(out_root, "external")
    os.makedirs(folder, exist_ok=True)
    delay_ms = 50
    plan = make_plan(5000, 50, 10, {"missing": 60, "moved": 60, "forbidden": 20},
                     ["busy-once", "busy"], 22)
    distinct, by_requests, per_host = floor_seconds(plan, delay_ms)
    floor = max(distinct, per_host)
    label = (f"--check external, {len(plan.urls)} URLs ({plan.links()} links) over {len(HOSTS)} "
             f"hosts at {delay_ms} ms, --max-concurrency {CONCURRENCY} --host-concurrency "
             f"{HOST_CONCURRENCY}")
    times, peak, right, last = [], 0, True, None
    for _ in range(max(1, rounds)):
        seconds, kib, code, expected, log = one_run(plan, folder, delay_ms, cli_argv(cli), "cli")
        times.append(seconds)
        peak = max(peak, kib)
        last = log
        if code not in (0, 1):
            figures.say(f"{label}: tamrisk-cli exited {code}: figure not valid")
            right = False
        right = check_findings(figures, label, expected, folder) and right
    times.sort()
    ours = times[len(times) // 2]
    verdict = ("met" if ours / floor <= 1.2 else "MISSED") if right else "NOT VALID (findings differ)"
    figures.say(f"{label}: {ours:.2f} s (runs {', '.join(f'{t:.2f}' for t in times)}), floor "
                f"{floor:.2f} s (distinct URLs x delay / concurrency; per host {per_host:.2f} s), "
                f"ratio {ours / floor:.2f} (target <= 1.2) {verdict}; "
                f"against the {by_requests:.2f} s of the requests the rules make {ours / by_requests:.2f}")
    figures.say(f"{label}: findings {'equal' if right else 'DIFFER FROM'} the server's truth table "
                f"({len(expected)} findings); peak RSS {peak / 1024:.1f} MB; {server_note(last, plan)}")
    if peers:
        bench_peers(figures, plan, folder, delay_ms, ours, peak, fx, rounds)
    bench_external_memory(cli, out_root, figures)


def bench_external_memory(cli, out_root, figures):
    folder = os.path.join(out_root, "external-100k")
    os.makedirs(folder, exist_ok=True)
    delay_ms = 2
    plan = make_plan(100000, 100, 0, {"missing": 500, "moved": 500}, [], 23)
    seconds, kib, code, expected, log = one_run(plan, folder, delay_ms, cli_argv(cli), "cli")
    note = "" if code in (0, 1) else f" [tamrisk-cli exited {code}: figure not valid]"
    right = check_findings(figures, "--check external, 100k URLs", expected, folder)
    verdict = ("met" if kib <= 64 * 1024 else "MISSED") if right else "NOT VALID (findings differ)"
    figures.say(f"peak RSS, --check external on {len(plan.urls) // 1000}k distinct URLs at {delay_ms} ms: "
                f"{kib / 1024:.1f} MB (target <= 64 MB) {verdict}; "
                f"{seconds:.2f} s, floor {max(floor_seconds(plan, delay_ms)[::2]):.2f} s; findings "
                f"{'equal' if right else 'DIFFER FROM'} the truth table; {server_note(log, plan)}{note}")


def linkinator(fx):
    """The linkinator command, installed by npm into the fixtures once; None and why when it
    cannot be."""
    try:
        version = subprocess.run(["node", "--version"], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None, "node is not installed"
    if int(version.lstrip("v").split(".")[0]) < 20:
        return None, f"linkinator 7 needs Node.js 20 or later, this is {version}"
    prefix = os.path.join(fx, "peers")
    command = os.path.join(prefix, "node_modules", ".bin", "linkinator")
    if not os.path.exists(command):
        os.makedirs(prefix, exist_ok=True)
        if subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", prefix,
                           "linkinator@7"], stdout=subprocess.DEVNULL).returncode != 0:
            return None, "npm could not install linkinator@7"
    return command, ""


def bench_peers(figures, plan, folder, delay_ms, ours, ours_kib, fx, rounds):
    """Each checker on the same site, at the same total concurrency by its own option; the
    median of `rounds` runs, one run of linkchecker (minutes). The server counts what each really
    had open at once."""
    command, why = linkinator(fx)
    peers = {
        "linkinator": (command and (lambda f: [command, "site", "--recurse", "--concurrency",
                                               str(CONCURRENCY), "--format", "json"])) or why,
        "linkchecker": (shutil.which("linkchecker") and (
            lambda f: ["linkchecker", "--check-extern", "--no-robots", "--threads", str(CONCURRENCY),
                       "--no-status", "-o", "csv", "file://" + os.path.join(f, "site", "index.html")]))
        or "not installed (Debian's linkchecker)",
        "htmlproofer": (shutil.which("htmlproofer") and (
            lambda f: ["htmlproofer", "site", "--hydra-config",
                       json.dumps({"max_concurrency": CONCURRENCY})]))
        or "not installed (Debian's ruby-html-proofer)",
    }
    # linkchecker drops root's rights to nobody's, who must read the site.
    os.chmod(folder, 0o755)
    for name, argv_of in peers.items():
        if isinstance(argv_of, str):
            figures.say(f"--check external against {name}: NOT MEASURED ({argv_of})")
            continue
        runs = [one_run(plan, folder, delay_ms, argv_of, name)
                for _ in range(1 if name == "linkchecker" else rounds)]
        runs.sort(key=lambda run: run[0])
        seconds, _, code, _, log = runs[len(runs) // 2]
        kib = max(run[1] for run in runs)
        figures.say(f"--check external against {name}: tamrisk-cli {ours:.2f} s, {name} {seconds:.2f} s "
                    f"(runs {', '.join(f'{run[0]:.2f}' for run in runs)}), ratio {ours / seconds:.2f} "
                    f"(target < 1) {'met' if ours < seconds else 'MISSED'}; peak RSS tamrisk-cli "
                    f"{ours_kib / 1024:.1f} MB, {name} {kib / 1024:.1f} MB; {name} exited {code}, made "
                    f"{len(log['requests'])} requests, at most {log['most_at_once']} at once "
                    f"({log['most_per_host']} on one host)")
