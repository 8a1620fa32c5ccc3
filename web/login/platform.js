// What the login page and the portal share: the page texts in the reader's language, calls to the
// platform's API answered in its envelope, the session cookie and the password transport.
"use strict";

const Platform = (() => {
  // The texts of a page, {en: {...}, zh: {...}}: Chinese for a Chinese browser, English otherwise.
  // Every element with data-text="key" shows the text of that key.
  function applyTexts(texts) {
    const lang = navigator.language.toLowerCase().startsWith("zh") ? "zh" : "en";
    const chosen = texts[lang];
    document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
    for (const el of document.querySelectorAll("[data-text]")) el.textContent = chosen[el.dataset.text];
    document.title = chosen.title;
    return chosen;
  }

  // The user portal's pages: the administration console logs in elsewhere (administrator tokens
  // are not issued through this service).
  const callerKind = "BS-UserPlatform";

  // An answer other than code 200; its message is already in the reader's language.
  class ApiError extends Error {
    constructor(code, message) {
      super(message);
      this.code = code;
    }
  }

  // One API call: the envelope's data, or an ApiError with its code and message.
  async function call(method, path, body, headers = {}) {
    const init = { method, headers: { "X-Wuvo-Req-From": callerKind, ...headers }, credentials: "same-origin" };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    let envelope;
    try {
      envelope = await res.json();
    } catch {
      // A gateway's own refusal has no envelope.
      throw new ApiError(res.status, `${res.status} ${res.statusText}`.trim());
    }
    if (envelope.code !== 200) throw new ApiError(envelope.code, envelope.message);
    return envelope.data;
  }

  // A header value carries bytes: the UTF-8 of a name beyond Latin-1 goes one byte per character.
  function headerValue(text) {
    return String.fromCharCode(...new TextEncoder().encode(text));
  }

  function sessionToken() {
    const cookie = document.cookie.split("; ").find((c) => c.startsWith("token="));
    return cookie ? cookie.slice("token=".length) : "";
  }

  function setSessionToken(token, maxAge) {
    const secure = location.protocol === "https:" ? "; Secure" : "";
    document.cookie = `token=${token}; Path=/; SameSite=Lax; Max-Age=${maxAge}${secure}`;
  }

  // Passwords travel RSA-OAEP (SHA-1) encrypted under the platform's public key, in Base64.
  async function passwordSealer() {
    const { public_key: pem } = await call("GET", "/v2/user/public-key");
    const body = pem.replace(/-----(BEGIN|END) PUBLIC KEY-----/g, "").replace(/\s+/g, "");
    const der = Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
    const key = await crypto.subtle.importKey("spki", der, { name: "RSA-OAEP", hash: "SHA-1" }, false, ["encrypt"]);
    return async (password) => {
      const sealed = await crypto.subtle.encrypt({ name: "RSA-OAEP" }, key, new TextEncoder().encode(password));
      return btoa(String.fromCharCode(...new Uint8Array(sealed)));
    };
  }

  return { applyTexts, call, ApiError, headerValue, sessionToken, setSessionToken, passwordSealer };
})();
