// Checks firestore.rules against the running emulators: every account reaches only the
// documents of its own collections, users/{its uid}/<collection>/{document}. Run with the backend up (scripts/backend.sh start).
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';

function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this through ctest or set it by hand`);
  return value;
}

const host = env('OSTREL_EMULATOR_HOST');
const hostInUrl = host.includes(':') ? `[${host}]` : host;
const project = env('OSTREL_PROJECT_ID');
const authBase = `http://${hostInUrl}:${env('OSTREL_AUTH_EMULATOR_PORT')}/identitytoolkit.googleapis.com/v1`;
const documents = `http://${hostInUrl}:${env('OSTREL_FIRESTORE_EMULATOR_PORT')}/v1/projects/${project}/databases/(default)/documents`;

// The Firestore emulator lets "owner" bypass the rules: used only to arrange data.
const OWNER = 'owner';

async function call(method, url, token, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  let response;
  try {
    response = await fetch(url, { method, headers, body: body && JSON.stringify(body) });
  } catch (error) {
    throw new Error(`${method} ${url} failed (${error.cause?.code ?? error.message}); ` +
      'are the emulators up? scripts/backend.sh start --env <builddir>/backend.env --state DIR');
  }
  const text = await response.text();
  return { status: response.status, text };
}

async function signUp(name) {
  // Unique per run, so the test can run again against the same emulator.
  const email = `${name}-${Date.now()}-${randomUUID().slice(0, 8)}@example.test`;
  const { status, text } = await call('POST', `${authBase}/accounts:signUp?key=any`, null,
    { email, password: 'correct horse battery', returnSecureToken: true });
  assert.equal(status, 200, `sign-up of ${email} failed: ${text}`);
  const { localId, idToken } = JSON.parse(text);
  return { uid: localId, token: idToken };
}

const entry = { fields: { site: { stringValue: 'example.org' }, secret: { stringValue: 'ciphertext' } } };

function parentAndId(path) {
  const cut = path.lastIndexOf('/');
  return [path.slice(0, cut), path.slice(cut + 1)];
}

// Each operation takes a document (or, for list, a collection) path below documents/.
const operations = {
  get: (path, token) => call('GET', `${documents}/${path}`, token),
  create: (path, token) => {
    const [parent, id] = parentAndId(path);
    return call('POST', `${documents}/${parent}?documentId=${id}`, token, entry);
  },
  update: (path, token) => call('PATCH', `${documents}/${path}?currentDocument.exists=true`, token,
    { fields: { ...entry.fields, secret: { stringValue: 'changed' } } }),
  delete: (path, token) => call('DELETE', `${documents}/${path}`, token),
  list: (path, token) => call('GET', `${documents}/${path}`, token),
  // A query across every "passwords" collection of every account.
  collectionGroup: (path, token) => call('POST', `${documents}:runQuery`, token,
    { structuredQuery: { from: [{ collectionId: path, allDescendants: true }] } }),
};

// The account's collections: its entries, and beside them what other clients do not know of.
const ownCollections = [
  'passwords', 'oneTimeCodes', 'autoTypeSequences', 'browserFills', 'passwordHistory', 'trash',
  'deviceWrites',
];

// who: alice, bob or nobody. path: {alice}/{bob} become uids, {id} a fresh document id.
// Targets of get/update/delete are created beforehand, so a denial is not a mere "not found".
const outside = "outside the account's collections";
const cases = [
  ...ownCollections.flatMap((collection) => [
    ...['create', 'get', 'update', 'delete', 'list'].map((op) =>
      ({ group: `own ${collection}`, who: 'alice', op, path: `users/{alice}/${collection}${op === 'list' ? '' : '/{id}'}`, allowed: true })),
    ...['get', 'create', 'update', 'delete', 'list'].map((op) =>
      ({ group: `another account's ${collection}`, who: 'bob', op, path: `users/{alice}/${collection}${op === 'list' ? '' : '/{id}'}`, allowed: false })),
    ...['get', 'create', 'update', 'delete', 'list'].map((op) =>
      ({ group: `${collection} signed out`, who: 'nobody', op, path: `users/{alice}/${collection}${op === 'list' ? '' : '/{id}'}`, allowed: false })),
    { group: outside, who: 'alice', op: 'collectionGroup', path: collection, allowed: false },
    { group: outside, who: 'alice', op: 'create', path: `users/{alice}/${collection}/{id}/history/{id}`, allowed: false },
  ]),

  { group: outside, who: 'alice', op: 'get', path: 'users/{alice}', allowed: false },
  { group: outside, who: 'alice', op: 'update', path: 'users/{alice}', allowed: false },
  { group: outside, who: 'alice', op: 'list', path: 'users', allowed: false },
  { group: outside, who: 'alice', op: 'create', path: 'users/{alice}/notes/{id}', allowed: false },
  { group: outside, who: 'alice', op: 'get', path: 'config/{id}', allowed: false },
  { group: outside, who: 'alice', op: 'create', path: 'config/{id}', allowed: false },
  { group: outside, who: 'alice', op: 'create', path: 'passwords/{id}', allowed: false },
  { group: outside, who: 'alice', op: 'create', path: 'oneTimeCodes/{id}', allowed: false },
];

const accounts = { nobody: { uid: null, token: null } };

before(async () => {
  [accounts.alice, accounts.bob] = await Promise.all([signUp('alice'), signUp('bob')]);
  // Something for the list and query cases to find.
  for (const collection of ownCollections) {
    const seed = `users/${accounts.alice.uid}/${collection}/seed`;
    const put = await call('PATCH', `${documents}/${seed}`, OWNER, entry);
    assert.equal(put.status, 200, `seeding ${seed} failed: ${put.text}`);
  }
});

for (const group of [...new Set(cases.map((c) => c.group))]) {
  describe(group, () => {
    for (const c of cases.filter((k) => k.group === group)) {
      test(`${c.who} ${c.op} ${c.path}: ${c.allowed ? 'allowed' : 'denied'}`, async () => {
        const id = randomUUID();
        const path = c.path
          .replaceAll('{alice}', accounts.alice.uid)
          .replaceAll('{bob}', accounts.bob.uid)
          .replaceAll('{id}', id);
        if (['get', 'update', 'delete'].includes(c.op)) {
          const seeded = await call('PATCH', `${documents}/${path}`, OWNER, entry);
          assert.equal(seeded.status, 200, `seeding ${path} failed: ${seeded.text}`);
        }
        const { status, text } = await operations[c.op](path, accounts[c.who].token);
        if (c.allowed) {
          assert.equal(status, 200, `expected success, got ${status}: ${text}`);
        } else {
          assert.equal(status, 403, `expected PERMISSION_DENIED, got ${status}: ${text}`);
        }
      });
    }
  });
}
