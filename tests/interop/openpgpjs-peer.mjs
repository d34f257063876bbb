// OpenPGP.js as a peer for the interop tests: runs the jobs of a JSON file
// (an array) one after the other and prints one line per job,
//   ID <tab> ok <tab> signature=valid|invalid|none <tab> compressed=yes|no
// or ID <tab> error <tab> message. Run from a folder where openpgp is installed.
import * as openpgp from 'openpgp';
import fs from 'fs';

const read = path => new Uint8Array(fs.readFileSync(path));
const isArmour = bytes => new TextDecoder().decode(bytes.subarray(0, 5)) === '-----';

async function readKeys(paths, secret) {
  const keys = [];
  for (const path of paths) {
    const bytes = read(path);
    const found = secret
      ? await (isArmour(bytes) ? openpgp.readPrivateKeys({ armoredKeys: new TextDecoder().decode(bytes) })
                               : openpgp.readPrivateKeys({ binaryKeys: bytes }))
      : await (isArmour(bytes) ? openpgp.readKeys({ armoredKeys: new TextDecoder().decode(bytes) })
                               : openpgp.readKeys({ binaryKeys: bytes }));
    keys.push(...found);
  }
  return keys;
}

async function unlocked(paths, passphrase) {
  const keys = await readKeys(paths, true);
  return Promise.all(keys.map(k => (k.isDecrypted() ? k : openpgp.decryptKey({ privateKey: k, passphrase }))));
}

async function readAnyMessage(bytes) {
  return isArmour(bytes) ? openpgp.readMessage({ armoredMessage: new TextDecoder().decode(bytes) })
                         : openpgp.readMessage({ binaryMessage: bytes });
}

const kinds = {
  curve25519: { type: 'ecc', curve: 'curve25519Legacy' },
  rsa: { type: 'rsa', rsaBits: 3072 },
  p256: { type: 'ecc', curve: 'nistP256' },
  // A v6 key (Ed25519 and X25519 of their own algorithm numbers).
  v6: { type: 'curve25519', config: { v6Keys: true } },
};

// The versions of a message's session key packets and of its encrypted data.
function versions(message) {
  const of = tag => message.packets.filterByTag(tag).map(p => p.version).join(',');
  return `pkesk=${of(openpgp.enums.packet.publicKeyEncryptedSessionKey)}` +
         `\tseipd=${of(openpgp.enums.packet.symEncryptedIntegrityProtectedData)}`;
}

async function run(job) {
  if (job.op === 'genkey') {
    const made = await openpgp.generateKey({
      ...kinds[job.kind], userIDs: [{ name: job.name, email: job.email }], passphrase: job.passphrase,
      format: 'binary' });
    fs.writeFileSync(job.pub, made.publicKey);
    fs.writeFileSync(job.sec, made.privateKey);
    return 'ok';
  }
  if (job.op === 'encrypt') {
    const data = read(job.in);
    const message = await openpgp.createMessage({ binary: data });
    const options = {
      message, encryptionKeys: await readKeys(job.to, false), format: job.armor ? 'armored' : 'binary',
      config: { preferredCompressionAlgorithm: job.compress ? openpgp.enums.compression.zlib
                                                            : openpgp.enums.compression.uncompressed } };
    if (job.sign) options.signingKeys = await unlocked(job.sign, job.passphrase);
    fs.writeFileSync(job.out, await openpgp.encrypt(options));
    return 'ok';
  }
  if (job.op === 'decrypt') {
    const message = await readAnyMessage(read(job.in));
    const decryptionKeys = await unlocked(job.keys, job.passphrase);
    // Decrypted by hand first, to see whether a compressed packet was inside.
    const inner = await message.decrypt(decryptionKeys);
    const compressed = inner.packets.findPacket(openpgp.enums.packet.compressedData) ? 'yes' : 'no';
    const result = await openpgp.decrypt({
      message: await readAnyMessage(read(job.in)), decryptionKeys, verificationKeys: await readKeys(job.verify, false),
      format: 'binary' });
    let signature = 'none';
    if (result.signatures.length > 0) {
      try {
        await Promise.all(result.signatures.map(s => s.verified));
        signature = 'valid';
      } catch {
        signature = 'invalid';
      }
    }
    fs.writeFileSync(job.out, result.data);
    const line = `ok\tsignature=${signature}\tcompressed=${compressed}`;
    return job.versions ? `${line}\t${versions(await readAnyMessage(read(job.in)))}` : line;
  }
  throw new Error(`unknown job ${job.op}`);
}

for (const job of JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))) {
  try {
    console.log(`${job.id}\t${await run(job)}`);
  } catch (e) {
    console.log(`${job.id}\terror\t${String(e.message).replace(/\s+/g, ' ')}`);
  }
}
