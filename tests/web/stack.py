"""The local stack behind the shipped gateway, for the gateway and browser tests.

Starts redis-server, devbackend (with the sample seed), user-api and nginx rendered from
deploy/nginx/user-bff.conf, and on request the demo application, each on a free loopback port under
its own temporary directory, and stops them all again. The built programs and the checkout come from the environment ctest sets:
UBFF_USER_API, UBFF_DEVBACKEND, UBFF_SOURCE.
"""
import base64
import grp
import http.client
import json
import os
import pwd
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOURCE = os.environ.get("UBFF_SOURCE", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
USER_API = os.environ.get("UBFF_USER_API", os.path.join(SOURCE, "build", "user-api"))
DEVBACKEND = os.environ.get("UBFF_DEVBACKEND", os.path.join(SOURCE, "build", "bin", "devbackend"))
DEMO_APP = "http://127.0.0.1:8090"  # where the sample seed expects the demo application


def reserve_port():
    """A socket bound to a loopback port for a server the test starts later: while it is held, no
    other test's pick takes that port. Picked at random below the kernel's ephemeral range (32768 and
    up by default), where the outgoing connections of every test running at once take their local
    ports and could take it before its server binds it. Close it just before the server starts."""
    for _ in range(1000):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", random.randint(20000, 32767)))
        except OSError:
            s.close()
            continue
        return s
    raise RuntimeError("no free loopback port")


def free_port():
    """A loopback port, free a moment ago, for a server that starts now (see reserve_port)."""
    with reserve_port() as s:
        return s.getsockname()[1]


def eventually(done, within=20.0, what="a condition"):
    """Polls `done` until it holds or the deadline passes: the one way these tests wait."""
    deadline = time.monotonic() + within
    while True:
        if done():
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {within} s waiting for {what}")
        time.sleep(0.02)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class Recorder:
    """Sits between the gateway and user-api and notes each request that got through, so that a
    test can tell what user-api was sent (or that it was sent nothing)."""

    HOP = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade", "proxy-connection"}

    def __init__(self, upstream_port):
        self.requests = []
        self.lock = threading.Lock()
        recorder = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def forward(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with recorder.lock:
                    recorder.requests.append((self.command, self.path, list(self.headers.items())))
                conn = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=30)
                headers = [(k, v) for k, v in self.headers.items() if k.lower() not in Recorder.HOP]
                conn.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
                for k, v in headers:
                    conn.putheader(k, v)
                conn.endheaders(body or None)
                answer = conn.getresponse()
                data = answer.read()
                self.send_response_only(answer.status, answer.reason)
                for k, v in answer.getheaders():
                    if k.lower() not in Recorder.HOP and k.lower() != "content-length":
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                conn.close()

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = forward

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def paths(self):
        with self.lock:
            return [urllib.parse.urlsplit(path).path for _, path, _ in self.requests]

    def last(self, path):
        """The headers of the last request user-api got for `path`, as (name, value) pairs."""
        with self.lock:
            for _, p, headers in reversed(self.requests):
                if urllib.parse.urlsplit(p).path == path:
                    return headers
        return None

    def clear(self):
        with self.lock:
            self.requests.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Stack:
    """The local stack; `record=True` puts a Recorder between the gateway and user-api, `demo_app=True`
    runs the demo application (its URL in `demo_app`) with the seeded application's callback moved to it."""

    def __init__(self, record=False, seed=None, config_extra="", demo_app=False):
        self.dir = tempfile.mkdtemp(prefix="ubff-web-")
        self.procs = []
        self.recorder = None
        try:
            self._start(record, seed or os.path.join(SOURCE, "etc", "devbackend-seed.yaml"), config_extra, demo_app)
        except BaseException:
            self.stop()
            raise

    def _spawn(self, name, args, port, cwd=None):
        with open(os.path.join(self.dir, name + ".log"), "wb") as log:
            proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, cwd=cwd or self.dir)
        self.procs.append((name, proc))

        def up():
            if proc.poll() is not None:
                raise AssertionError(f"{name} exited at start: " + self.log(name))
            return port_open(port)

        eventually(up, 30, f"{name} on port {port}")
        return proc

    def log(self, name):
        with open(os.path.join(self.dir, name + ".log"), errors="replace") as f:
            return f.read()

    def _start(self, record, seed, config_extra, demo_app):
        d = self.dir
        if demo_app:
            # The seed names the demo application's address, but it starts last: its port is held
            # until then.
            demo_hold = reserve_port()
            self.demo_port = demo_hold.getsockname()[1]
            self.demo_app = f"http://127.0.0.1:{self.demo_port}"
            with open(seed) as f:
                moved = f.read().replace(DEMO_APP, self.demo_app)
            seed = os.path.join(d, "seed.yaml")
            with open(seed, "w") as f:
                f.write(moved)
        self.redis_port = free_port()
        self._spawn("redis", ["redis-server", "--bind", "127.0.0.1", "--port", str(self.redis_port), "--save", "",
                              "--appendonly", "no", "--dir", d], self.redis_port)

        self.backend_port = free_port()
        os.makedirs(os.path.join(d, "data"))
        with open(os.path.join(d, "devbackend.yaml"), "w") as f:
            f.write(f"Listen: 127.0.0.1:{self.backend_port}\nRedis: \"127.0.0.1:{self.redis_port}\"\n"
                    f"DataDir: {d}/data\nSeed: {seed}\nPasswordHashRounds: 1\n")
        self._spawn("devbackend", [DEVBACKEND, "-f", os.path.join(d, "devbackend.yaml")], self.backend_port)

        key = os.path.join(d, "password-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                       check=True, capture_output=True)
        self.public_key = os.path.join(d, "password-key.pub.pem")
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", self.public_key], check=True, capture_output=True)

        self.gateway_port = free_port()
        self.gateway = f"http://127.0.0.1:{self.gateway_port}"
        self.api_port = free_port()
        with open(os.path.join(SOURCE, "etc", "user-api.yaml")) as f:
            sample = f.read()
        config = (sample.replace("Port: 8888", f"Port: {self.api_port}")
                  .replace("  Port: 6060", f"  Port: {free_port()}")  # the development server's
                  .replace("127.0.0.1:6379", f"127.0.0.1:{self.redis_port}")
                  .replace("127.0.0.1:9090", f"127.0.0.1:{self.backend_port}")
                  .replace("http://127.0.0.1:8080", self.gateway))
        with open(key, "rb") as f:
            config += f"\nPasswordPrivateKey: \"{base64.b64encode(f.read()).decode()}\"\n"
        config += f"ExcelTemplatePath: {SOURCE}/etc/excel-template.yaml\n" + config_extra
        with open(os.path.join(d, "user-api.yaml"), "w") as f:
            f.write(config)
        self._spawn("user-api", [USER_API, "-f", os.path.join(d, "user-api.yaml")], self.api_port)

        upstream = self.api_port
        if record:
            self.recorder = Recorder(self.api_port)
            upstream = self.recorder.port
        with open(os.path.join(SOURCE, "deploy", "nginx", "user-bff.conf")) as f:
            site = (f.read().replace("@GATEWAY_LISTEN@", f"127.0.0.1:{self.gateway_port}")
                    .replace("@USER_API@", f"127.0.0.1:{upstream}")
                    .replace("@PAGES@", os.path.join(SOURCE, "web")))
        with open(os.path.join(d, "site.conf"), "w") as f:
            f.write(site)
        os.makedirs(os.path.join(d, "nginx-tmp"))
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            # The worker runs as this user, who can read the checkout wherever it lies.
            f.write(f"user {pwd.getpwuid(os.getuid()).pw_name} {grp.getgrgid(os.getgid()).gr_name};\n"
                    f"worker_processes 1;\npid {d}/nginx.pid;\nerror_log {d}/nginx-error.log warn;\n"
                    "events { worker_connections 1024; }\nhttp {\n  include /etc/nginx/mime.types;\n"
                    f"  access_log off;\n  client_body_temp_path {d}/nginx-tmp/body;\n"
                    f"  proxy_temp_path {d}/nginx-tmp/proxy;\n  include {d}/site.conf;\n}}\n")
        self._spawn("nginx", ["nginx", "-p", d, "-e", f"{d}/nginx-error.log", "-c", f"{d}/nginx.conf",
                              "-g", "daemon off;"], self.gateway_port)
        if demo_app:
            demo_hold.close()
            self._spawn("demo-app", ["/usr/bin/python3", os.path.join(SOURCE, "demo", "app", "demo_app.py"),
                                     "--port", str(self.demo_port), "--gateway", self.gateway], self.demo_port)

    def encrypt(self, password):
        """A password in transport form, as the login page sends it."""
        out = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", self.public_key,
                              "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1"],
                             input=password.encode(), check=True, capture_output=True).stdout
        return base64.b64encode(out).decode()

    def request(self, method, path, headers=(), body=None):
        """One request to the gateway; headers are sent exactly as given (letter case, underscores).
        Answers (status, headers as a dict with lower-case names, body text)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.gateway_port, timeout=30)
        conn.putrequest(method, path, skip_accept_encoding=True)
        data = json.dumps(body).encode() if body is not None else None
        for k, v in headers:
            conn.putheader(k, v)
        if data is not None:
            conn.putheader("Content-Type", "application/json")
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        answer = conn.getresponse()
        text = answer.read().decode(errors="replace")
        result = (answer.status, {k.lower(): v for k, v in answer.getheaders()}, text)
        conn.close()
        return result

    def login(self, name, password):
        """Logs in through the gateway; the login answer's data (id and token)."""
        status, _, text = self.request("POST", "/v2/user/login", [("X-Wuvo-Req-From", "BS-UserPlatform")],
                                       {"username": name, "password": self.encrypt(password)})
        envelope = json.loads(text)
        if status != 200 or envelope["code"] != 200:
            raise AssertionError(f"login of {name} failed: {status} {text}")
        return envelope["data"]

    def stop(self):
        if self.recorder:
            self.recorder.close()
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs.clear()
        shutil.rmtree(self.dir, ignore_errors=True)
