// Makes the keys and messages of newer formats that the engine tests read:
//   npm install openpgp@6 && node make-fixtures.mjs
// Run once; the files it writes beside it are committed. No key is protected.
import * as openpgp from 'openpgp';
import fs from 'fs';
import path from 'path';

const here = path.dirname(new URL(import.meta.url).pathname);
const put = (name, bytes) => fs.writeFileSync(path.join(here, name), bytes);
const keys = {};

async function key(name, options, config = {}) {
  const made = await openpgp.generateKey({
    userIDs: [{ name: `${name} key`, email: `${name}@js.example` }], format: 'object', ...options, config });
  keys[name] = made.privateKey;
  put(`${name}.pub`, made.publicKey.write());
  put(`${name}.sec`, made.privateKey.write());
}

await key('plain', { type: 'ecc', curve: 'curve25519Legacy' });          // v4 EdDSA + ECDH: readable
await key('aead', { type: 'ecc', curve: 'curve25519Legacy' }, { aeadProtect: true }); // asks for SEIPD v2
await key('x25519', { type: 'curve25519' });                              // v4, Ed25519 + X25519 (RFC 9580)
await key('x448', { type: 'curve448' });                                  // v4, Ed448 + X448
await key('v6', { type: 'curve25519' }, { v6Keys: true });                // v6 key

const text = 'from OpenPGP.js\n';
const message = await openpgp.createMessage({ binary: new TextEncoder().encode(text) });
const pub = name => keys[name].toPublic();
const encrypt = options => openpgp.encrypt({ message, format: 'binary', ...options });

for (const name of ['plain', 'x25519', 'x448', 'v6']) put(`to-${name}.pgp`, await encrypt({ encryptionKeys: pub(name) }));
for (const name of ['x448', 'v6'])
  put(`signed-${name}.pgp`, await openpgp.sign({ message, signingKeys: keys[name], format: 'binary' }));
put('signenc-x25519.pgp', await encrypt({ encryptionKeys: pub('plain'), signingKeys: keys.x25519 }));
put('aead-key.pgp', await encrypt({ encryptionKeys: pub('aead') }));
put('aead-pass.pgp', await encrypt({ passwords: ['aead pass'], config: { aeadProtect: true } }));

// Compressed packets padded the way sq pads them: bytes after the compressed
// stream, inside the packet. Stored deflate blocks give the stream an exact
// length; librnp refills 16384 bytes of it at a time.
const be32 = n => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
function stored(data) {
  const out = [];
  for (let at = 0; ; at += 65535) {
    const part = data.subarray(at, at + 65535), last = at + 65535 >= data.length;
    out.push(last ? 1 : 0, part.length & 255, part.length >> 8, ~part.length & 255, (~part.length >> 8) & 255, ...part);
    if (last) return new Uint8Array(out);
  }
}
async function padded(name, streamLength, paddingLength) {
  const overhead = 5 * Math.ceil((streamLength - 5) / 65540) + 12; // block headers, literal header and fields
  const letters = new Uint8Array(streamLength - overhead).map((_, i) => 0x61 + (i % 26));
  const body = [0x62, 0, 0, 0, 0, 0, ...letters];
  const stream = stored(new Uint8Array([0xcb, 0xff, ...be32(body.length), ...body]));
  if (stream.length !== streamLength) throw new Error(`${name}: a stream of ${stream.length}`);
  const compressed = new openpgp.CompressedDataPacket();
  compressed.algorithm = openpgp.enums.compression.zip;
  compressed.compressed = new Uint8Array([...stream, ...new Uint8Array(paddingLength).map((_, i) => (i * 151 + 7) & 255)]);
  const list = new openpgp.PacketList();
  list.push(compressed);
  put(name, await openpgp.encrypt({ message: new openpgp.Message(list), encryptionKeys: pub('plain'), format: 'binary',
    config: { preferredCompressionAlgorithm: openpgp.enums.compression.uncompressed } }));
}
await padded('pad-none-at-refill.pgp', 3 * 16384, 0);
await padded('pad-into-next-refill.pgp', 16000, 500);
await padded('pad-past-refills.pgp', 20000, 5 * 16384 - 1 - 20000);
