// Another device on the same vault: the official Firebase JavaScript SDK, driven line by line.
//
//   node firebase_peer.mjs
//
// Reads one JSON command per line on stdin and answers each with one JSON line on stdout:
//   {"req": N, "ok": true, "result": ...}  or  {"req": N, "ok": false, "error": "...", "code": "..."}
// Live queries add lines of their own: {"event": "snapshot", "listener": L, ...} and
// {"event": "error", "listener": L, ...}. Commands run one after another, in order.
//
// Commands ("op"):
//   version                       the SDK's version
//   init {host, authPort, firestorePort, projectId, apiKey}   once, before anything else
//   createAccount {email, password}   the peer's one app registers the account and is signed in
//   signIn {email, password}      the peer's one app signs in (signs out an earlier account)
//   set {collection, id, data}    setDoc, no merge; data is JSON with the tags below
//   setMany {collection, docs: [{id, data}]}   in batches of 500
//   delete {collection, id}
//   read {collection}             the collection from the server: [{id, fields}], where fields
//                                 maps each name to {type, value}; type is the JS kind of the
//                                 value the SDK gives (string, boolean, number, null, array,
//                                 map, timestamp, bytes, geopoint, reference)
//   listen {collection, listener} / unlisten {listener}
//   churnStart {collection, ids, writes, perSecond, seed}   answers at once, then writes in the
//                                 background as a second device does: `writes` sets, updates
//                                 and deletes at `perSecond`, over documents named by `ids`
//   churnEnd                      waits for the churn to end: {final: [{id, siteName}]}, what the
//                                 collection holds after its last write
//   firstSnapshot {collection, email, password}   a fresh app signs in, then the time (ms) from
//                                 onSnapshot() to the first complete result; the app is gone after
//   pairOpen {collection, email, password}   two fresh apps, A and B, B listening to collection
//   pairWrite {id, data}          A writes; the time (ms) until B's result holds the document
//   pairClose
//   exit
//
// Tags in written data: {"$serverTimestamp": true}, {"$timestamp": millis},
// {"$bytes": base64}. Passwords and tokens are never printed.
import { createInterface } from 'node:readline';
import { performance } from 'node:perf_hooks';
import { SDK_VERSION, deleteApp, initializeApp } from 'firebase/app';
import {
  connectAuthEmulator, createUserWithEmailAndPassword, getAuth, signInWithEmailAndPassword,
  signOut,
} from 'firebase/auth';
import {
  Bytes, DocumentReference, GeoPoint, Timestamp, collection, connectFirestoreEmulator, deleteDoc,
  doc, getDocsFromServer, initializeFirestore, onSnapshot, serverTimestamp, setDoc, terminate,
  writeBatch,
} from 'firebase/firestore';

let config = null;
let peer = null; // {app, auth, db}
let pair = null; // {a, b, unsubscribe, waiters, last}
let churn = null; // the promise of the background writes, resolving to the final documents
let appCount = 0;
const listeners = new Map();

function print(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

async function openApp(tag) {
  const options = { apiKey: config.apiKey, projectId: config.projectId };
  const app = initializeApp(options, `${tag}-${++appCount}`);
  const auth = getAuth(app);
  connectAuthEmulator(auth, `http://${config.hostInUrl}:${config.authPort}`,
    { disableWarnings: true });
  const db = initializeFirestore(app, {});
  connectFirestoreEmulator(db, config.host, config.firestorePort);
  return { app, auth, db };
}

async function closeApp(client) {
  await terminate(client.db);
  await deleteApp(client.app);
}

function fromTagged(value) {
  if (Array.isArray(value)) return value.map(fromTagged);
  if (value === null || typeof value !== 'object') return value;
  if (value.$serverTimestamp) return serverTimestamp();
  if ('$timestamp' in value) return Timestamp.fromMillis(value.$timestamp);
  if ('$bytes' in value) return Bytes.fromBase64String(value.$bytes);
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fromTagged(v)]));
}

// The JS kind of a value the SDK handed back, and a JSON form of it.
function typed(value) {
  if (value === null) return { type: 'null', value: null };
  if (Array.isArray(value)) return { type: 'array', value: value.map(typed) };
  if (value instanceof Timestamp) return { type: 'timestamp', value: value.toMillis() };
  if (value instanceof Bytes) return { type: 'bytes', value: value.toBase64() };
  if (value instanceof GeoPoint) return { type: 'geopoint', value: value.toJSON() };
  if (value instanceof DocumentReference) return { type: 'reference', value: value.path };
  if (typeof value === 'object') {
    return {
      type: 'map',
      value: Object.fromEntries(Object.entries(value).map(([k, v]) => [k, typed(v)])),
    };
  }
  return { type: typeof value, value };
}

function documentsOf(snapshot) {
  return snapshot.docs.map((d) => ({
    id: d.id,
    fields: Object.fromEntries(Object.entries(d.data()).map(([k, v]) => [k, typed(v)])),
  }));
}

function needPeer() {
  if (!peer) throw new Error('init first');
  return peer;
}

// The first result the service has sent in full (not one served from the local cache).
function firstComplete(query) {
  return new Promise((resolve, reject) => {
    const unsubscribe = onSnapshot(query, (snapshot) => {
      if (snapshot.metadata.fromCache) return;
      resolve({ unsubscribe, snapshot });
    }, reject);
  });
}

// A small deterministic generator (mulberry32), so that a failing churn can be replayed.
function randomOf(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function churnEntry(id, version) {
  return {
    id, siteName: `Site ${id} v${version}`, siteAddress: `https://site-${id}.example`,
    email: `user${id}@example.com`, number: '', nickName: '', password: `pw-${id}-${version}`,
    isOtpEnabled: false, additionalDetails: '',
  };
}

async function runChurn(db, c) {
  const random = randomOf(c.seed ?? 1);
  const held = new Map(); // id -> siteName
  let version = 0;
  const gap = 1000 / c.perSecond;
  let last = -Infinity;
  for (let i = 0; i < c.writes; i += 1) {
    // A slow write delays the next one rather than letting the rest catch up in a burst.
    const wait = last + gap - performance.now();
    if (wait > 0) await new Promise((resolve) => { setTimeout(resolve, wait); });
    last = performance.now();
    const id = c.ids[Math.floor(random() * c.ids.length)];
    if (held.has(id) && random() < 0.3) {
      await deleteDoc(doc(db, c.collection, id));
      held.delete(id);
    } else {
      version += 1;
      const entry = churnEntry(id, version);
      await setDoc(doc(db, c.collection, id), entry);
      held.set(id, entry.siteName);
    }
  }
  return [...held].map(([id, siteName]) => ({ id, siteName }));
}

const commands = {
  async version() {
    return SDK_VERSION;
  },
  async init(c) {
    const host = c.host;
    config = {
      host, hostInUrl: host.includes(':') ? `[${host}]` : host,
      authPort: c.authPort, firestorePort: c.firestorePort,
      projectId: c.projectId, apiKey: c.apiKey || 'demo-api-key',
    };
    peer = await openApp('peer');
    return {};
  },
  async signIn(c) {
    const { auth } = needPeer();
    if (auth.currentUser) await signOut(auth);
    const credential = await signInWithEmailAndPassword(auth, c.email, c.password);
    return { uid: credential.user.uid };
  },
  async createAccount(c) {
    const { auth } = needPeer();
    if (auth.currentUser) await signOut(auth);
    const credential = await createUserWithEmailAndPassword(auth, c.email, c.password);
    return { uid: credential.user.uid };
  },
  async churnStart(c) {
    if (churn) throw new Error('a churn is running');
    churn = runChurn(needPeer().db, c);
    churn.catch(() => {}); // reported by churnEnd
    return {};
  },
  async churnEnd() {
    if (!churn) throw new Error('no churn is running');
    try {
      return { final: await churn };
    } finally {
      churn = null;
    }
  },
  async set(c) {
    await setDoc(doc(needPeer().db, c.collection, c.id), fromTagged(c.data));
    return {};
  },
  async setMany(c) {
    const { db } = needPeer();
    for (let i = 0; i < c.docs.length; i += 500) {
      const batch = writeBatch(db);
      for (const d of c.docs.slice(i, i + 500))
        batch.set(doc(db, c.collection, d.id), fromTagged(d.data));
      await batch.commit();
    }
    return { count: c.docs.length };
  },
  async delete(c) {
    await deleteDoc(doc(needPeer().db, c.collection, c.id));
    return {};
  },
  async read(c) {
    return documentsOf(await getDocsFromServer(collection(needPeer().db, c.collection)));
  },
  async listen(c) {
    const name = c.listener;
    const unsubscribe = onSnapshot(collection(needPeer().db, c.collection), (snapshot) => {
      print({
        event: 'snapshot', listener: name, fromCache: snapshot.metadata.fromCache,
        hasPendingWrites: snapshot.metadata.hasPendingWrites, docs: documentsOf(snapshot),
      });
    }, (error) => {
      listeners.delete(name);
      print({ event: 'error', listener: name, code: error.code, error: error.message });
    });
    listeners.set(name, unsubscribe);
    return {};
  },
  async unlisten(c) {
    listeners.get(c.listener)?.();
    listeners.delete(c.listener);
    return {};
  },
  async firstSnapshot(c) {
    const client = await openApp('first');
    try {
      await signInWithEmailAndPassword(client.auth, c.email, c.password);
      const query = collection(client.db, c.collection);
      const began = performance.now();
      const { unsubscribe, snapshot } = await firstComplete(query);
      // An app reads every entry's fields before it can show the list.
      const entries = snapshot.docs.map((d) => d.data());
      const ms = performance.now() - began;
      unsubscribe();
      return { ms, count: entries.length };
    } finally {
      await closeApp(client);
    }
  },
  async pairOpen(c) {
    if (pair) throw new Error('a pair is open');
    const a = await openApp('a');
    const b = await openApp('b');
    await signInWithEmailAndPassword(a.auth, c.email, c.password);
    await signInWithEmailAndPassword(b.auth, c.email, c.password);
    pair = { a, b, collection: c.collection, waiters: [], last: null };
    const { unsubscribe } = await new Promise((resolve, reject) => {
      const stop = onSnapshot(collection(b.db, c.collection), (snapshot) => {
        pair.last = snapshot;
        for (const waiter of [...pair.waiters]) waiter(snapshot);
        if (!snapshot.metadata.fromCache) resolve({ unsubscribe: stop });
      }, reject);
    });
    pair.unsubscribe = unsubscribe;
    // A's channel is opened before timing starts, as B's is.
    await getDocsFromServer(collection(a.db, c.collection));
    return {};
  },
  async pairWrite(c) {
    if (!pair) throw new Error('no pair is open');
    if (pair.last.docs.some((d) => d.id === c.id)) throw new Error(`${c.id} exists already`);
    const data = fromTagged(c.data);
    const arrived = new Promise((resolve) => {
      const waiter = (snapshot) => {
        if (!snapshot.docs.some((d) => d.id === c.id)) return; // ids are new every time
        pair.waiters.splice(pair.waiters.indexOf(waiter), 1);
        resolve(performance.now());
      };
      pair.waiters.push(waiter);
    });
    const began = performance.now();
    await Promise.all([setDoc(doc(pair.a.db, pair.collection, c.id), data), arrived]);
    return { ms: (await arrived) - began };
  },
  async pairClose() {
    if (!pair) return {};
    pair.unsubscribe?.();
    await closeApp(pair.a);
    await closeApp(pair.b);
    pair = null;
    return {};
  },
  async exit() {
    for (const unsubscribe of listeners.values()) unsubscribe();
    if (pair) await commands.pairClose();
    if (peer) await closeApp(peer);
    setImmediate(() => process.exit(0));
    return {};
  },
};

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
let queue = Promise.resolve();
lines.on('line', (line) => {
  if (!line.trim()) return;
  queue = queue.then(async () => {
    let command;
    try {
      command = JSON.parse(line);
      const run = commands[command.op];
      if (!run) throw new Error(`unknown op ${command.op}`);
      print({ req: command.req, ok: true, result: await run(command) });
    } catch (error) {
      print({ req: command?.req ?? null, ok: false, code: error.code ?? '', error: error.message });
    }
  });
});
lines.on('close', () => { queue.then(() => process.exit(0)); });
