// The portal: shows whose session the "token" cookie holds, and ends it on "Log out".
"use strict";

const texts = Platform.applyTexts({
  en: {
    title: "Portal",
    heading: "Portal",
    signedInAs: "Signed in as",
    name: "User name",
    displayName: "Display name",
    email: "E-mail",
    userId: "User id",
    logout: "Log out",
    network: "The server cannot be reached; please try again.",
  },
  zh: {
    title: "门户",
    heading: "门户",
    signedInAs: "当前登录用户",
    name: "用户名",
    displayName: "显示名",
    email: "邮箱",
    userId: "用户 ID",
    logout: "退出登录",
    network: "无法连接服务器，请重试。",
  },
});

const main = document.querySelector("main");
const errorBox = document.getElementById("portal-error");
const token = Platform.sessionToken();
let userId = "";

function show(err) {
  errorBox.textContent = err instanceof Platform.ApiError ? err.message : texts.network;
}

// The login page, beside this folder; `query` says where to come back to.
function loginPage(query = "") {
  return new URL(`../${query}`, location.href).href;
}

async function showUser() {
  const { user } = await Platform.call("POST", "/v2/user/token/get-user-by-token", { access_token: token });
  userId = user.user_id;
  document.getElementById("signed-in").textContent = `${texts.signedInAs} ${user.display_name || user.name}`;
  document.getElementById("user-name").textContent = user.name;
  document.getElementById("user-display-name").textContent = user.display_name ?? "";
  document.getElementById("user-email").textContent = user.email ?? "";
  document.getElementById("user-id").textContent = user.user_id;
  document.getElementById("user").hidden = false;
}

document.getElementById("logout").addEventListener("click", async () => {
  try {
    // The logout record names the user in a member spelled like the gateway's identity header.
    await Platform.call("POST", "/v2/user/logout", { access_token: token, "X-Wuvo-User-Id": userId });
  } catch (err) {
    show(err);
    return;
  }
  Platform.setSessionToken("", 0);
  location.assign(loginPage());
});

// Without a session cookie (this page kept in the browser's cache from before a logout, say) there
// is nobody to show: log in first, and come back.
if (token) {
  showUser()
    .catch(show)
    .finally(() => main.removeAttribute("aria-busy"));
} else {
  location.replace(loginPage(`?${new URLSearchParams({ redirect_url: location.href })}`));
}
