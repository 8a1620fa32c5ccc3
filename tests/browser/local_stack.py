"""The whole platform on free loopback ports, for the browser tests: redis-server, devbackend with the
sample seed (plus the users the tests lock out or make change their password), user-api, nginx as
the gateway rendered from deploy/nginx/user-bff.conf, and the demo application."""
import base64
import os
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
DEMO_APP_PORT = 8090  # the seed's callback port, moved to wherever the stack's demo application listens

# Users of the tests' own, so that locking one out or changing a password disturbs no other case.
EXTRA_USERS = """\
  - name: lockout-user
    password: "Passw0rd!"
    display_name: Lockout User
  - name: force-change-user
    password: "Passw0rd!"
    display_name: Force Change User
    settings:
      force_change_pwd: "true"
  - name: 李雷
    password: "Passw0rd!"
    display_name: 李雷
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, what, timeout=20.0):
    """Polls condition until it holds or the deadline passes."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} within {timeout} s")
        time.sleep(0.02)


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class LocalStack:
    def __init__(self, user_api, devbackend, logs):
        """logs: the folder the programs' logs are kept in once the stack has stopped."""
        self.user_api, self.devbackend, self.logs = user_api, devbackend, Path(logs)
        self.dir = Path(tempfile.mkdtemp(prefix="ubff-browser-"))
        self.processes = []  # (name, Popen), in start order
        names = ("redis", "backend", "api", "gateway", "demo")
        self.ports = {name: free_port() for name in names}
        self.gateway = f"http://127.0.0.1:{self.ports['gateway']}"
        self.demo_app = f"http://127.0.0.1:{self.ports['demo']}"

    def start(self):
        p = self.ports
        self.run("redis", p["redis"], ["redis-server", "--bind", "127.0.0.1", "--port", str(p["redis"]), "--dir", str(self.dir),
                                       "--save", "", "--appendonly", "no"])
        self.write_backend_config()
        self.run("devbackend", p["backend"], [self.devbackend, "-f", str(self.dir / "devbackend.yaml")])
        self.write_api_config()
        self.run("user-api", p["api"], [self.user_api, "-f", str(self.dir / "user-api.yaml")])
        self.write_gateway_config()
        self.run("nginx", p["gateway"], ["nginx", "-p", str(self.dir / "nginx"), "-c", str(self.dir / "nginx" / "nginx.conf"),
                                         "-e", str(self.dir / "nginx-error.log"), "-g", "daemon off;"])
        self.run("demo-app", p["demo"], ["/usr/bin/python3", str(SOURCE_DIR / "demo/app/demo_app.py"), "--port", str(p["demo"]),
                                         "--gateway", self.gateway])

    def run(self, name, port, command):
        log = open(self.dir / f"{name}.log", "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=self.dir)
        log.close()
        self.processes.append((name, process))

        def up():
            if process.poll() is not None:
                raise RuntimeError(f"{name} exited at start:\n{self.log(name)}")
            return answers(port)

        wait_until(up, f"{name} answering on port {port}")

    def log(self, name):
        return (self.dir / f"{name}.log").read_text(errors="replace")

    def write_backend_config(self):
        seed = (SOURCE_DIR / "etc/devbackend-seed.yaml").read_text()
        seed = seed.replace(f"http://127.0.0.1:{DEMO_APP_PORT}", self.demo_app).replace("\nusers:\n", "\nusers:\n" + EXTRA_USERS, 1)
        (self.dir / "seed.yaml").write_text(seed)
        (self.dir / "devbackend.yaml").write_text(
            f"Listen: 127.0.0.1:{self.ports['backend']}\nRedis: \"127.0.0.1:{self.ports['redis']}\"\n"
            f"DataDir: {self.dir / 'data'}\nSeed: {self.dir / 'seed.yaml'}\nPasswordHashRounds: 1\n")

    def write_api_config(self):
        key = self.dir / "password-key.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(key)],
                       check=True, capture_output=True)
        backends = "".join(f"{conf}:\n  Endpoints: [127.0.0.1:{self.ports['backend']}]\n"
                           for conf in ("UserRpcConf", "OrganizationRpcConf", "AuditLogRpcConf", "ApplicationRpcConf"))
        (self.dir / "user-api.yaml").write_text(
            f"Name: user-api\nHost: 127.0.0.1\nPort: {self.ports['api']}\nMode: dev\n"
            f"RedisConf:\n  host: \"127.0.0.1:{self.ports['redis']}\"\n{backends}"
            f"PasswordPrivateKey: \"{base64.b64encode(key.read_bytes()).decode()}\"\n"
            f"DomainUrl: {self.gateway}\nManageDomainUrl: http://localhost:{self.ports['gateway']}\n"
            "LoginRedirectRoutes: [/v2/user/sso/oauth/authorize, /v2/user/sso/cas/authorize, /portal]\n")

    def write_gateway_config(self):
        nginx = self.dir / "nginx"
        (nginx / "tmp").mkdir(parents=True)
        site = (SOURCE_DIR / "deploy/nginx/user-bff.conf").read_text()
        for placeholder, value in (("@GATEWAY_LISTEN@", f"127.0.0.1:{self.ports['gateway']}"),
                                   ("@USER_API@", f"127.0.0.1:{self.ports['api']}"), ("@PAGES@", str(SOURCE_DIR / "web"))):
            site = site.replace(placeholder, value)
        (nginx / "user-bff.conf").write_text(site)
        (nginx / "nginx.conf").write_text(
            f"worker_processes 1;\npid {nginx / 'nginx.pid'};\nevents {{ worker_connections 256; }}\nhttp {{\n"
            f"  include /etc/nginx/mime.types;\n  access_log {self.dir / 'nginx-access.log'};\n"
            + "".join(f"  {kind}_temp_path {nginx / 'tmp' / kind};\n" for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
            + f"  include {nginx / 'user-bff.conf'};\n}}\n")

    def stop(self):
        for _, process in reversed(self.processes):
            process.terminate()
        for _, process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.logs.mkdir(parents=True, exist_ok=True)
        for log in self.dir.glob("*.log"):
            shutil.copy(log, self.logs)
        shutil.rmtree(self.dir, ignore_errors=True)
