// The toolbar popup: the app's state, and the logins for the page in front with Fill and copy.
// Everything comes from the background; the popup keeps nothing.
const api = globalThis.browser ?? globalThis.chrome;
const port = api.runtime.connect({ name: 'popup' });
const answers = new Map();
let nextId = 1;
let tabId = null;
let last = null;

function ask(type, fields = {}) {
  const id = nextId;
  nextId += 1;
  port.postMessage({ type, id, tabId, ...fields });
  return new Promise((resolve) => answers.set(id, resolve));
}

const STATES = {
  'not-installed': 'Not connected',
  'app-not-running': 'App not running',
  locked: 'Locked',
  unlocked: 'Unlocked',
};

function element(tag, properties = {}, children = []) {
  const node = Object.assign(document.createElement(tag), properties);
  node.append(...children);
  return node;
}

function paragraph(text, className = '') {
  return element('p', { textContent: text, className });
}

function loginRow(login) {
  const copy = (field, label) => element('button', {
    textContent: label,
    title: `Copy the ${field}`,
    onclick: async () => {
      const value = await ask('copy', { entry: login.id, field });
      if (value !== null) await navigator.clipboard.writeText(value);
    },
  });
  return element('li', { className: 'login' }, [
    element('div', { className: 'who' }, [
      element('div', { className: 'name', textContent: login.name }),
      element('div', { className: 'user', textContent: login.username }),
    ]),
    element('button', {
      className: 'primary fill',
      textContent: 'Fill',
      onclick: async () => {
        const result = await ask('fill', { entry: login.id });
        if (result?.filled) window.close();
      },
    }),
    copy('username', 'User'),
    copy('password', 'Pass'),
  ]);
}

function render(status) {
  last = status;
  const state = document.getElementById('state');
  state.textContent = STATES[status.state] ?? status.state;
  state.className = `state ${status.state}`;
  const body = document.getElementById('body');
  const content = [];
  if (status.state === 'not-installed') {
    content.push(paragraph('Turn on "Browser integration" in the Ostrel app\'s settings.'));
  } else if (status.state === 'app-not-running') {
    content.push(paragraph('Start the Ostrel app to fill logins.'));
  } else if (status.pairingCode) {
    content.push(paragraph('Ostrel asks whether to connect this browser. Connect only if it shows this code:'));
    content.push(element('div', { className: 'code', id: 'pairingCode', textContent: status.pairingCode }));
  } else if (!status.paired) {
    content.push(paragraph('This browser is not connected to Ostrel yet.'));
    if (status.state === 'unlocked') {
      content.push(element('button', {
        className: 'primary', id: 'connect', textContent: 'Connect', onclick: () => ask('pair'),
      }));
    } else {
      content.push(paragraph('Unlock Ostrel to connect it.'));
    }
  } else if (status.state === 'locked') {
    content.push(paragraph('Unlock Ostrel to fill logins.'));
  } else if (!status.origin) {
    content.push(paragraph('Ostrel fills logins on web pages only.'));
  } else if (!status.logins?.length) {
    content.push(paragraph(`No logins for ${new URL(status.origin).host}.`));
  } else {
    content.push(element('ul', {}, status.logins.map(loginRow)));
  }
  if (status.problem) content.push(paragraph(status.problem, 'problem'));
  body.replaceChildren(...content);
}

port.onMessage.addListener(async (message) => {
  if (message.type === 'answer') {
    answers.get(message.id)?.(message.value);
    answers.delete(message.id);
    if (message.value?.state) render(message.value);
  } else if (message.type === 'status') {
    // A change (the lock, a pairing): shown at once, and the logins asked again once there
    // can be some.
    render({ ...last, ...message.status });
    if (message.status.paired && message.status.state === 'unlocked') render(await ask('status'));
  }
});

// The fill command's key as the browser set it. A browser leaves the suggested key unset where it
// is one of its own (Chromium 156 does so with Ctrl+Shift+L); then the person chooses one.
async function showShortcut() {
  const fill = (await api.commands.getAll()).find((command) => command.name === 'fill-login');
  const settings = location.protocol === 'moz-extension:'
    ? 'about:addons, Manage Extension Shortcuts' : 'chrome://extensions/shortcuts';
  document.getElementById('shortcut').textContent = fill?.shortcut
    ? `${fill.shortcut} fills the first login.`
    : `No key fills a login yet: choose one at ${settings}.`;
}

showShortcut();

(async () => {
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  tabId = tab?.id ?? null;
  render(await ask('status'));
})();
