"""The shipped gateway configuration (deploy/nginx) in front of the real service: what reaches
user-api, and what never does."""
import json
import sys
import unittest
import urllib.parse

from stack import Stack

USER = [("X-Wuvo-Req-From", "BS-UserPlatform")]
APP = [("X-Wuvo-App-Key", "1000001"), ("X-Wuvo-App-Secret", "demo-app-secret")]
CALLBACK = "http://127.0.0.1:8090/callback"


def names(headers, name):
    """Every value user-api got under `name`, however the name was spelled."""
    return [v for k, v in headers if k.lower() == name.lower()]


class Gateway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = Stack(record=True)
        cls.alice = cls.stack.login("alice", "Passw0rd!")
        cls.token = cls.alice["token"]["access_token"]

    @classmethod
    def tearDownClass(cls):
        cls.stack.stop()

    def setUp(self):
        self.stack.recorder.clear()

    def test_without_a_login_nothing_but_the_check_reaches_user_api(self):
        spoofed = [("X-Wuvo-User-Id", self.alice["id"]), ("X-Wuvo-User-Type", "Admin")]
        for path in ["/v2/user/user/delete-user", "/v2/user/group/get-groups-by-condition", "/v2/settings/get-security-settings"]:
            status, _, _ = self.stack.request("POST", path, USER + spoofed, {"id": self.alice["id"]})
            self.assertEqual(status, 401, path)
        self.assertEqual(set(self.stack.recorder.paths()), {"/v2/user/authentication"})

    def test_a_browser_heading_for_a_sign_on_or_the_portal_is_sent_to_the_login_page(self):
        for target in ["/v2/user/sso/oauth/authorize?response_type=code&app_key=1000001&redirect_uri=" +
                       urllib.parse.quote(CALLBACK, safe=""), "/portal/"]:
            status, headers, _ = self.stack.request("GET", target, [("Cookie", "token=expired")])
            self.assertEqual(status, 302, target)
            expected = self.stack.gateway + "/?redirect_url=" + urllib.parse.quote_plus(self.stack.gateway + target)
            self.assertEqual(headers["location"], expected)
        self.assertEqual(set(self.stack.recorder.paths()), {"/v2/user/authentication"})

    def test_identity_comes_from_the_session_never_from_the_client(self):
        forged = [("X-Wuvo-User-Id", "1"), ("x-wuvo-user-id", "2"), ("X_Wuvo_User_Id", "3"), ("X-WUVO-USER-TYPE", "Admin"),
                  ("X-Wuvo-App-Key", "1000001"), ("x_wuvo_app_key", "1000001"), ("X-Wuvo-App-Secret", "demo-app-secret"),
                  ("X-Forwarded-For", "203.0.113.9"), ("X-Forwarded-Prefix", "/openapi")]
        path = "/v2/user/user/get-user-by-id"
        for credential in [("Authorization", self.token), ("Cookie", "token=" + self.token)]:
            self.stack.recorder.clear()
            status, _, text = self.stack.request("POST", path, USER + forged + [credential], {"id": self.alice["id"]})
            self.assertEqual((status, json.loads(text)["code"]), (200, 200), text)
            got = self.stack.recorder.last(path)
            self.assertEqual(names(got, "X-Wuvo-User-Id"), [self.alice["id"]])
            self.assertEqual(names(got, "X-Wuvo-User-Type"), ["User"])
            self.assertEqual(names(got, "X-Forwarded-For"), ["127.0.0.1"])
            self.assertEqual(names(got, "Authorization"), [self.token])  # the cookie's token is forwarded too
            for absent in ["X-Wuvo-App-Key", "X-Wuvo-App-Secret", "X-Forwarded-Prefix"]:
                self.assertEqual(names(got, absent), [], absent)
            self.assertFalse([k for k, _ in got if "_" in k], got)
            # The check itself was not told who the caller is either.
            self.assertEqual(names(self.stack.recorder.last("/v2/user/authentication"), "X-Wuvo-User-Id"), [])

    def test_a_claim_to_be_an_application_outside_openapi_is_refused(self):
        for claim in ["App", "app", "APP", "aPp"]:
            for path in ["/v2/user/user/get-user-by-id", "/v2/user/login", "/v2/user/token/verify-token"]:
                status, _, _ = self.stack.request("POST", path, [("X-Wuvo-Req-From", claim), ("Authorization", self.token)] + APP,
                                                  {"id": self.alice["id"], "token": self.token})
                self.assertEqual(status, 403, (claim, path))
        self.assertEqual(self.stack.recorder.paths(), [])

    def test_the_gateways_own_checks_are_not_routes_from_outside(self):
        for path in ["/v2/user/authentication", "/v2/user/app-authentication"]:
            status, _, _ = self.stack.request("GET", path, USER + APP + [("Authorization", self.token)])
            self.assertEqual(status, 404, path)
        self.assertEqual(self.stack.recorder.paths(), [])

    def test_applications_call_under_openapi_with_their_credentials(self):
        verify = "/openapi/v2/user/token/verify-token"
        for creds in [[], [("X-Wuvo-App-Key", "1000001")], [("X-Wuvo-App-Key", "1000001"), ("X-Wuvo-App-Secret", "guess")],
                      [("X-Wuvo-App-Key", "1000002"), ("X-Wuvo-App-Secret", "demo-app-secret")]]:
            status, _, _ = self.stack.request("POST", verify, creds + [("X-Wuvo-Req-From", "App")], {"token": self.token})
            self.assertEqual(status, 401, creds)
        self.assertEqual(set(self.stack.recorder.paths()), {"/v2/user/app-authentication"})

        # The sign-on an application's back end finishes: the code from the user's authorize, the
        # token pair for it from /openapi.
        status, headers, _ = self.stack.request(
            "GET", "/v2/user/sso/oauth/authorize?response_type=code&app_key=1000001&redirect_uri=" +
            urllib.parse.quote(CALLBACK, safe=""), [("Cookie", "token=" + self.token)])
        self.assertEqual(status, 302)
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(headers["location"]).query)["code"][0]
        self.stack.recorder.clear()
        status, _, text = self.stack.request("POST", "/openapi/v2/user/sso/oauth/get-token",
                                             APP + [("X-Wuvo-User-Id", "1"), ("X-Forwarded-Prefix", "/x")],
                                             {"code": code, "grant_type": "authorization_code"})
        envelope = json.loads(text)
        self.assertEqual((status, envelope["code"]), (200, 200), text)
        got = self.stack.recorder.last("/v2/user/sso/oauth/get-token")
        self.assertEqual(names(got, "X-Wuvo-Req-From"), ["App"])
        self.assertEqual(names(got, "X-Wuvo-App-Key"), ["1000001"])
        self.assertEqual(names(got, "X-Forwarded-Prefix"), ["/openapi"])
        self.assertEqual(names(got, "X-Wuvo-User-Id"), [])

        status, _, text = self.stack.request("POST", verify, APP, {"token": envelope["data"]["access_token"], "token_type": 1})
        self.assertEqual(json.loads(text)["data"], {"ok": True}, text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
