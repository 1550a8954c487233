// Finds a page's login form and fills it as typing would: focus, the value, then the input and
// change events a page listens for. Reads nothing of the page but where its fields are, sends
// nothing back but whether it filled, and fills only a frame of the origin the login was given
// for. A form not there yet (drawn after load) is waited for a while.
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const WAIT_FOR_FORM_MS = 5000;
  const USERNAME_TYPES = new Set(['text', 'email', 'tel', '']);
  const USERNAME_HINT = /user|login|email|e-mail|account|identifier/i;

  function usable(input) {
    if (input.disabled || input.readOnly) return false;
    const box = input.getBoundingClientRect();
    const style = getComputedStyle(input);
    return box.width > 0 && box.height > 0 && style.visibility !== 'hidden'
      && style.display !== 'none';
  }

  function hinted(input) {
    const auto = (input.getAttribute('autocomplete') ?? '').toLowerCase();
    return /\b(username|email)\b/.test(auto) || input.type === 'email'
      || USERNAME_HINT.test(input.name) || USERNAME_HINT.test(input.id);
  }

  // The password field (one for the current password before a new one) and the field for the
  // name before it in its form; either may be missing (a sign-in in two steps).
  function findLogin() {
    const passwords = [...document.querySelectorAll('input[type="password"]')].filter(usable);
    const password = passwords.find((p) => p.getAttribute('autocomplete') !== 'new-password')
      ?? passwords[0] ?? null;
    const scope = password?.form ?? document;
    const names = [...scope.querySelectorAll('input')]
      .filter((input) => USERNAME_TYPES.has(input.type) && usable(input));
    let username = null;
    if (password) {
      const before = names.filter((input) => input.compareDocumentPosition(password)
        & Node.DOCUMENT_POSITION_FOLLOWING);
      username = before.findLast(hinted) ?? before.at(-1) ?? null;
    } else {
      username = names.find(hinted) ?? null;
    }
    return username || password ? { username, password } : null;
  }

  const valueSetter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;

  // A page not in front (the popup has the focus) gets no focus events from focus(): it gets
  // them as typing into it would give them.
  function focus(input) {
    input.focus();
    if (!document.hasFocus()) {
      input.dispatchEvent(new FocusEvent('focus'));
      input.dispatchEvent(new FocusEvent('focusin', { bubbles: true, composed: true }));
    }
  }

  function type(input, value) {
    focus(input);
    valueSetter.call(input, value);
    input.dispatchEvent(new InputEvent('input', {
      bubbles: true, composed: true, inputType: 'insertReplacementText', data: value,
    }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // The form as it is now, or once it appears (at most WAIT_FOR_FORM_MS).
  function loginForm() {
    const now = findLogin();
    if (now) return Promise.resolve(now);
    return new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        const found = findLogin();
        if (found) finish(found);
      });
      const timer = setTimeout(() => finish(null), WAIT_FOR_FORM_MS);
      function finish(found) {
        observer.disconnect();
        clearTimeout(timer);
        resolve(found);
      }
      observer.observe(document.documentElement, {
        childList: true, subtree: true, attributes: true, attributeFilter: ['type', 'style', 'class', 'hidden'],
      });
    });
  }

  api.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (message?.type !== 'ostrel-fill' || sender.id !== api.runtime.id) return false;
    // Another site's frame inside the page: not its login.
    if (location.origin !== message.origin) return false;
    loginForm().then((form) => {
      if (form?.username && message.username) type(form.username, message.username);
      if (form?.password) type(form.password, message.password);
      sendResponse({ filled: Boolean(form) });
    });
    return true;
  });
})();
