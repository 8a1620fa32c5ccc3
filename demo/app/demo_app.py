#!/usr/bin/env python3
"""A tiny integrated application to try single sign-on with.

Its page offers sign-in by OAuth and by CAS through the gateway; /callback shows what came back,
then its back end exchanges the code for a token (and the user it belongs to) or verifies the
ticket (and reads the user it names), calling the gateway's /openapi routes with its key and secret.
"""
import argparse
import html
import json
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STYLE = """
body { font-family: system-ui, sans-serif; max-width: 48rem; margin: 2rem auto; padding: 0 1rem; color: #1d2430; }
a.button { display: inline-block; margin: 0.3rem 0.6rem 0.3rem 0; padding: 0.6rem 1rem; border-radius: 0.4rem;
           background: #1f5fbf; color: #fff; text-decoration: none; font-weight: 600; }
a.button:focus-visible { outline: 3px solid #f0a500; outline-offset: 2px; }
pre { background: #f3f5f9; padding: 0.8rem; overflow-x: auto; }
.error { color: #b3261e; }
"""


def page(title, body):
    return (f'<!doctype html><html lang="en"><head><meta charset="utf-8"><title>{html.escape(title)}</title>'
            f'<style>{STYLE}</style></head><body><h1>{html.escape(title)}</h1>{body}'
            '<p><a href="/">Back to the demo application</a></p></body></html>')


def shown(item_id, label, value):
    """A labelled JSON value, escaped."""
    text = value if isinstance(value, str) else json.dumps(value, indent=2, ensure_ascii=False)
    return f'<h2>{html.escape(label)}</h2><pre id="{item_id}">{html.escape(text)}</pre>'


class Gateway:
    """The platform's open API as an application's back end calls it."""

    def __init__(self, base, app_key, app_secret):
        self.base, self.app_key, self.app_secret = base.rstrip("/"), app_key, app_secret

    def call(self, path, body):
        """The whole envelope of POST /openapi<path>."""
        request = urllib.request.Request(
            f"{self.base}/openapi{path}", data=json.dumps(body).encode(), method="POST",
            headers={"Content-Type": "application/json", "X-Wuvo-App-Key": self.app_key,
                     "X-Wuvo-App-Secret": self.app_secret})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                raw = answer.read()
        except urllib.error.HTTPError as refused:  # an envelope may come with any status
            raw = refused.read()
        try:
            return json.loads(raw)
        except ValueError:
            return {"code": None, "message": raw.decode(errors="replace"), "data": None}


def oauth_result(gateway, code):
    token = gateway.call("/v2/user/sso/oauth/get-token", {"code": code, "grant_type": "authorization_code"})
    parts = [shown("token", "Token (POST /openapi/v2/user/sso/oauth/get-token)", token)]
    if token.get("code") == 200:
        access = token["data"]["access_token"]
        user = gateway.call("/v2/user/token/get-user-by-token", {"access_token": access, "token_type": 1})
        parts.append(shown("user", "User (POST /openapi/v2/user/token/get-user-by-token)", user))
    return parts


def cas_result(gateway, ticket):
    verified = gateway.call("/v2/user/sso/cas/verify-ticket", {"service_ticket": ticket})
    parts = [shown("verified", "Ticket (POST /openapi/v2/user/sso/cas/verify-ticket)", verified)]
    if verified.get("code") == 200 and verified["data"].get("user_id"):
        user = gateway.call("/v2/user/user/get-user-by-id", {"id": verified["data"]["user_id"]})
        parts.append(shown("user", "User (POST /openapi/v2/user/user/get-user-by-id)", user))
    return parts


def make_handler(gateway, own_url):
    callback = f"{own_url}/callback"

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/":
                self.answer(200, self.home())
            elif url.path == "/callback":
                self.answer(200, self.callback(urllib.parse.parse_qs(url.query)))
            else:
                self.answer(404, page("Not found", ""))

        def home(self):
            oauth = f"{gateway.base}/v2/user/sso/oauth/authorize?" + urllib.parse.urlencode(
                {"response_type": "code", "app_key": gateway.app_key, "redirect_uri": callback})
            cas = f"{gateway.base}/v2/user/sso/cas/authorize?" + urllib.parse.urlencode(
                {"app_key": gateway.app_key, "redirect_uri": callback})
            return page("Demo application",
                        f'<p>Application key {html.escape(gateway.app_key)}.</p>'
                        f'<a class="button" id="oauth" href="{html.escape(oauth)}">Sign in with OAuth</a>'
                        f'<a class="button" id="cas" href="{html.escape(cas)}">Sign in with CAS</a>')

        def callback(self, query):
            received = {k: v[0] for k, v in query.items()}
            parts = [shown("received", "Received", received)]
            if "error_code" in received or "error" in received:
                parts.insert(0, '<p class="error" id="outcome" role="alert">The sign-in failed.</p>')
            elif "code" in received:
                parts += oauth_result(gateway, received["code"])
            elif "ticket" in received:
                parts += cas_result(gateway, received["ticket"])
            return page("Sign-in result", "".join(parts))

        def answer(self, status, text):
            body = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8090)
    parser.add_argument("--gateway", default="http://127.0.0.1:8080", help="the gateway's address, as a browser reaches it")
    parser.add_argument("--app-key", default="1000001")
    parser.add_argument("--app-secret", default="demo-app-secret")
    args = parser.parse_args()
    own_url = f"http://{args.host}:{args.port}"
    server = ThreadingHTTPServer((args.host, args.port), make_handler(Gateway(args.gateway, args.app_key, args.app_secret), own_url))
    print(f"demo application on {own_url}, gateway {args.gateway}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
