// A provider stand-in on 127.0.0.1 with a certificate for allow-listed host names, issued by
// a throwaway certificate authority. A test build of the app is pointed at it with
// TALVO_TEST_CONNECT_TO and TALVO_TEST_CA_FILE, so no request leaves the machine.
import { createHash, createPublicKey } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { createServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { issueCertificates } from '../fakes/tlsCertificates.mjs';
import { APP_VERSION } from '../web/core/appVersion';

/** Where the app (a Linux x86-64 build) asks for a newer installer, at start and from the page. */
export const INSTALLER_ENDPOINT = `/api/updates/linux/x86_64/${APP_VERSION}`;

export interface FakeRequest {
  method: string;
  host: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

export interface FakeReply {
  /** Only a request of this method takes the reply (a CORS preflight may or may not come first). */
  method?: string;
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
  /** Standing answers by path (without the query), taken before the queue; a test may change them. */
  routes: Map<string, (request: FakeRequest, res: ServerResponse<IncomingMessage>) => void>;
  /** The environment that sends the app's requests for the hosts here. */
  env(): Record<string, string>;
  close(): Promise<void>;
}

export async function startTlsFake(hosts: string[]): Promise<TlsFake> {
  const certificates = issueCertificates(hosts);
  const requests: FakeRequest[] = [];
  const replies: FakeReply[] = [];
  const routes: TlsFake['routes'] = new Map();
  const server: Server = createServer({ key: certificates.key, cert: certificates.cert }, (req, res) => {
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
      const route = routes.get(request.path.split('?')[0] ?? '');
      if (route) {
        route(request, res);
        return;
      }
      const index = replies.findIndex((queued) => !queued.method || queued.method === request.method);
      const reply = (index >= 0 ? replies.splice(index, 1)[0] : undefined) ?? {
        status: 200,
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ method: request.method, path: request.path, size: request.body.length }),
      };
      res.writeHead(reply.status, reply.headers ?? {});
      res.end(reply.body ?? '');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    port,
    caFile: certificates.caFile,
    spki: createHash('sha256')
      .update(createPublicKey(certificates.key).export({ type: 'spki', format: 'der' }))
      .digest('base64'),
    requests,
    replies,
    routes,
    env: () => ({
      TALVO_TEST_CONNECT_TO: hosts.map((h) => `${h}:443:127.0.0.1:${port}`).join(','),
      TALVO_TEST_CA_FILE: certificates.caFile,
    }),
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      certificates.remove();
    },
  };
}
