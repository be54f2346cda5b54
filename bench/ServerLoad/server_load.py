#!/usr/bin/python3
"""A busy site against one real server: users walking the browser's road in a
loop, storescu associations pushing series into the DICOM listener and
imports stored at the same time. Prints the server's resident memory after
warm-up, at its peak and once every user has logged out, and checks that
every object answered Success is stored once with its row and file.

    server_load.py SERVER_BINARY [--dialect sqlite|postgresql|mariadb]
                   [--users 20] [--seconds 180] [--associations 8]
                   [--imports 8] [--slices 100] [--env NAME=VALUE ...] [--wrap COMMAND]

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
    def __init__(self, binary, folder, database, environment, wrap):
        self.port = free_port()
        self.dicom_port = free_port()
        configuration = {"port": self.port, "documents": folder + "/documents", "storage": folder + "/data/storage",
                         "database": database.configuration(folder), "dicom_listener": {"port": self.dicom_port}}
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


def series_files(folder, count, rows=64):
    """count slices of one new CT series in a new study, under folder."""
    sample = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
    study, series = generate_uid(), generate_uid()
    os.makedirs(folder, exist_ok=True)
    paths = []
    for number in range(1, count + 1):
        sample.StudyInstanceUID, sample.SeriesInstanceUID = study, series
        sample.SOPInstanceUID = sample.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        sample.InstanceNumber = number
        path = os.path.join(folder, "%04d.dcm" % number)
        sample.save_as(path)
        paths.append(path)
    return study, series, paths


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


def storescu(port, folder, results, index):
    results[index] = (-1, 0, "did not finish")
    command = ["storescu", "-to", "60", "-ta", "60", "-td", "120", "-aet", "PEER", "-aec", "U1AE", "-v",
               "127.0.0.1", str(port), "+sd", folder]
    done = subprocess.run(command, capture_output=True, text=True, timeout=1800)
    successes = len(re.findall(r"Received Store Response \(Success\)", done.stdout + done.stderr))
    results[index] = (done.returncode, successes, (done.stdout + done.stderr)[-500:])


def import_series(base, name, paths, results, index):
    results[index] = (0, b"did not finish")
    session, credentials = login(base, name)
    page = json.dumps({"pageContext": session["pageContext"]}).encode()
    status, body = call(base, "POST", "/storage/receiver?" + credentials, page)
    assert status == 201, (status, body)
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
            break
        time.sleep(0.5)  # still reading the archive
    results[index] = (status, body[:300])
    call(base, "POST", "/session/close?" + credentials)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--dialect", default="sqlite", choices=["sqlite", "postgresql", "mariadb"])
    parser.add_argument("--users", type=int, default=20)
    parser.add_argument("--seconds", type=int, default=180)
    parser.add_argument("--associations", type=int, default=8)
    parser.add_argument("--imports", type=int, default=8)
    parser.add_argument("--slices", type=int, default=100)
    parser.add_argument("--env", action="append", default=[])
    # A command the server runs under, such as "heaptrack -o FILE"; its RSS is then the wrapper's.
    parser.add_argument("--wrap", default="")
    arguments = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="vistrel-load-")
    database = Database(arguments.dialect)
    server = Server(os.path.abspath(arguments.server), folder, database,
                    dict(item.split("=", 1) for item in arguments.env), arguments.wrap.split())
    base = "http://127.0.0.1:%d" % server.port
    try:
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

        pushed = [series_files(os.path.join(folder, "push%d" % i), arguments.slices) for i in range(arguments.associations)]
        imported = [series_files(os.path.join(folder, "import%d" % i), arguments.slices // 2) for i in range(arguments.imports)]

        stop = threading.Event()
        failures, loops = [], [0]
        users = [threading.Thread(target=road, args=(base, server.port, "road%d" % i, stop, failures, loops))
                 for i in range(arguments.users)]
        for user in users:
            user.start()
        samples = []
        started = time.time()
        warm_up = min(30, arguments.seconds / 3)
        while time.time() - started < warm_up:
            time.sleep(1)
            samples.append(rss_kb(server.process.pid))
        warm = rss_kb(server.process.pid)

        push_results = [None] * arguments.associations
        import_results = [None] * arguments.imports
        writers = [threading.Thread(target=storescu, args=(server.dicom_port, os.path.dirname(p[2][0]), push_results, i))
                   for i, p in enumerate(pushed)]
        writers += [threading.Thread(target=import_series, args=(base, "import%d" % i, p[2], import_results, i))
                    for i, p in enumerate(imported)]
        for writer in writers:
            writer.start()
        while time.time() - started < arguments.seconds:
            time.sleep(1)
            samples.append(rss_kb(server.process.pid))
        stop.set()
        for thread in users + writers:
            while thread.is_alive():
                thread.join(1)
                samples.append(rss_kb(server.process.pid))
        time.sleep(10)  # sessions, contexts and threads wind down
        after = rss_kb(server.process.pid)
        peak = max(samples + [after])

        print("dialect %s, %d users for %d s: %d road loops, %d road failures" %
              (arguments.dialect, arguments.users, arguments.seconds, loops[0], len(failures)))
        for failure in sorted(set(failures))[:5]:
            print("  road failure:", failure)
        print("HTTP statuses:", dict(sorted(statuses.items())))
        answered = sum(r[1] for r in push_results)
        print("storescu: %d associations, exit codes %s, %d objects answered Success" %
              (len(push_results), [r[0] for r in push_results], answered))
        for result in push_results:
            if result[0] != 0:
                print("  storescu:", result[2])
        print("imports:", [r[0] for r in import_results])
        for result in import_results:
            if result[0] != 200:
                print("  import:", result[1])

        rows = 0
        files = 0
        for study, series, paths in pushed + imported:
            rows += int(database.sql("select count(*) from DICOM_OBJECT o join DICOM_SERIES s on o.SERIES_ID = s.ID "
                                     "where s.SERIES_UID = '%s'" % series).strip() or 0)
        for root, _, names in os.walk(os.path.join(folder, "data", "storage")):
            files += sum(1 for name in names if not name.startswith("."))
        expected = answered + sum(len(p[2]) for p, r in zip(imported, import_results) if r[0] == 200)
        print("stored: %d object rows for the pushed and imported series (expected %d), %d files in storage" %
              (rows, expected, files))
        log = server.text()
        errors = [line for line in log.splitlines() if line.split(" ", 3)[2:3] in (["ERROR:"], ["FAILURE:"])]
        print("log: %d retries, %d given up, %d error lines" % (
            log.count("transaction met a concurrent one"), log.count("transaction given up after"), len(errors)))
        for kind in sorted(set(re.sub(r"[0-9]+", "N", line.split(": ", 1)[-1])[:160] for line in errors))[:8]:
            print("  error:", kind)
        print("RSS: %.1f MB after warm-up, %.1f MB peak, %.1f MB after all logged out (%+.0f %%)" %
              (warm / 1024, peak / 1024, after / 1024, 100.0 * (after - warm) / warm))
    finally:
        server.stop()
        database.drop()
        if not os.environ.get("KEEP_LOAD_FOLDER"):
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print("folder kept:", folder)


if __name__ == "__main__":
    main()
