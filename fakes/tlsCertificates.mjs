// A throwaway certificate authority and one server certificate naming the given hosts, made
// with the openssl command in a fresh temporary folder.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/**
 * @param {string[]} hosts DNS names (wildcards such as "*.x.ai" allowed)
 * @returns {{dir: string, caFile: string, key: Buffer, cert: Buffer, remove(): void}}
 */
export function issueCertificates(hosts) {
  const dir = mkdtempSync(join(tmpdir(), 'talvo-tls-fake-'));
  const run = (/** @type {string[]} */ ...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run(
    'req',
    '-x509',
    ...ec,
    '-keyout',
    'ca.key',
    '-out',
    'ca.pem',
    '-days',
    '2',
    '-subj',
    '/CN=Talvo test CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  );
  run('req', ...ec, '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', '/CN=talvo-fake-providers');
  writeFileSync(
    join(dir, 'leaf.ext'),
    [`subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}`, 'basicConstraints=CA:FALSE', 'extendedKeyUsage=serverAuth'].join('\n'),
  );
  run('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem', '-days', '2', '-extfile', 'leaf.ext');
  return {
    dir,
    caFile: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'leaf.key')),
    cert: readFileSync(join(dir, 'leaf.pem')),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
