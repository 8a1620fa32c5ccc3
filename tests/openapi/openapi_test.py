"""The API document the build writes: a valid OpenAPI 3.1 document holding every route of the
table with its method, and saying what the table knows of a few routes."""
import json
import subprocess
import sys
import unittest

from openapi_spec_validator import validate

DOCUMENT, GENERATOR = sys.argv[1], sys.argv[2]


class ApiDocument(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DOCUMENT, encoding="utf-8") as f:
            cls.doc = json.load(f)
        listing = subprocess.run([GENERATOR, "--routes"], check=True, capture_output=True, text=True).stdout
        cls.routes = {tuple(line.split()) for line in listing.splitlines() if line.strip()}

    def op(self, method, path):
        return self.doc["paths"][path][method.lower()]

    def test_is_valid_openapi_3_1(self):
        self.assertEqual(self.doc["openapi"], "3.1.0")
        validate(self.doc)

    def test_holds_every_route_of_the_table_and_nothing_else(self):
        self.assertGreater(len(self.routes), 80)
        documented = {(m.upper(), p) for p, item in self.doc["paths"].items() for m in item}
        self.assertEqual(documented, self.routes)
        ids = [op["operationId"] for item in self.doc["paths"].values() for op in item.values()]
        self.assertEqual(len(ids), len(set(ids)))

    def test_request_members_by_source(self):
        login = self.op("POST", "/v2/user/login")
        body = login["requestBody"]
        self.assertTrue(body["required"])
        schema = self.doc["components"]["schemas"][body["content"]["application/json"]["schema"]["$ref"].split("/")[-1]]
        self.assertIn("username", schema["properties"])
        self.assertIn("username", schema["required"])
        # The caller-kind header is asked for outside the single sign-on paths.
        self.assertIn("X-Wuvo-Req-From", [p["name"] for p in login["parameters"] if p["in"] == "header"])
        authorize = self.op("GET", "/v2/user/sso/oauth/authorize")
        names = {p["name"]: p for p in authorize.get("parameters", [])}
        self.assertNotIn("X-Wuvo-Req-From", names)
        self.assertEqual(names["redirect_uri"]["in"], "query")
        self.assertIn("302", authorize["responses"])

    def test_answers_in_the_envelope_with_the_code_table(self):
        ok = self.op("POST", "/v2/user/login")["responses"]["200"]["content"]["application/json"]["schema"]
        self.assertEqual(set(ok["required"]), {"code", "message", "data"})
        self.assertIn("$ref", ok["properties"]["data"])
        codes = self.doc["components"]["schemas"]["Code"]["enum"]
        for code in (200, 500, 10001, 30101):
            self.assertIn(code, codes)
        # The service's own English texts, as it answers them.
        self.assertIn("10001: user not found;", self.doc["components"]["schemas"]["Code"]["description"])
        download = self.op("GET", "/v2/file/download-file")["responses"]["200"]
        self.assertIn("application/octet-stream", download["content"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
