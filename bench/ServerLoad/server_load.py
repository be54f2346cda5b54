#!/usr/bin/python3
"""A busy site against one real server: users walking the browser's road in a
loop, storescu associations pushing series into the DICOM listener and
imports stored at the same time. Prints the server's resident memory after
warm-up, at the end of the load and once every user has logged out, and
checks that every object answered Success is stored once with its row and
file.

    server_load.py SERVER_BINARY [--dialect sqlite|postgresql|mariadb|all]
                   [--profile burst|stream] [--users N] [--seconds N]
                   [--warm-up N] [--associations N] [--imports N] [--slices N]
                   [--max-connections N] [--runs N]
                   [--env NAME=VALUE ...] [--wrap COMMAND]

Profiles (each argument given overrides its default):
  burst   20 users for 180 s; 8 storescu associations and 8 imports of one
          series each, all started together after the warm-up.
  stream  20 users; 4 storescu peers pushing new 100-slice series back to back
          and 4 importers storing new series back to back for 60 s after a
          20 s warm-up, into a listener taking 16 associations at once; the
          whole load runs twice on the same server.

Each run prints acknowledged / stored / lost objects, the 5xx replies and the
stores given up, and RSS; the exit code is 1 when an acknowledged object is
missing or stored twice, a reply was 5xx, a store was given up, or RSS after
logout is more than 15 % above its value after warm-up.

PostgreSQL and MariaDB come from VISTREL_TEST_PSQL / VISTREL_TEST_MYSQL
(host:port:user:password); a database of its own is made and dropped.
"""
import argparse, asyncio, io, json, os, re, shutil, socket, subprocess, sys, tempfile, threading, time
import urllib.error, urllib.request, uuid, zipfile

import pydicom
from pydicom.uid import generate_uid


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Database:
    def __init__(self, dialect):
        self.dialect = dialect
        self.name = "load_" + uuid.uuid4().hex[:12]
        if dialect == "sqlite":
            return
        variable = "VISTREL_TEST_PSQL" if dialect == "postgresql" else "VISTREL_TEST_MYSQL"
        self.host, self.port, self.user, self.password = os.environ[variable].split(":", 3)
        self.sql("create database %s" % self.name, database=None)

    def sql(self, statement, database=""):
        database = self.name if database == "" else database
        if self.dialect == "postgresql":
            command = ["psql", "-h", self.host, "-p", self.port, "-U", self.user, "-At", "-c", statement]
            if database:
                command += ["-d", database]
            environment = dict(os.environ, PGPASSWORD=self.password)
        elif self.dialect == "mariadb":
            command = ["mysql", "-h", self.host, "-P", self.port, "-u", self.user, "-N", "-B", "-e", statement]
            if database:
                command.append(database)
            environment = dict(os.environ, MYSQL_PWD=self.password)
        else:
            command = ["sqlite3", self.file, statement]
            environment = os.environ
        return subprocess.run(command, env=environment, capture_output=True, text=True, check=True).stdout

    def configuration(self, folder):
        if self.dialect == "sqlite":
            self.file = os.path.join(folder, "data", "vistrel.sqlite")
            return {"driver": "QSQLITE", "name": self.file}
        return {"driver": "QPSQL" if self.dialect == "postgresql" else "QMYSQL", "name": self.name,
                "host": self.host, "port": int(self.port), "user": self.user, "password": self.password}

    def drop(self):
        if self.dialect != "sqlite":
            self.sql("drop database %s" % self.name, database=None)


class Server:
    def __init__(self, binary, folder, database, environment, wrap, max_connections):
        self.port = free_port()
        self.dicom_port = free_port()
        listener = {"port": self.dicom_port}
        if max_connections:
            listener["max_connections"] = max_connections
        configuration = {"port": self.port, "documents": folder + "/documents", "storage": folder + "/data/storage",
                         "database": database.configuration(folder), "dicom_listener": listener}
        os.makedirs(folder + "/data", exist_ok=True)
        with open(os.path.join(folder, "drovaneconfig.json"), "w") as file:
            json.dump(configuration, file)
        self.log = open(os.path.join(folder, "server.log"), "w+")
        self.process = subprocess.Popen(wrap + [binary, "--no-cache"], cwd=folder, stdout=self.log, stderr=subprocess.STDOUT,
                                        env=dict(os.environ, **environment))
        deadline = time.time() + 60
        while time.time() < deadline:
            self.log.flush()
            with open(self.log.name) as text:
                if "listening port: %d" % self.port in text.read():
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.2)
        raise SystemExit("server did not start:\n" + open(self.log.name).read()[-3000:])

    def text(self):
        with open(self.log.name) as text:
            return text.read()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()


statuses = {}
statuses_lock = threading.Lock()


def count_status(code):
    with statuses_lock:
        statuses[code] = statuses.get(code, 0) + 1


def call(base, method, path, body=None, timeout=60):
    request = urllib.request.Request(base + path, data=body, method=method)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            count_status(reply.status)
            return reply.status, reply.read()
    except urllib.error.HTTPError as refused:
        count_status(refused.code)
        return refused.code, refused.read()


def login(base, name):
    status, body = call(base, "POST", "/session", json.dumps({"login": name, "password": "pw-" + name}).encode())
    assert status == 201, (status, body)
    session = json.loads(body)
    return session, "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])


def series_files(folder, count):
    """count slices of one new CT series in a new study, under folder: the
    files' paths with their SOP Instance UIDs."""
    sample = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
    study, series = generate_uid(), generate_uid()
    os.makedirs(folder, exist_ok=True)
    files = {}
    for number in range(1, count + 1):
        sample.StudyInstanceUID, sample.SeriesInstanceUID = study, series
        sample.SOPInstanceUID = sample.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        sample.InstanceNumber = number
        path = os.path.join(folder, "%04d.dcm" % number)
        sample.save_as(path)
        files[path] = sample.SOPInstanceUID
    return files


def road(base, port, name, stop, failures, loops):
    import websockets
    sample = pydicom.data.get_testdata_file("CT_small.dcm")
    dataset = pydicom.dcmread(sample)
    with open(sample, "rb") as file:
        sample_bytes = file.read()
    while not stop.is_set():
        try:
            session, credentials = login(base, name)
            page = json.dumps({"pageContext": session["pageContext"]}).encode()

            def post(path, body=b""):
                return call(base, "POST", path + ("&" if "?" in path else "?") + credentials, body)

            status, body = post("/eventqueue?pageContext=%d" % session["pageContext"])
            assert status == 201, (status, body)
            queue = json.loads(body)["id"]

            async def data_road():
                status, token = post("/eventqueue/%d/token" % queue)
                assert status == 201, (status, token)
                url = "ws://127.0.0.1:%d/EventQueue/%d?token=%s" % (port, queue, token.decode())
                async with websockets.connect(url, open_timeout=30, max_size=None) as ws:
                    async def wait_for(predicate):
                        while True:
                            if predicate(await asyncio.wait_for(ws.recv(), 60)):
                                return
                    status, body = post("/storage/receiver?eventQueue=%d" % queue, page)
                    assert status == 201, (status, body)
                    receiver = json.loads(body)["id"]
                    status, body = post("/storage/receiver/%d?type=dcm" % receiver, sample_bytes)
                    assert status < 300, (status, body)
                    await wait_for(lambda text: '"receiver"' in text)
                    status, body = post("/storage/receiver/%d/store" % receiver)
                    assert status == 200, (status, body)
                    status, body = post("/render/data", page)
                    assert status == 201, (status, body)
                    data = json.loads(body)["id"]
                    status, body = post("/storage/sender", json.dumps({
                        "pageContext": session["pageContext"], "studyUid": dataset.StudyInstanceUID,
                        "seriesUid": dataset.SeriesInstanceUID, "dataContextId": data,
                        "eventQueue": queue}).encode())
                    assert status == 201, (status, body)
                    await wait_for(lambda text: '"sender"' in text and '"finished"' in text)
                return data

            data = asyncio.run(data_road())
            status, body = post("/render/image/render", json.dumps({
                "id": data, "size": {"w": 256, "h": 256},
                "image": {"uid": dataset.SOPInstanceUID, "frame": 0}}).encode())
            assert status == 201, (status, body)
            render = json.loads(body)["id"]
            for frame in range(50):
                status, jpeg = post("/render/image/render/%d/render" % render, json.dumps({
                    "jpeg_quality": 90, "window": {"center": 40 + frame, "width": 400 + 10 * frame}}).encode())
                assert status == 200, (status, jpeg[:200])
                # The page closes its contexts and opens them again.
            status, body = post("/eventqueue?pageContext=%d" % session["pageContext"])
            status, body = post("/session/close")
            assert status == 200, (status, body)
            with statuses_lock:
                loops[0] += 1
        except Exception as error:  # counted, the user walks on
            with statuses_lock:
                failures.append(repr(error)[:300])
            time.sleep(0.5)


def storescu(port, folder, files):
    """One association sending the files of folder; the SOP Instance UIDs
    answered Success, and what went wrong otherwise."""
    command = ["storescu", "-to", "60", "-ta", "60", "-td", "120", "-aet", "PEER", "-aec", "U1AE", "-v",
               "127.0.0.1", str(port), "+sd", folder]
    done = subprocess.run(command, capture_output=True, text=True, timeout=1800, env=dict(os.environ, TCP_NODELAY="1"))
    acknowledged, sending = [], None
    for line in (done.stdout + done.stderr).splitlines():
        if "Sending file: " in line:
            sending = line.split("Sending file: ", 1)[1].strip()
        elif "Received Store Response (Success)" in line and sending in files:
            acknowledged.append(files[sending])
            sending = None
    problem = "" if done.returncode == 0 else "exit %d: %s" % (done.returncode, (done.stdout + done.stderr)[-400:])
    return acknowledged, problem


def import_series(base, name, paths):
    """One import of paths as a zip by a user of its own: its status and body."""
    session, credentials = login(base, name)
    try:
        page = json.dumps({"pageContext": session["pageContext"]}).encode()
        status, body = call(base, "POST", "/storage/receiver?" + credentials, page)
        if status != 201:
            return status, body[:300]
        receiver = json.loads(body)["id"]
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as zipped:
            for path in paths:
                zipped.write(path, os.path.basename(path))
        status, body = call(base, "POST", "/storage/receiver/%d?type=zip&%s" % (receiver, credentials),
                            archive.getvalue(), timeout=600)
        deadline = time.time() + 600
        while True:
            status, body = call(base, "POST", "/storage/receiver/%d/store?%s" % (receiver, credentials), timeout=600)
            if status != 400 or time.time() > deadline:
                return status, body[:300]
            time.sleep(0.5)  # still reading the archive
    finally:
        call(base, "POST", "/session/close?" + credentials)


class Writers:
    """The storescu peers and importers of one run. Back to back, each makes a
    new series and sends it until the time is up; otherwise each sends one."""

    def __init__(self, folder, arguments, dicom_port, base):
        self.folder, self.arguments, self.dicom_port, self.base = folder, arguments, dicom_port, base
        self.lock = threading.Lock()
        self.acknowledged = []  # SOP Instance UIDs answered Success or stored by an import
        self.pushed = self.imported = self.imports = 0
        self.problems = []
        self.until = None

    def more(self, sent):
        return sent == 0 or (self.arguments.back_to_back and time.time() < self.until)

    def repeat(self, name, slices, send):
        """Sends new series of slices, each from a folder of its own, while
        more are wanted."""
        sent = 0
        while self.more(sent):
            folder = os.path.join(self.folder, "%s-%d" % (name, sent))
            send(folder, series_files(folder, slices))
            shutil.rmtree(folder, ignore_errors=True)
            sent += 1

    def peer(self, index):
        def push(folder, files):
            try:
                acknowledged, problem = storescu(self.dicom_port, folder, files)
            except Exception as error:  # counted as a problem, the peer goes on
                acknowledged, problem = [], repr(error)[:300]
            with self.lock:
                self.acknowledged += acknowledged
                self.pushed += len(acknowledged)
                if problem:
                    self.problems.append("storescu " + problem)

        self.repeat("push%d" % index, self.arguments.slices, push)

    def importer(self, index):
        def store(folder, files):
            try:
                status, body = import_series(self.base, "import%d" % index, list(files))
            except Exception as error:
                status, body = 0, repr(error)[:300].encode()
            with self.lock:
                self.imports += 1
                if status == 200:
                    self.acknowledged += files.values()
                    self.imported += len(files)
                else:
                    self.problems.append("import %d %s" % (status, body[:200]))

        self.repeat("import%d" % index, max(1, self.arguments.slices // 2), store)

    def start(self, seconds):
        self.until = time.time() + seconds
        self.threads = [threading.Thread(target=self.peer, args=(i,)) for i in range(self.arguments.associations)]
        self.threads += [threading.Thread(target=self.importer, args=(i,)) for i in range(self.arguments.imports)]
        for thread in self.threads:
            thread.start()


def stored_copies(database, folder):
    """Rows and files per SOP Instance UID."""
    rows, files = {}, {}
    for uid in database.sql("select INSTANCE_UID from DICOM_OBJECT").split():
        rows[uid] = rows.get(uid, 0) + 1
    storage = os.path.join(folder, "data", "storage")
    for root, folders, names in os.walk(storage):
        if root == storage and "tmp" in folders:
            folders.remove("tmp")  # received, not stored yet
        for name in names:
            if not name.startswith("."):
                files[name] = files.get(name, 0) + 1
    return rows, files


def check_stored(database, folder, acknowledged):
    """Stored (one row, one file), lost (no row or no file) and doubled among
    acknowledged; waits while stores still land."""
    last, steady_since, deadline = None, time.time(), time.time() + 180
    while True:
        rows, files = stored_copies(database, folder)
        stored = sum(1 for uid in acknowledged if rows.get(uid) == 1 and files.get(uid) == 1)
        lost = [uid for uid in acknowledged if not rows.get(uid) or not files.get(uid)]
        doubled = [uid for uid in acknowledged if rows.get(uid, 0) > 1 or files.get(uid, 0) > 1]
        if stored != last:
            last, steady_since = stored, time.time()
        if stored == len(acknowledged) or time.time() - steady_since > 15 or time.time() > deadline:
            return stored, lost, doubled
        time.sleep(1)


def run_load(number, arguments, server, database, folder, base):
    """One run: users walk, then writers join them; the run's figures and
    whether its checks held."""
    with statuses_lock:
        statuses.clear()
    log_start = len(server.text())
    stop = threading.Event()
    failures, loops = [], [0]
    users = [threading.Thread(target=road, args=(base, server.port, "road%d" % i, stop, failures, loops))
             for i in range(arguments.users)]
    for user in users:
        user.start()
    time.sleep(arguments.warm_up)
    warm = rss_kb(server.process.pid)

    writers = Writers(folder, arguments, server.dicom_port, base)
    started = time.time()
    writers.start(arguments.seconds)
    samples = []
    while time.time() - started < arguments.seconds:
        time.sleep(1)
        samples.append(rss_kb(server.process.pid))
    stop.set()
    for thread in users + writers.threads:
        while thread.is_alive():
            thread.join(1)
            samples.append(rss_kb(server.process.pid))
    end = rss_kb(server.process.pid)
    peak = max(samples + [end])
    time.sleep(10)  # sessions, contexts and threads wind down
    after = rss_kb(server.process.pid)

    print("run %d, %s: %d users, %d s warm-up, %d s load: %d road loops, %d road failures" %
          (number, arguments.dialect, arguments.users, arguments.warm_up, arguments.seconds, loops[0], len(failures)))
    for failure in sorted(set(failures))[:5]:
        print("  road failure:", failure)
    with statuses_lock:
        replies = dict(sorted(statuses.items()))
    server_errors = sum(count for code, count in replies.items() if code >= 500)
    print("  HTTP statuses:", replies)
    print("  writers: %d objects answered Success to %d storescu peers, %d imports (%d objects stored by them)" %
          (writers.pushed, arguments.associations, writers.imports, writers.imported))
    for problem in sorted(set(writers.problems))[:5]:
        print("  writer:", problem)

    acknowledged = writers.acknowledged
    stored, lost, doubled = check_stored(database, folder, acknowledged)
    print("  acknowledged %d, stored %d, lost %d, stored twice %d" % (len(acknowledged), stored, len(lost), len(doubled)))
    for uid in (lost + doubled)[:3]:
        print("    e.g.", uid)

    log = server.text()[log_start:]
    errors = [line for line in log.splitlines() if line.split(" ", 3)[2:3] in (["ERROR:"], ["FAILURE:"])]
    given_up = log.count("transaction given up after")
    print("  log: %d retries, %d given up, %d error lines, %d warnings freeing statements" % (
        log.count("transaction met a concurrent one"), given_up, len(errors), log.count("Unable to free statement")))
    for kind in sorted(set(re.sub(r"[0-9]+", "N", line.split(": ", 1)[-1])[:160] for line in errors))[:8]:
        print("    error:", kind)
    growth = 100.0 * (after - warm) / warm
    print("  RSS: %.1f MB after warm-up, %.1f MB at the end of the load (peak %.1f MB), %.1f MB after logout (%+.0f %%)" %
          (warm / 1024, end / 1024, peak / 1024, after / 1024, growth))
    held = not lost and not doubled and server_errors == 0 and given_up == 0 and growth <= 15
    print("  %s" % ("held" if held else "FAILED"))
    return held


def run_dialect(arguments):
    folder = tempfile.mkdtemp(prefix="vistrel-load-")
    database = Database(arguments.dialect)
    server = None
    try:
        server = Server(os.path.abspath(arguments.server), folder, database,
                        dict(item.split("=", 1) for item in arguments.env), arguments.wrap.split(),
                        arguments.max_connections)
        base = "http://127.0.0.1:%d" % server.port
        # The listener takes the server "PEER" calling the user's title.
        status, body = call(base, "POST", "/control/session", json.dumps({"login": "admin", "password": "prixl"}).encode())
        admin = json.loads(body)
        admin = "sessionId=%d&sessionKey=%s" % (admin["id"], admin["key"])
        assert call(base, "PUT", "/control/users/1/scu?" + admin, b"U1AE")[0] == 200
        # A personal server of the user's: what it sends is stored.
        database.sql("insert into USER_PACS_SERVER (USER_ID, NAME, RETRIEVE_MODE, SCU_AE_TITLE, SCP_AE_TITLE, "
                     "SCP_ADDRESS, SCP_PORT, CHARACTER_SET) values (1, 'peer', 'C-MOVE', 'U1AE', 'PEER', "
                     "'127.0.0.1', 104, '')")
        # Each user and importer an account of its own: a login voids the
        # account's earlier session.
        names = ["road%d" % i for i in range(arguments.users)] + ["import%d" % i for i in range(arguments.imports)]
        for name in names:
            status, body = call(base, "POST", "/control/users?" + admin,
                                json.dumps({"login": name, "password": "pw-" + name}).encode())
            assert status == 201, (status, body)
        held = True
        for number in range(1, arguments.runs + 1):
            held = run_load(number, arguments, server, database, folder, base) and held
        return held
    finally:
        if server:
            server.stop()
        database.drop()
        if not os.environ.get("KEEP_LOAD_FOLDER"):
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print("folder kept:", folder)


profiles = {
    "burst": dict(users=20, seconds=150, warm_up=30, associations=8, imports=8, slices=100, back_to_back=False,
                  max_connections=0, runs=1),
    "stream": dict(users=20, seconds=60, warm_up=20, associations=4, imports=4, slices=100, back_to_back=True,
                   max_connections=16, runs=2),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--dialect", default="sqlite", choices=["sqlite", "postgresql", "mariadb", "all"])
    parser.add_argument("--profile", default="burst", choices=sorted(profiles))
    parser.add_argument("--users", type=int)
    parser.add_argument("--seconds", type=int, help="how long the writers run after the warm-up")
    parser.add_argument("--warm-up", type=int)
    parser.add_argument("--associations", type=int, help="storescu peers")
    parser.add_argument("--imports", type=int, help="importers")
    parser.add_argument("--slices", type=int, help="slices of a pushed series; an imported one has half")
    parser.add_argument("--back-to-back", action=argparse.BooleanOptionalAction, default=None)
    parser.add_argument("--max-connections", type=int, help="of the DICOM listener; 0 leaves its default")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--env", action="append", default=[])
    # A command the server runs under, such as "heaptrack -o FILE"; its RSS is then the wrapper's.
    parser.add_argument("--wrap", default="")
    arguments = parser.parse_args()
    for name, value in profiles[arguments.profile].items():
        if getattr(arguments, name) is None:
            setattr(arguments, name, value)

    held = True
    dialects = ["sqlite", "postgresql", "mariadb"] if arguments.dialect == "all" else [arguments.dialect]
    for dialect in dialects:
        arguments.dialect = dialect
        held = run_dialect(arguments) and held
    sys.exit(0 if held else 1)


if __name__ == "__main__":
    main()
