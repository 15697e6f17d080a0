// A minisign key pair made at test time, writing public-key and signature files the way the
// minisign tool does, so tests sign bundles and installers without any committed key.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';

export interface MinisignSigner {
  /** Base64 of the public-key file: the form the program is configured with. */
  publicKeyBase64: string;
  /** The text of a signature file over the bytes: prehashed ("ED") unless legacy is asked for. */
  /** A signature file; `trusted` is its trusted comment (an installer's names version, target and arch). */
  sign(bytes: string | Buffer, legacy?: boolean, trusted?: string): string;
}

export function makeMinisignSigner(): MinisignSigner {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519');
  const keyId = randomBytes(8);
  const rawPublic = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  const keyFile = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), keyId, rawPublic]).toString('base64')}\n`;
  return {
    publicKeyBase64: Buffer.from(keyFile).toString('base64'),
    sign(bytes, legacy = false, trusted = 'timestamp:1700000000\tfile:update') {
      const data = Buffer.from(bytes);
      const message = legacy ? data : createHash('blake2b512').update(data).digest();
      const signature = sign(null, message, privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      return (
        'untrusted comment: signature from minisign secret key\n' +
        `${Buffer.concat([Buffer.from(legacy ? 'Ed' : 'ED'), keyId, signature]).toString('base64')}\n` +
        `trusted comment: ${trusted}\n${global.toString('base64')}\n`
      );
    },
  };
}
