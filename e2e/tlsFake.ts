// A provider stand-in on 127.0.0.1 with a certificate for allow-listed host names, issued by
// a throwaway certificate authority. A test build of the app is pointed at it with
// TALVO_TEST_CONNECT_TO and TALVO_TEST_CA_FILE, so no request leaves the machine.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface FakeRequest {
  method: string;
  host: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

export interface FakeReply {
  status: number;
  headers?: Record<string, string>;
  body?: string | Buffer;
}

export interface TlsFake {
  port: number;
  caFile: string;
  /** The base64 SHA-256 of the certificate's public key, for Chromium's --ignore-certificate-errors-spki-list. */
  spki: string;
  requests: FakeRequest[];
  /** Replies handed out in order; when none is queued the fake answers 200 with a JSON echo. */
  replies: FakeReply[];
  /** The environment that sends the app's requests for the hosts here. */
  env(): Record<string, string>;
  close(): Promise<void>;
}

function issueCertificates(dir: string, hosts: string[]) {
  const run = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Talvo test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  run('req', ...ec, '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', `/CN=${hosts[0]}`);
  writeFileSync(join(dir, 'leaf.ext'), [
    `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}`,
    'basicConstraints=CA:FALSE',
    'extendedKeyUsage=serverAuth',
  ].join('\n'));
  run('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem',
    '-days', '2', '-extfile', 'leaf.ext');
}

export async function startTlsFake(hosts: string[]): Promise<TlsFake> {
  const dir = mkdtempSync(join(tmpdir(), 'talvo-tls-fake-'));
  issueCertificates(dir, hosts);
  const requests: FakeRequest[] = [];
  const replies: FakeReply[] = [];
  const server: Server = createServer(
    { key: readFileSync(join(dir, 'leaf.key')), cert: readFileSync(join(dir, 'leaf.pem')) },
    (req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (chunk: Buffer) => chunks.push(chunk));
      req.on('end', () => {
        const request: FakeRequest = {
          method: req.method ?? '',
          host: req.headers.host ?? '',
          path: req.url ?? '',
          headers: req.headers,
          body: Buffer.concat(chunks),
        };
        requests.push(request);
        const reply = replies.shift() ?? {
          status: 200,
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ method: request.method, path: request.path, size: request.body.length }),
        };
        res.writeHead(reply.status, reply.headers ?? {});
        res.end(reply.body ?? '');
      });
    },
  );
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  const publicKey = execFileSync('openssl', ['pkey', '-in', join(dir, 'leaf.key'), '-pubout', '-outform', 'DER']);
  const spki = createHash('sha256').update(publicKey).digest('base64');
  return {
    port,
    caFile: join(dir, 'ca.pem'),
    spki,
    requests,
    replies,
    env: () => ({
      TALVO_TEST_CONNECT_TO: hosts.map((h) => `${h}:443:127.0.0.1:${port}`).join(','),
      TALVO_TEST_CA_FILE: join(dir, 'ca.pem'),
    }),
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
