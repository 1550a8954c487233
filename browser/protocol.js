// The extension's end of the sealed conversation with the Ostrel app: the same crypto_box
// (X25519, XSalsa20-Poly1305, via TweetNaCl) and the same nonces, pairing code and proofs as
// the app's BoxSession. Loaded as a classic script: importScripts() in Chromium's service
// worker, the background scripts list in Firefox.
(function (global) {
  'use strict';

  const nacl = global.nacl;
  const TOWARDS_APP = 1;
  const TOWARDS_EXTENSION = 2;
  const COUNTER_OFFSET = 16;
  const WINDOW = 64n;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder('utf-8', { fatal: true });

  function toBase64(bytes) {
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
  }

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function concat(...parts) {
    const all = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.length;
    }
    return all;
  }

  // Each counter of the app's replies is taken once (see the app's ReplayWindow).
  class ReplayWindow {
    constructor() {
      this.highest = 0n;
      this.seen = 0n;
    }

    accept(counter) {
      if (counter === 0n) return false;
      if (counter > this.highest) {
        const shift = counter - this.highest;
        this.seen = shift >= WINDOW ? 1n : ((this.seen << shift) | 1n) & ((1n << WINDOW) - 1n);
        this.highest = counter;
        return true;
      }
      const back = this.highest - counter;
      if (back >= WINDOW) return false;
      const bit = 1n << back;
      if (this.seen & bit) return false;
      this.seen |= bit;
      return true;
    }
  }

  class Session {
    constructor() {
      this.keys = nacl.box.keyPair();
      this.peer = null;
      this.shared = null;
      this.sent = 0n;
      this.received = new ReplayWindow();
    }

    get publicKey() {
      return toBase64(this.keys.publicKey);
    }

    setPeer(publicKey) {
      const peer = fromBase64(publicKey);
      if (peer.length !== nacl.box.publicKeyLength) throw new Error('bad key');
      this.peer = peer;
      this.shared = nacl.box.before(peer, this.keys.secretKey);
    }

    // A sealed message of `value` (JSON).
    seal(value) {
      const nonce = new Uint8Array(nacl.box.nonceLength);
      nonce[0] = TOWARDS_APP;
      nonce.set(nacl.randomBytes(COUNTER_OFFSET - 1), 1);
      this.sent += 1n;
      new DataView(nonce.buffer).setBigUint64(COUNTER_OFFSET, this.sent, false);
      const box = nacl.box.after(encoder.encode(JSON.stringify(value)), nonce, this.shared);
      return { type: 'sealed', nonce: toBase64(nonce), box: toBase64(box) };
    }

    // The value in a sealed message of the app's; throws for anything else.
    open(message) {
      const nonce = fromBase64(message.nonce);
      const box = fromBase64(message.box);
      if (nonce.length !== nacl.box.nonceLength || nonce[0] !== TOWARDS_EXTENSION) {
        throw new Error('not a reply of the app');
      }
      const plain = nacl.box.open.after(box, nonce, this.shared);
      if (!plain) throw new Error('the seal does not open');
      const counter = new DataView(nonce.buffer).getBigUint64(COUNTER_OFFSET, false);
      if (!this.received.accept(counter)) throw new Error('a reply seen before');
      return JSON.parse(decoder.decode(plain));
    }

    // The extension's key then the app's, as both ends cover them.
    transcript() {
      return concat(this.keys.publicKey, this.peer);
    }

    // Six digits both ends show, "123 456".
    async pairingCode() {
      const digest = new Uint8Array(await crypto.subtle.digest(
        'SHA-256', concat(encoder.encode('ostrel-pairing-code'), this.transcript())));
      const number = new DataView(digest.buffer).getUint32(0, false) % 1000000;
      const digits = String(number).padStart(6, '0');
      return `${digits.slice(0, 3)} ${digits.slice(3)}`;
    }

    // HMAC-SHA-256 of this session's keys under the association's key: `side` is 'extension'
    // for ours, 'app' for the one the app must show.
    async proof(associationKey, side) {
      const key = await crypto.subtle.importKey(
        'raw', fromBase64(associationKey), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
      const label = encoder.encode(side === 'app' ? 'ostrel-app-proof' : 'ostrel-extension-proof');
      return toBase64(new Uint8Array(
        await crypto.subtle.sign('HMAC', key, concat(label, this.transcript()))));
    }
  }

  global.OstrelProtocol = { Session, ReplayWindow, toBase64, fromBase64 };
}(globalThis));
