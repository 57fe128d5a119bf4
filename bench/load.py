#!/usr/bin/env python3
"""The measuring half of bench/load.sh, which starts and ends the servers.

  load.py fixture RUN_DIR
      player archive, ranking database and a 512 KiB mirror resource
  load.py cpus LIST
      the number of processors in a taskset list, and the other processors this
      process may use as a list ("-" when none are left)
  load.py capture PROGRAM_PORT CERT_DIR NGINX_DIR NGINX_PORT WORKERS
      each workload's reply from the program, and nginx's files and configuration
  load.py load NGINX_DIR ROUNDS DURATION CONNECTIONS THREADS CLIENT_CPUS TABLE_FILE SERVER...
      wrk rounds against every server in turn, for each of the comma-separated
      connection counts; wrk on CLIENT_CPUS ("-": anywhere)
  load.py count NGINX_DIR DURATION TABLE_FILE SERVER...
      system calls and allocations per request for a serial client, every server
  load.py idle NGINX_DIR SERVER CONNECTIONS TABLE_FILE
      a program's threads and memory while silent connections are held (a row
      added to the table)
A SERVER is NAME=PID:PORT; the one named nginx is measured with its workers.
"""
import errno
import hashlib
import platform
import json
import os
import pathlib
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "scripts"))
# Leaves no bytecode cache in the work tree.
sys.dont_write_bytecode = True
import sample_data  # noqa: E402  (lives in scripts/, found through the path above)

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PLAYER_FILE_SIZE = 2300
RESOURCE_PATH = "assets/fonts/bench-512k.woff2"
RESOURCE_SIZE = 512 * 1024


def longest_ranking():
    """The sample database's longest monthly ranking (1,234 entries): (row, address)."""
    table = sample_data.rankings(sample_data.catalogue())
    row = max((r for r in table if r[0] == "monthly-score"), key=lambda r: r[2])
    year, month = row[1].split("_")
    return row, f"/mypage-web2/api/rankings/monthly-score/{year}/{month}"


LONGEST, RANKING = longest_ranking()

# (name, request target, Connection: close)
WORKLOADS = [
    ("ranking page 1, max=100", RANKING + "?page=1&max=100", False),
    ("ranking page 2, max=50", RANKING + "?page=2&max=50", False),
    ("cached resource 512 KiB", "/mypage-web2/" + RESOURCE_PATH, False),
    ("player file", "/mypage-web2/api/user", False),
    ("ranking page 1, Connection: close", RANKING + "?page=1&max=100", True),
]


def log(text):
    print(text, file=sys.stderr, flush=True)


def loadavg():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


# ---------------------------------------------------------------- fixture

def player_document(table):
    """The sample player file grown by a list of recent plays to about 2.3 KB."""
    user = json.loads(sample_data.player_files(table)["user.json"])
    rng = random.Random(11)
    titles = ("星降るステップ", "ミッドナイト&ブルー", "ひかりの行進曲", "<夜明け>のワルツ",
              "虹色シグナル")
    plays = user["response"]["recentPlays"] = []
    while len(sample_data.dumps(user).encode()) < PLAYER_FILE_SIZE:
        plays.append({
            "stageId": f"ST_{rng.randint(1, 240):04d}",
            "title": rng.choice(titles),
            "difficulty": rng.choice(("NORMAL", "HARD", "EXPERT")),
            "score": rng.randint(700_000, 1_000_000),
            "playedAt": f"2024-11-{rng.randint(1, 28):02d} "
                        f"{rng.randint(10, 23)}:{rng.randint(0, 59):02d}",
        })
    return sample_data.dumps(user)


def long_entries():
    """The longest ranking's entries, given ids, a clear rate and a time stamp besides, so
    that with about 260 bytes each a page of 100 is about 26 KB."""
    data = sample_data.entries(*LONGEST)
    rng = random.Random(3)
    for entry in data:
        entry.update({
            "playerId": f"LM-{rng.randint(2021, 2024)}-{rng.randint(0, 999999):06d}",
            "iconId": f"IC_{rng.randint(1, 120):03d}",
            "degreeId": f"DG_PLAY_{rng.randint(1, 40):02d}",
            "characterId": f"CHR_{rng.randint(1, 12):02d}",
            "clearRate": round(rng.uniform(0.5, 1.0), 4),
            "updatedAt": f"{entry['date']}T{rng.randint(10, 23)}:{rng.randint(0, 59):02d}:"
                         f"{rng.randint(0, 59):02d}+09:00",
        })
    return data


def fixture(run_dir):
    run = pathlib.Path(run_dir)
    table = sample_data.rankings(sample_data.catalogue())
    player = sample_data.player_files(table)
    player["user.json"] = player_document(table)
    sample_data.write_zip(run / "player.zip", {n: t.encode() for n, t in player.items()})

    # Placed where the program keeps its database, so that no download is needed.
    database = sample_data.ranking_database(table)
    database.update(sample_data.chunk_files(LONGEST[0], LONGEST[1], long_entries()))
    for name, text in database.items():
        path = run / "cache" / "jsondb" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, "utf-8")

    # Web-font bytes (the signature makes the program label them font/woff2)
    # that the program fetches from the mirror once and then serves from cache/.
    body = b"wOF2" + random.Random(5).randbytes(RESOURCE_SIZE - 4)
    path = run / "mirror" / "lumetra" / "resource" / RESOURCE_PATH
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(body)
    log(f"fixture: ranking of {LONGEST[2]} entries, player file of "
        f"{len(player['user.json'].encode())} bytes, resource of {len(body)} bytes")


# ---------------------------------------------------------------- cpus

def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def cpus(text):
    given = parse_cpus(text)
    mine = os.sched_getaffinity(0)
    if not given <= mine:
        sys.exit(f"cpus: processors {sorted(given - mine)} are not this machine's to use")
    rest = sorted(mine - given)
    print(len(given), ",".join(map(str, rest)) or "-")


# ---------------------------------------------------------------- capture

def fetch(url, output, close=False):
    """(status, content type, body) of one curl request; the body also lands in output."""
    command = ["curl", "-k", "-sS", "--http1.1", "--max-time", "30", "-o", output,
               "-w", "%{http_code}\n%{content_type}"]
    if close:
        command += ["-H", "Connection: close"]
    done = subprocess.run(command + [url], capture_output=True, check=True)
    status, content_type = done.stdout.decode("latin-1").split("\n")
    return int(status), content_type, pathlib.Path(output).read_bytes()


def capture(program_port, cert_dir, nginx_dir, nginx_port, workers):
    nginx = pathlib.Path(nginx_dir)
    files = nginx / "files"
    files.mkdir(parents=True, exist_ok=True)
    types = {}
    targets = {}
    for name, target, close in WORKLOADS:
        scratch = nginx / "reply"
        status, content_type, body = fetch(f"https://127.0.0.1:{program_port}{target}",
                                           str(scratch), close)
        if status != 200 or not content_type:
            sys.exit(f"capture: {name}: status {status}, type {content_type!r}")
        # One file per target; its extension stands for its type in nginx's table.
        extension = types.setdefault(content_type, f"t{len(types)}")
        file_name = hashlib.sha256(target.encode()).hexdigest()[:16] + "." + extension
        if target in targets and (files / targets[target]).read_bytes() != body:
            sys.exit(f"capture: {target} answered different bytes on two requests")
        scratch.rename(files / file_name)
        targets[target] = file_name
        log(f"capture: {name}: {len(body)} bytes, {content_type}")

    shutil.copyfile(pathlib.Path(cert_dir) / "cert.pem", nginx / "cert.pem")
    # The key is readable by its owner alone, as the program keeps it.
    key = os.open(nginx / "key.pem", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(key, "wb") as out:
        out.write((pathlib.Path(cert_dir) / "key.pem").read_bytes())
    (nginx / "temp").mkdir(exist_ok=True)
    (nginx / "targets.json").write_text(json.dumps({"targets": targets, "types": types}))
    (nginx / "nginx.conf").write_text(nginx_conf(nginx, nginx_port, targets, types, workers))


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def nginx_conf(nginx, port, targets, types, workers):
    temp = nginx / "temp"
    # Only the temporary directories of modules this nginx has; all stay in its own prefix.
    built = subprocess.run(["nginx", "-V"], capture_output=True, text=True).stderr
    temp_dirs = [f"    {kind}_temp_path {temp / kind};" for kind in
                 ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")
                 if kind == "client_body" or f"--without-http_{kind}_module" not in built]
    entries = [f"        {quoted(t)} /{f};" for t, f in targets.items()]
    type_lines = [f"            {quoted(t)} {e};" for t, e in types.items()]
    return "\n".join([
        "daemon off;",
        "master_process on;",
        f"worker_processes {workers};",
        f"pid {nginx / 'nginx.pid'};",
        f"error_log {nginx / 'error.log'} warn;",
        "events { worker_connections 4096; }",
        "http {",
        "    access_log off;",
        "    server_tokens off;",
        "    etag off;",
        *temp_dirs,
        # The request target with its query picks the file, as a route does in the program.
        "    map_hash_bucket_size 256;",
        "    map $request_uri $bench_file {",
        "        default /missing;",
        *entries,
        "    }",
        "    server {",
        f"        listen 127.0.0.1:{port} ssl;",
        f"        ssl_certificate {nginx / 'cert.pem'};",
        f"        ssl_certificate_key {nginx / 'key.pem'};",
        "        ssl_protocols TLSv1.2 TLSv1.3;",
        "        keepalive_timeout 75s;",
        "        keepalive_requests 10000000;",
        f"        root {nginx / 'files'};",
        "        location / {",
        "            types {",
        *type_lines,
        "            }",
        "            default_type application/octet-stream;",
        "            try_files $bench_file =404;",
        "        }",
        "    }",
        "}",
        "",
    ])


# ---------------------------------------------------------------- load

def cpu_ticks(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def children(parent):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent:
                found.append(int(entry.name))
    return found


def run_wrk(url, close, duration, connections, threads, client_cpus="-"):
    command = [] if client_cpus == "-" else ["taskset", "-c", client_cpus]
    command += ["wrk", f"-t{threads}", f"-c{connections}", f"-d{duration}s"]
    if close:
        command += ["-H", "Connection: close"]
    done = subprocess.run(command + [url], capture_output=True, text=True,
                          timeout=duration + 60)
    out = done.stdout + done.stderr
    requests = re.search(r"(\d+) requests in", out)
    rate = re.search(r"Requests/sec:\s*([\d.]+)", out)
    if done.returncode != 0 or not requests or not rate:
        sys.exit(f"wrk failed on {url}:\n{out}")
    problems = [line.strip() for line in out.splitlines()
                if "Socket errors" in line or "Non-2xx" in line]
    return int(requests.group(1)), float(rate.group(1)), problems, out


def verify_nginx(nginx, nginx_port):
    """nginx answers every target with the program's bytes and type."""
    recorded = json.loads((nginx / "targets.json").read_text())
    type_of = {e: t for t, e in recorded["types"].items()}
    for target, file_name in recorded["targets"].items():
        status, content_type, body = fetch(f"https://127.0.0.1:{nginx_port}{target}",
                                           str(nginx / "check"))
        expected = (nginx / "files" / file_name).read_bytes()
        if status != 200 or body != expected or content_type != type_of[file_name.split(".")[1]]:
            sys.exit(f"nginx answers {target} with status {status}, type {content_type!r}, "
                     f"{len(body)} bytes; expected {len(expected)} bytes")


def server_list(entries):
    """(name, port, function giving the server's processes) of each NAME=PID:PORT."""
    servers = []
    for entry in entries:
        name, _, rest = entry.partition("=")
        pid, _, port = rest.partition(":")
        pid, port = int(pid), int(port)
        if name == "nginx":
            servers.append((name, port, lambda pid=pid: [pid] + children(pid)))
        else:
            servers.append((name, port, lambda pid=pid: [pid]))
    return servers


def load(nginx_dir, rounds, duration, connection_list, threads, client_cpus, table_file, entries):
    nginx = pathlib.Path(nginx_dir)
    servers = server_list(entries)
    verify_nginx(nginx, dict((s[0], s[1]) for s in servers)["nginx"])
    counts = [int(c) for c in connection_list.split(",")]
    results = {(c, w[0], s[0]): [] for c in counts for w in WORKLOADS for s in servers}
    problems = []
    start_load = loadavg()
    for round_number in range(1, rounds + 1):
        for connections in counts:
            for name, target, close in WORKLOADS:
                for server, port, pids_of in servers:
                    pids = pids_of()
                    before = sum(cpu_ticks(p) for p in pids)
                    requests, rate, trouble, out = run_wrk(f"https://127.0.0.1:{port}{target}",
                                                           close, duration, connections, threads,
                                                           client_cpus)
                    if sorted(pids_of()) != sorted(pids):
                        sys.exit(f"{server}'s processes changed during a run: {pids} -> "
                                 f"{pids_of()}")
                    used = sum(cpu_ticks(p) for p in pids) - before
                    micros = used / CLOCK_TICKS * 1e6 / max(requests, 1)
                    results[(connections, name, server)].append((rate, micros))
                    if trouble:
                        log(out)
                    problems += [f"round {round_number}, -c{connections}, {name}, {server}: {t}"
                                 for t in trouble]
                    log(f"round {round_number}/{rounds}  -c{connections:<4} {name:<34} "
                        f"{server:<7} {rate:>9.0f} req/s {micros:>7.1f} µs CPU/req")

    programs = [s[0] for s in servers if s[0] != "nginx"]
    header = ["-c", "workload", "reply bytes"]
    for program in programs:
        header += [f"{program} req/s", f"{program} µs CPU/req", f"{program}/nginx req/s",
                   f"{program}/nginx CPU/req", f"{program} spread"]
    header += ["nginx req/s", "nginx µs CPU/req", "nginx spread"]
    lines = [f"wrk -t{threads} -d{duration}s, median of {rounds} round(s); load average "
             f"{start_load} at the start, {loadavg()} at the end",
             "",
             "| " + " | ".join(header) + " |",
             "|---|---|" + "---:|" * (len(header) - 2)]
    recorded = json.loads((nginx / "targets.json").read_text())["targets"]

    def medians(connections, name, server):
        found = results[(connections, name, server)]
        return (statistics.median(r for r, _ in found), statistics.median(c for _, c in found))

    def spread(connections, name, server):
        """Half the range of the rounds around their median, req/s and CPU/req."""
        found = results[(connections, name, server)]
        halves = []
        for values in ([r for r, _ in found], [c for _, c in found]):
            halves.append((max(values) - min(values)) / 2 / statistics.median(values) * 100)
        return f"±{halves[0]:.0f}% ±{halves[1]:.0f}%"

    for connections in counts:
        for name, target, _ in WORKLOADS:
            size = (nginx / "files" / recorded[target]).stat().st_size
            n_rate, n_cpu = medians(connections, name, "nginx")
            cells = [str(connections), name, f"{size:,}"]
            for program in programs:
                p_rate, p_cpu = medians(connections, name, program)
                cells += [f"{p_rate:,.0f}", f"{p_cpu:,.1f}", f"{p_rate / n_rate:.2f}",
                          f"{p_cpu / n_cpu:.2f}", spread(connections, name, program)]
            cells += [f"{n_rate:,.0f}", f"{n_cpu:,.1f}", spread(connections, name, "nginx")]
            lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("wrk socket errors or error statuses: " + ("none" if not problems else ""))
    lines += [f"  {p}" for p in problems]
    pathlib.Path(table_file).write_text("\n".join(lines) + "\n")


# ---------------------------------------------------------------- count

# Every way a process gets memory from the C library; C++'s new and OpenSSL's
# allocations come through these too.
ALLOCATORS = ("malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc", "memalign",
              "valloc")


def libc_path():
    found = re.search(r"(/\S*/libc\.so\.6)\b",
                      subprocess.run(["ldd", "/bin/sh"], capture_output=True, text=True).stdout)
    if not found:
        sys.exit("count: no libc.so.6 found through ldd")
    return found.group(1)


def syscall_names():
    """System call numbers to names, from the kernel headers of this architecture."""
    header = pathlib.Path(f"/usr/include/{platform.machine()}-linux-gnu/asm/unistd_64.h")
    if not header.exists():
        return {}
    pairs = re.findall(r"#define __NR_(\w+) (\d+)", header.read_text())
    return {int(number): name for name, number in pairs}


def count_script(pid, libc):
    """Counts one process's system calls by number and its allocation calls. With -p the
    probes on the C library are placed in that process alone, not in every process."""
    probes = ",".join(f"uprobe:{libc}:{name}" for name in ALLOCATORS)
    return (f"tracepoint:raw_syscalls:sys_enter /pid == {pid}/ {{ @sys[args->id] = count(); }}\n"
            f"{probes} /pid == {pid}/ {{ @alloc = count(); }}\n")


def dump_maps(process, out):
    """Has bpftrace print its maps now (SIGUSR1); the counts then, once the output stops
    growing: syscalls by number and allocation calls."""
    size = out.stat().st_size
    process.send_signal(signal.SIGUSR1)
    deadline = time.monotonic() + 30
    last = size
    while time.monotonic() < deadline:
        time.sleep(0.2)
        grown = out.stat().st_size
        if size < grown == last:
            break
        last = grown
    with out.open() as text:
        text.seek(size)
        records = [json.loads(line) for line in text.read().splitlines() if line.strip()]
    calls, allocations = {}, 0
    for record in records:
        if record.get("type") == "map":
            data = record["data"]
            calls.update({int(n): c for n, c in data.get("@sys", {}).items()})
            allocations = data.get("@alloc", allocations)
    return calls, allocations


def start_counters(pids, libc, scratch):
    """One bpftrace per process, counting before this returns. bpftrace says that it
    attaches before it has, so the counts from here on are taken against a first dump."""
    counters = []
    for pid in pids:
        out = scratch / f"count-{pid}-{time.monotonic_ns()}.json"
        process = subprocess.Popen(["bpftrace", "-f", "json", "-p", str(pid), "-o", str(out),
                                    "-e", count_script(pid, libc)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        counters.append([process, out, None])
    for counter in counters:
        process, out, _ = counter
        deadline = time.monotonic() + 120
        while '"attached_probes"' not in (out.read_text() if out.exists() else ""):
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit("count: bpftrace did not attach:\n" + process.stderr.read().decode())
            time.sleep(0.1)
    time.sleep(1)
    for counter in counters:
        counter[2] = dump_maps(counter[0], counter[1])
    return counters


def stop_counters(counters):
    """Syscalls by number and allocation calls since start_counters, summed over the
    processes."""
    calls = {}
    allocations = 0
    for process, out, (calls_before, allocations_before) in counters:
        calls_after, allocations_after = dump_maps(process, out)
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        for number, n in calls_after.items():
            calls[number] = calls.get(number, 0) + n - calls_before.get(number, 0)
        allocations += allocations_after - allocations_before
    return calls, allocations


def count(nginx_dir, duration, table_file, entries):
    nginx = pathlib.Path(nginx_dir)
    servers = [(name, port, pids_of()) for name, port, pids_of in server_list(entries)]
    verify_nginx(nginx, dict((s[0], s[1]) for s in servers)["nginx"])
    libc = libc_path()
    names = syscall_names()
    number = {name: n for n, name in names.items()}
    waits = {number.get(n) for n in ("epoll_wait", "epoll_pwait", "epoll_pwait2")} - {None}
    controls = {number.get("epoll_ctl")} - {None}
    rows = {}
    for name, target, close in WORKLOADS:
        for server, port, pids in servers:
            counters = start_counters(pids, libc, nginx)
            requests, _, trouble, out = run_wrk(f"https://127.0.0.1:{port}{target}", close,
                                                duration, 1, 1)
            calls, allocations = stop_counters(counters)
            if trouble:
                sys.exit(f"count: {name}, {server}: {trouble}\n{out}")
            per = {n: c / requests for n, c in calls.items()}
            rows[(name, server)] = (sum(per.values()), sum(per.get(n, 0) for n in waits),
                                    sum(per.get(n, 0) for n in controls),
                                    allocations / requests, requests)
            # Every call made at least once in twenty requests.
            top = sorted(((n, c) for n, c in per.items() if c >= 0.05), key=lambda item: -item[1])
            log(f"count  {name:<34} {server:<7} {requests:>6} requests; per request: "
                f"{rows[(name, server)][0]:.2f} syscalls ("
                + ", ".join(f"{names.get(n, n)} {c:.2f}" for n, c in top)
                + f"), {allocations / requests:.2f} allocations")

    lines = [f"wrk -t1 -c1 -d{duration}s on each server in turn, counted by bpftrace "
             "(system calls entered and C-library allocation calls, all the server's threads "
             "and processes)",
             "",
             "| workload | server | syscalls/req | epoll_wait/req | epoll_ctl/req "
             "| allocations/req |",
             "|---|---|---:|---:|---:|---:|"]
    for name, _, _ in WORKLOADS:
        for server, _, _ in servers:
            row = rows[(name, server)]
            lines.append(f"| {name} | {server} | {row[0]:.2f} | {row[1]:.2f} | {row[2]:.2f} "
                         f"| {row[3]:.2f} |")
    pathlib.Path(table_file).write_text("\n".join(lines) + "\n")


# ---------------------------------------------------------------- idle

def status_of(pid):
    fields = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0])


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def count_failure(failures, code):
    name = errno.errorcode.get(code, str(code))
    failures[name] = failures.get(name, 0) + 1


def open_file_limit(pid):
    for line in pathlib.Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith("Max open files"):
            return int(line.split()[3])
    raise RuntimeError(f"no open-file limit for process {pid}")


def hold(port, count, deadline):
    """count connected, silent TCP sockets to 127.0.0.1:port, opened a few hundred at a time
    so that the listen queue never overflows; stops at the deadline with what it has."""
    selector = selectors.DefaultSelector()
    held = []
    pending = 0
    failures = {}
    while (len(held) < count or pending) and time.monotonic() < deadline:
        while len(held) + pending < count and pending < 256:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            code = s.connect_ex(("127.0.0.1", port))
            if code not in (0, errno.EINPROGRESS):
                count_failure(failures, code)
                s.close()
                break
            selector.register(s, selectors.EVENT_WRITE)
            pending += 1
        for key, _ in selector.select(timeout=0.5):
            s = key.fileobj
            selector.unregister(s)
            pending -= 1
            code = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if code:
                count_failure(failures, code)
                s.close()
            else:
                held.append(s)
        if failures and sum(failures.values()) > 100:
            break
    for key in list(selector.get_map().values()):
        selector.unregister(key.fileobj)
        key.fileobj.close()
    selector.close()
    return held, failures


def settle(measure, done, seconds):
    """Polls measure() until done(value) or the time is up; the last value."""
    end = time.monotonic() + seconds
    value = measure()
    while not done(value) and time.monotonic() < end:
        time.sleep(0.2)
        value = measure()
    return value


def idle(nginx_dir, entry, count, table_file):
    nginx = pathlib.Path(nginx_dir)
    name, _, rest = entry.partition("=")
    pid, port = map(int, rest.split(":"))
    recorded = json.loads((nginx / "targets.json").read_text())["targets"]
    player_target = "/mypage-web2/api/user"
    expected = (nginx / "files" / recorded[player_target]).read_bytes()

    # Both ends need a descriptor per connection, with room to spare for the rest.
    spare = 256
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(count + spare, hard), hard))
    possible = min(hard, open_file_limit(pid)) - spare
    if possible < count:
        log(f"idle: open-file limits allow {possible} connections, not {count}")
        count = possible

    threads0, rss0 = status_of(pid)
    fds0 = open_descriptors(pid)
    held, failures = hold(port, count, time.monotonic() + 120)
    # Connected on this side means queued by the kernel; wait until the program took them.
    fds = settle(lambda: open_descriptors(pid), lambda n: n >= fds0 + len(held), 30)
    time.sleep(1)
    threads1, rss1 = status_of(pid)
    log(f"idle: {len(held)} connections held, program has {open_descriptors(pid)} descriptors, "
        f"{threads1} threads" + (f"; connect failures {failures}" if failures else ""))

    started = time.monotonic()
    try:
        status, _, body = fetch(f"https://127.0.0.1:{port}{player_target}",
                                str(nginx / "idle-reply"))
        answered = status == 200 and body == expected
        detail = f"status {status}, {len(body)} bytes"
    except subprocess.CalledProcessError as failed:
        answered = False
        detail = failed.stderr.decode(errors="replace").strip()
    took = time.monotonic() - started

    for s in held:
        s.close()
    time.sleep(2)
    threads2, _ = settle(lambda: status_of(pid), lambda v: v[0] <= threads0, 30)
    _, rss2 = status_of(pid)

    table = pathlib.Path(table_file)
    lines = [] if table.exists() else [
        "| program | connections held | threads | open descriptors | RSS held | RSS after close "
        "| new client answered |",
        "|---|---:|---:|---:|---:|---:|---|"]
    lines += [f"| {name} | 0 | {threads0} | {fds0} | {rss0 / 1024:,.1f} MiB | | |",
              f"| {name} | {len(held):,} | {threads1:,} | {fds:,} | {rss1 / 1024:,.1f} MiB "
             f"| {rss2 / 1024:,.1f} MiB ({threads2} threads) "
             f"| {'yes' if answered else 'no'} ({detail}, {took:.2f} s) |"]
    if failures:
        log(f"idle: {name}: connect failures: {failures}")
    with table.open("a") as out:
        out.write("\n".join(lines) + "\n")


def main():
    command, *args = sys.argv[1:] or ["help"]
    if command in ("-h", "--help"):
        print(__doc__.strip("\n"))
        return
    for arg in sys.argv[1:]:
        if arg.startswith("-") and arg != "-":
            print(f"load.py: unknown option {arg} (see --help)", file=sys.stderr)
            sys.exit(2)
    if command == "fixture" and len(args) == 1:
        fixture(*args)
    elif command == "cpus" and len(args) == 1:
        cpus(args[0])
    elif command == "capture" and len(args) == 5:
        capture(int(args[0]), args[1], args[2], int(args[3]), args[4])
    elif command == "load" and len(args) >= 8:
        load(args[0], int(args[1]), int(args[2]), args[3], int(args[4]), args[5], args[6],
             args[7:])
    elif command == "count" and len(args) >= 4:
        count(args[0], int(args[1]), args[2], args[3:])
    elif command == "idle" and len(args) == 4:
        idle(args[0], args[1], int(args[2]), args[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C reaches the whole group; load.sh reports it and cleans up.
        sys.exit(130)
