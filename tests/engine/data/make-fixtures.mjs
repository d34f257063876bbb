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
