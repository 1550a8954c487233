// The extension's background: the one connection to the Ostrel app (through the native host),
// its sealed session and pairing, the popup's questions and the fill command. Nothing of a page
// but its origin is ever sent to the app; a password lives here only while it is on its way to
// the page.
if (typeof importScripts === 'function' && typeof OstrelProtocol === 'undefined') {
  importScripts('vendor/tweetnacl/nacl-fast.min.js', 'protocol.js');
}

const api = globalThis.browser ?? globalThis.chrome;
const HOST = 'app.ostrel.browser';
const ANSWER_TIMEOUT_MS = 10000;
const PAIRING_TIMEOUT_MS = 120000;

// What the popup shows: 'not-installed' (no host: the app's setting is off), 'app-not-running',
// 'locked' or 'unlocked'; whether this browser is connected and proved in this session; the code
// while the app asks the person; the last refusal.
const status = { state: 'app-not-running', paired: false, pairingCode: null, problem: null };

let port = null;
let session = null;
let helloDone = null; // resolves when the app's hello (and our proof) is in
let connecting = null;
let nextId = 1;
const pending = new Map(); // request id -> {resolve, timer}
const popups = new Set();

function tellPopups() {
  for (const popup of popups) popup.postMessage({ type: 'status', status: { ...status } });
}

function setStatus(changes) {
  Object.assign(status, changes);
  tellPopups();
}

// Every request still waiting is answered with `error`.
function failPending(error) {
  for (const [id, waiter] of pending) {
    clearTimeout(waiter.timer);
    waiter.resolve({ ok: false, error });
    pending.delete(id);
  }
}

function endSession(state) {
  session = null;
  failPending(state);
  if (helloDone) {
    helloDone();
    helloDone = null;
  }
  setStatus({ state, paired: false, pairingCode: null });
}

function openPort() {
  port = api.runtime.connectNative(HOST);
  port.onMessage.addListener(onMessage);
  port.onDisconnect.addListener((gone) => {
    // The browser found no host: the app's browser integration is off or not installed.
    // (Firefox tells why on the port, Chromium in lastError.)
    const error = (gone?.error ?? api.runtime.lastError)?.message ?? '';
    port = null;
    endSession(/not found|no such native/i.test(error) ? 'not-installed' : 'app-not-running');
  });
}

async function onMessage(message) {
  switch (message?.type) {
    case 'hello':
      if (!session) return;
      session.setPeer(message.publicKey);
      status.state = message.state;
      await authenticate();
      if (helloDone) {
        helloDone();
        helloDone = null;
      }
      tellPopups();
      return;
    case 'state':
      setStatus({ state: message.state });
      return;
    case 'sealed': {
      let reply;
      try {
        reply = session.open(message);
      } catch (error) {
        return; // not from the app of this session: dropped
      }
      const waiter = pending.get(reply.id);
      if (!waiter) return;
      pending.delete(reply.id);
      clearTimeout(waiter.timer);
      waiter.resolve(reply);
      return;
    }
    case 'error':
      if (message.error === 'app-not-running') endSession('app-not-running');
      else failPending(message.error);
      return;
    default:
  }
}

// A new session with the app: its hello, then our proof if this browser is connected.
function connect() {
  if (session?.peer) return Promise.resolve();
  if (connecting) return connecting;
  connecting = new Promise((resolve) => {
    helloDone = resolve;
    try {
      if (!port) openPort();
      session = new OstrelProtocol.Session();
      port.postMessage({ type: 'hello', publicKey: session.publicKey });
    } catch (error) {
      endSession('not-installed');
    }
  }).finally(() => {
    connecting = null;
  });
  return connecting;
}

async function request(kind, fields = {}, timeoutMs = ANSWER_TIMEOUT_MS) {
  if (!session?.peer || !port) return { ok: false, error: status.state };
  const id = nextId;
  nextId += 1;
  const reply = await new Promise((resolve) => {
    const timer = setTimeout(() => {
      pending.delete(id);
      resolve({ ok: false, error: 'no-answer' });
    }, timeoutMs);
    pending.set(id, { resolve, timer });
    port.postMessage(session.seal({ request: kind, id, ...fields }));
  });
  if (reply.error === 'not-paired') await forgetAssociation();
  return reply;
}

// The app no longer knows this browser (revoked in its settings): it must be connected again.
async function forgetAssociation() {
  if (!await storedAssociation()) return;
  await api.storage.local.remove('association');
  setStatus({ paired: false, problem: 'Ostrel no longer knows this browser: connect it again.' });
}

async function storedAssociation() {
  return (await api.storage.local.get('association')).association ?? null;
}

// Proves the stored association in this session, and checks the app's proof back. An app that
// no longer knows it (revoked) makes us forget it (request()); one that cannot read its store
// does not.
async function authenticate() {
  const association = await storedAssociation();
  if (!association) {
    status.paired = false;
    return;
  }
  const proving = session;
  const reply = await request('authenticate', {
    association: association.id,
    proof: await proving.proof(association.key, 'extension'),
  });
  if (proving !== session) return;
  if (reply.ok && reply.proof === await proving.proof(association.key, 'app')) {
    status.paired = true;
    status.problem = null;
    return;
  }
  status.paired = false;
}

function browserName() {
  const brands = navigator.userAgentData?.brands?.map((b) => b.brand)
    .filter((brand) => !/not.?a.?brand/i.test(brand));
  const name = brands?.find((brand) => brand !== 'Chromium') ?? brands?.[0]
    ?? (/Firefox/.test(navigator.userAgent) ? 'Firefox' : 'Browser');
  const platform = navigator.userAgentData?.platform ?? '';
  return platform ? `${name} on ${platform}` : name;
}

// Asks the app to connect this browser; the person answers there after comparing the code.
async function pair() {
  await connect();
  if (status.state !== 'unlocked') return;
  setStatus({ pairingCode: await session.pairingCode(), problem: null });
  const reply = await request('pair', { name: browserName() }, PAIRING_TIMEOUT_MS);
  if (reply.ok) {
    await api.storage.local.set({ association: reply.association });
    setStatus({ paired: true, pairingCode: null });
    return;
  }
  const problems = {
    refused: 'Ostrel did not connect this browser.',
    busy: 'Ostrel is already asking about another browser.',
    locked: 'Unlock Ostrel to connect this browser.',
  };
  setStatus({ pairingCode: null, problem: problems[reply.error] ?? 'Ostrel did not answer.' });
}

async function originOf(tabId) {
  const tab = await api.tabs.get(tabId);
  try {
    const url = new URL(tab.url);
    return /^https?:$/.test(url.protocol) ? url.origin : null;
  } catch (error) {
    return null;
  }
}

// The logins the app has for the page in `tabId`: none unless connected and unlocked.
async function loginsFor(tabId) {
  await connect();
  const origin = await originOf(tabId);
  if (!origin || !status.paired || status.state !== 'unlocked') return { origin, logins: [] };
  const reply = await request('logins', { origin });
  return { origin, logins: reply.ok ? reply.logins : [] };
}

async function credentialsFor(tabId, entry) {
  const origin = await originOf(tabId);
  if (!origin) return null;
  const reply = await request('credentials', { origin, entry });
  return reply.ok ? { origin, username: reply.username, password: reply.password } : null;
}

// Fills one entry's login into the page (each frame of the page's own origin looks for the
// form; the first that fills answers).
async function fill(tabId, entry) {
  const login = await credentialsFor(tabId, entry);
  if (!login) return { filled: false };
  try {
    return await api.tabs.sendMessage(tabId, { type: 'ostrel-fill', ...login })
      ?? { filled: false };
  } catch (error) {
    return { filled: false };
  }
}

// The fill command: the best login for the page in front.
async function fillBestMatch() {
  const [tab] = await api.tabs.query({ active: true, lastFocusedWindow: true });
  if (!tab) return { filled: false };
  const { logins } = await loginsFor(tab.id);
  if (logins.length === 0) return { filled: false };
  return fill(tab.id, logins[0].id);
}

api.commands.onCommand.addListener((command) => {
  if (command === 'fill-login') fillBestMatch();
});

// The popup asks through a port of its own, and hears of every change while it is open.
api.runtime.onConnect.addListener((popup) => {
  if (popup.name !== 'popup' || popup.sender?.id !== api.runtime.id) return;
  popups.add(popup);
  popup.onDisconnect.addListener(() => popups.delete(popup));
  popup.onMessage.addListener(async (message) => {
    const answer = (value) => popup.postMessage({ type: 'answer', id: message.id, value });
    switch (message.type) {
      case 'status':
        await connect();
        answer({ ...status, ...(await loginsFor(message.tabId)) });
        return;
      case 'pair':
        answer(await pair());
        return;
      case 'fill':
        answer(await fill(message.tabId, message.entry));
        return;
      case 'copy': {
        const login = await credentialsFor(message.tabId, message.entry);
        answer(login ? login[message.field === 'password' ? 'password' : 'username'] : null);
        return;
      }
      default:
    }
  });
});

globalThis.ostrel = { fillBestMatch, status };
