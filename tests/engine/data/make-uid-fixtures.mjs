// Makes a key whose user IDs are bound in different ways, for the tests of
// which user IDs name a key:
//   npm install openpgp@6 && node make-uid-fixtures.mjs
// Run once; uids.pub and uids.sec, written beside it, are committed. The key
// is not protected. Its user IDs:
//   "Alice <alice@uid.example>"  bound by a valid self-signature (primary)
//   "Dave <dave@uid.example>"    its only self-signature expired in 2020
//   "Eve <eve@uid.example>"      bound, then revoked by the key itself
import * as openpgp from 'openpgp';
import fs from 'fs';
import path from 'path';

const here = path.dirname(new URL(import.meta.url).pathname);
const put = (name, bytes) => fs.writeFileSync(path.join(here, name), bytes);

const { privateKey } = await openpgp.generateKey({
  type: 'ecc', curve: 'curve25519Legacy', format: 'object',
  userIDs: [{ name: 'Alice', email: 'alice@uid.example' }, { name: 'Eve', email: 'eve@uid.example' }],
  date: new Date('2019-12-01T00:00:00Z'),
});

// A self-signature over a user ID, made as the key's own certifications are,
// with the properties given.
async function selfSignature(uidPacket, props, date) {
  const sig = new openpgp.SignaturePacket();
  Object.assign(sig, {
    publicKeyAlgorithm: privateKey.keyPacket.algorithm,
    hashAlgorithm: openpgp.enums.hash.sha256,
    issuerKeyID: privateKey.getKeyID(),
    issuerFingerprint: privateKey.keyPacket.getFingerprintBytes(),
    issuerKeyVersion: privateKey.keyPacket.version,
  }, props);
  await sig.sign(privateKey.keyPacket, { userID: uidPacket, key: privateKey.keyPacket }, date, false, openpgp.config);
  return sig;
}

const dave = openpgp.UserIDPacket.fromObject({ name: 'Dave', email: 'dave@uid.example' });
const daveSig = await selfSignature(dave, {
  signatureType: openpgp.enums.signature.certPositive,
  keyFlags: [openpgp.enums.keyFlags.certifyKeys | openpgp.enums.keyFlags.signData],
  signatureExpirationTime: 24 * 3600,
  signatureNeverExpires: false,
}, new Date('2020-01-01T00:00:00Z'));

const eve = privateKey.users.find(u => u.userID && u.userID.email === 'eve@uid.example');
const eveRevocation = await selfSignature(eve.userID, {
  signatureType: openpgp.enums.signature.certRevocation,
  reasonForRevocationFlag: openpgp.enums.reasonForRevocation.userIDInvalid,
  reasonForRevocationString: 'no longer used',
}, new Date('2020-02-01T00:00:00Z'));

// Packets in order: primary key, then each user ID with its signatures, then subkeys.

const secret = privateKey.toPacketList();
const pub = privateKey.toPublic().toPacketList();
function assemble(packets) {
  const out = new openpgp.PacketList();
  let placed = false;
  for (const p of packets) {
    if (!placed && (p instanceof openpgp.PublicSubkeyPacket || p instanceof openpgp.SecretSubkeyPacket)) {
      out.push(dave, daveSig);
      placed = true;
    }
    out.push(p);
    if (p instanceof openpgp.SignaturePacket && eve.selfCertifications.includes(p)) out.push(eveRevocation);
  }
  return out.write();
}

put('uids.sec', assemble(secret));
put('uids.pub', assemble(pub));
