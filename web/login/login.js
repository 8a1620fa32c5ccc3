// The login page: checks the account may log in, logs in with the transported password, keeps the
// session in the "token" cookie, has a pending forced password change made, then goes on to where
// the gateway sent the browser from (on this origin only) or to the portal.
"use strict";

const texts = Platform.applyTexts({
  en: {
    title: "Sign in",
    heading: "Sign in",
    username: "User name",
    password: "Password",
    signIn: "Sign in",
    changeHeading: "Change your password",
    changeReason: "Your password must be changed before you continue.",
    oldPassword: "Current password",
    newPassword: "New password",
    repeatPassword: "Repeat the new password",
    changeSubmit: "Change password",
    required: "Please fill in every field.",
    mismatch: "The new passwords do not match.",
    network: "The server cannot be reached; please try again.",
    insecure: "This page needs a secure (HTTPS) connection to protect your password.",
  },
  zh: {
    title: "登录",
    heading: "登录",
    username: "用户名",
    password: "密码",
    signIn: "登录",
    changeHeading: "修改密码",
    changeReason: "继续之前需要修改密码。",
    oldPassword: "当前密码",
    newPassword: "新密码",
    repeatPassword: "再次输入新密码",
    changeSubmit: "修改密码",
    required: "请填写所有字段。",
    mismatch: "两次输入的新密码不一致。",
    network: "无法连接服务器，请重试。",
    insecure: "此页面需要安全连接（HTTPS）以保护您的密码。",
  },
});

// Where to go after logging in: the redirect_url the gateway gave, when it stays on this origin
// (anything else would make this page an open redirect), or else the portal.
function destination() {
  const asked = new URLSearchParams(location.search).get("redirect_url");
  if (asked) {
    try {
      const url = new URL(asked, location.origin);
      if (url.origin === location.origin) return url.href;
    } catch {
      // not a URL: the portal then
    }
  }
  return new URL("/portal/", location.origin).href;
}

function messageOf(err) {
  return err instanceof Platform.ApiError ? err.message : texts.network;
}

// Runs a form's step once at a time; its error is shown in the form's alert region, and the
// password field given is emptied and focused for the next try.
function onSubmit(form, errorBox, retryField, step) {
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (form.getAttribute("aria-busy") === "true") return;
    const empty = [...form.querySelectorAll("input")].find((input) => input.value === "");
    if (empty) {
      errorBox.textContent = texts.required;
      empty.focus();
      return;
    }
    errorBox.textContent = "";
    form.setAttribute("aria-busy", "true");
    try {
      await step();
    } catch (err) {
      errorBox.textContent = messageOf(err);
      retryField.value = "";
      retryField.focus();
    } finally {
      form.removeAttribute("aria-busy");
    }
  });
}

const loginForm = document.getElementById("login-form");
const changeForm = document.getElementById("change-password-form");
let session; // {id, seal} once logged in

onSubmit(loginForm, document.getElementById("login-error"), document.getElementById("password"), async () => {
  const username = document.getElementById("username").value;
  await Platform.call("GET", "/v2/user/login-interceptor", undefined, {
    "X-Wuvo-User-Name": Platform.headerValue(username),
  });
  const seal = await Platform.passwordSealer();
  const password = await seal(document.getElementById("password").value);
  const login = await Platform.call("POST", "/v2/user/login", { username, password });
  Platform.setSessionToken(login.token.access_token, login.token.expire_in);
  const check = await Platform.call("POST", "/v2/user/user/check-user-force-change-password", { id: login.id });
  if (!check.force_change_password) {
    location.assign(destination());
    return;
  }
  session = { id: login.id, seal };
  loginForm.hidden = true;
  changeForm.hidden = false;
  document.getElementById("old-password").focus();
});

onSubmit(changeForm, document.getElementById("change-error"), document.getElementById("old-password"), async () => {
  const [oldPassword, newPassword, repeat] = ["old-password", "new-password", "repeat-password"].map(
    (id) => document.getElementById(id).value,
  );
  if (newPassword !== repeat) {
    document.getElementById("change-error").textContent = texts.mismatch;
    document.getElementById("repeat-password").focus();
    return;
  }
  await Platform.call("POST", "/v2/user/user/update-user-password", {
    id: session.id,
    old_password: await session.seal(oldPassword),
    new_password: await session.seal(newPassword),
  });
  location.assign(destination());
});

if (!window.isSecureContext) document.getElementById("login-error").textContent = texts.insecure;
