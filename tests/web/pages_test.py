"""The login page, the portal and single sign-on into the demo application, driven by a headless
browser through the gateway, as a user would; keyboard only where a user could.

Each case leaves a screenshot of its end state in UBFF_ARTIFACTS (by default the build folder's
browser-screenshots), and the stack's logs in its logs/ folder."""
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlencode, urlsplit

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

from stack import SOURCE, Stack

PASSWORD = "Passw0rd!"
ARTIFACTS = Path(os.environ.get("UBFF_ARTIFACTS", os.path.join(SOURCE, "build", "browser-screenshots")))
LOCKED = "too many login failures, account is locked, please try again leater"

# Users of the cases' own, so that locking one out or changing a password disturbs no other case.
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


def wrong_password(remaining):
    return f"password is wrong. remaining attempts: {remaining}"


def open_browser(language):
    """A headless browser reading in that language."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", f"--lang={language}",
                     "--window-size=1000,800"):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        seeds = tempfile.TemporaryDirectory()
        cls.addClassCleanup(seeds.cleanup)
        seed = Path(seeds.name) / "seed.yaml"
        sample = Path(SOURCE, "etc", "devbackend-seed.yaml").read_text()
        seed.write_text(sample.replace("\nusers:\n", "\nusers:\n" + EXTRA_USERS, 1))
        cls.stack = Stack(seed=str(seed), demo_app=True)
        cls.addClassCleanup(cls.stack.stop)
        cls.addClassCleanup(cls.keep_logs)
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        # One browser for the cases (a browser takes seconds to start), emptied before each.
        cls.english = open_browser("en-US")
        cls.addClassCleanup(cls.english.quit)

    @classmethod
    def keep_logs(cls):
        logs = ARTIFACTS / "logs"
        logs.mkdir(parents=True, exist_ok=True)
        for log in Path(cls.stack.dir).glob("*.log"):
            shutil.copy(log, logs)

    def setUp(self):
        self.use(self.english)
        for command in ("Network.clearBrowserCookies", "Network.clearBrowserCache"):
            self.browser.execute_cdp_cmd(command, {})

    def tearDown(self):
        self.browser.save_screenshot(str(ARTIFACTS / f"{self._testMethodName}.png"))

    def use(self, browser):
        self.browser = browser
        self.wait = WebDriverWait(browser, 10)

    # --- steps ---------------------------------------------------------------------------------

    def on_login_page(self):
        """Waits for the login page and the redirect_url the gateway gave it."""
        self.wait.until(ec.visibility_of_element_located((By.ID, "login-form")))
        url = urlsplit(self.browser.current_url)
        self.assertEqual(f"{url.scheme}://{url.netloc}{url.path}", self.stack.gateway + "/")
        return parse_qs(url.query).get("redirect_url", [""])[0]

    def type_login(self, user, password):
        """Types into the focused user name field, tabs on, and submits by Enter."""
        self.wait.until(lambda b: b.switch_to.active_element.get_attribute("id") == "username")
        self.type_into_focused(user, Keys.TAB)
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("id"), "password")
        self.type_into_focused(password, Keys.ENTER)

    def retry_password(self, password):
        """After an error the password field has the focus, emptied for the next try."""
        self.wait.until(lambda b: b.switch_to.active_element.get_attribute("id") == "password")
        self.type_into_focused(password, Keys.ENTER)

    def type_into_focused(self, *keys):
        field = self.browser.switch_to.active_element
        field.clear()
        field.send_keys(*keys)

    def login_error(self, expected):
        self.wait.until(ec.text_to_be_present_in_element((By.ID, "login-error"), expected))
        self.assertEqual(self.browser.find_element(By.ID, "login-error").text, expected)

    def on_portal(self, user):
        self.wait.until(ec.text_to_be_present_in_element((By.ID, "user-name"), user))
        self.assertEqual(self.browser.current_url, self.stack.gateway + "/portal/")

    def log_in_to_portal(self, user):
        self.browser.get(self.stack.gateway + "/portal/")
        self.on_login_page()
        self.type_login(user, PASSWORD)
        self.on_portal(user)

    def sign_in_to_demo_app(self, flow, user="alice"):
        """From the demo application's page through the gateway's login back to its callback."""
        self.browser.get(self.stack.demo_app)
        self.browser.find_element(By.ID, flow).click()
        redirect = self.on_login_page()
        self.assertTrue(redirect.startswith(f"{self.stack.gateway}/v2/user/sso/{flow}/authorize?"), redirect)
        self.type_login(user, PASSWORD)
        self.wait.until(ec.url_contains(self.stack.demo_app + "/callback?"))

    def shown(self, element_id):
        return self.wait.until(ec.visibility_of_element_located((By.ID, element_id))).text

    # --- cases ---------------------------------------------------------------------------------

    def test_login_after_a_wrong_password_reaches_the_portal(self):
        self.browser.get(self.stack.gateway + "/portal/")
        self.assertEqual(self.on_login_page(), self.stack.gateway + "/portal/")
        self.type_login("bob", "not-his-password")
        self.login_error(wrong_password(5))
        self.retry_password(PASSWORD)
        self.on_portal("bob")
        self.assertIn("Bob Li", self.browser.find_element(By.ID, "signed-in").text)
        cookie = self.browser.get_cookie("token")
        self.assertTrue(cookie and cookie["value"], cookie)
        self.assertEqual((cookie["path"], cookie["sameSite"]), ("/", "Lax"))

    def test_the_page_reads_in_the_browser_language(self):
        chinese = open_browser("zh-CN")
        self.addCleanup(chinese.quit)
        self.use(chinese)
        self.browser.get(self.stack.gateway + "/portal/")
        self.on_login_page()
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "label[for=username]").text, "用户名")
        # A name beyond Latin-1 travels in the login interceptor's header too.
        self.type_login("李雷", "wrong")
        self.login_error("密码错误. 剩余尝试次数: 5")
        self.retry_password(PASSWORD)
        self.on_portal("李雷")
        self.assertEqual(self.browser.find_element(By.ID, "logout").text, "退出登录")

    def test_after_login_only_addresses_on_the_gateway_are_followed(self):
        portal = self.stack.gateway + "/portal/"
        for asked, landing in ((portal + "?tab=1", portal + "?tab=1"), ("/portal/?tab=2", portal + "?tab=2"),
                               ("https://elsewhere.example/", portal), ("//elsewhere.example/portal/", portal),
                               ("javascript:alert(1)", portal)):
            with self.subTest(asked=asked):
                self.browser.get(f"{self.stack.gateway}/?{urlencode({'redirect_url': asked})}")
                self.type_login("alice", PASSWORD)
                self.wait.until(ec.url_contains("/portal/"))
                self.assertEqual(self.browser.current_url, landing)

    def test_oauth_sign_in_shows_the_exchanged_token_and_its_user(self):
        self.sign_in_to_demo_app("oauth")
        self.assertIn('"access_token"', self.shown("token"))
        self.assertIn('"name": "alice"', self.shown("user"))

    def test_a_user_the_application_denies_comes_back_with_the_error(self):
        self.sign_in_to_demo_app("oauth", "carol")
        self.assertEqual(self.shown("outcome"), "The sign-in failed.")
        self.assertIn('"error_code"', self.shown("received"))

    def test_the_demo_application_shows_what_it_received_as_text(self):
        markup = "<b id=injected>x</b>"
        self.browser.get(f"{self.stack.demo_app}/callback?{urlencode({'error_code': 1, 'error': markup})}")
        self.assertIn(markup, self.shown("received"))
        self.assertEqual(self.browser.find_elements(By.ID, "injected"), [])

    def test_cas_sign_in_shows_the_verified_user(self):
        self.sign_in_to_demo_app("cas")
        self.assertIn('"ok": true', self.shown("verified"))
        self.assertIn('"name": "alice"', self.shown("user"))

    def test_wrong_passwords_lock_the_account(self):
        self.browser.get(self.stack.gateway + "/")
        self.type_login("lockout-user", "wrong")
        for remaining in range(5, 0, -1):
            self.login_error(wrong_password(remaining))
            self.retry_password("wrong")
        self.login_error(LOCKED)
        # Locked, the right password is not even tried: the login interceptor refuses the name.
        self.browser.execute_script("document.getElementById('login-error').textContent = ''")
        self.retry_password(PASSWORD)
        self.login_error(LOCKED)

    def test_a_forced_password_change_comes_before_the_portal(self):
        self.browser.get(self.stack.gateway + "/portal/")
        self.on_login_page()
        self.type_login("force-change-user", PASSWORD)
        self.wait.until(ec.visibility_of_element_located((By.ID, "change-password-form")))
        self.wait.until(lambda b: b.switch_to.active_element.get_attribute("id") == "old-password")
        self.browser.switch_to.active_element.send_keys(PASSWORD, Keys.TAB, "N3w-Passw0rd!", Keys.TAB, "typo", Keys.ENTER)
        self.wait.until(ec.text_to_be_present_in_element((By.ID, "change-error"), "The new passwords do not match."))
        self.assertEqual(self.browser.current_url.split("?")[0], self.stack.gateway + "/")
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("id"), "repeat-password")
        self.type_into_focused("N3w-Passw0rd!", Keys.ENTER)
        self.on_portal("force-change-user")
        # The new password holds, and no change is asked again.
        self.browser.find_element(By.ID, "logout").click()
        self.on_login_page()
        self.type_login("force-change-user", "N3w-Passw0rd!")
        self.on_portal("force-change-user")

    def test_logout_sends_back_to_the_login_page(self):
        self.log_in_to_portal("carol")
        self.browser.find_element(By.ID, "logout").click()
        self.on_login_page()
        self.assertIsNone(self.browser.get_cookie("token"))
        self.browser.get(self.stack.gateway + "/portal/")
        self.assertEqual(self.on_login_page(), self.stack.gateway + "/portal/")

    def test_an_identity_header_sent_by_the_browser_never_reaches_user_api(self):
        self.log_in_to_portal("bob")
        bob_id = self.browser.find_element(By.ID, "user-id").text
        # From now on every request carries bob's identity, in both spellings; alice signs in.
        self.browser.execute_cdp_cmd("Network.clearBrowserCookies", {})
        self.browser.execute_cdp_cmd("Network.enable", {})
        self.browser.execute_cdp_cmd("Network.setExtraHTTPHeaders",
                                     {"headers": {"X-Wuvo-User-Id": bob_id, "X_Wuvo_User_Id": bob_id}})
        self.addCleanup(self.browser.execute_cdp_cmd, "Network.setExtraHTTPHeaders", {"headers": {}})
        self.sign_in_to_demo_app("oauth")
        # The code was issued for the session's user, whatever the browser claimed.
        self.assertIn('"name": "alice"', self.shown("user"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
