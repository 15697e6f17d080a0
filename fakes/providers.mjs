#!/usr/bin/env node
// The fake providers, for tests in every language.
//
//   node fakes/providers.mjs [--watch-stdin]
//
// Serves every allow-listed provider host over HTTPS on 127.0.0.1 with a certificate from a
// throwaway authority, and prints one JSON line once it is ready:
//   {"port": N, "admin": "http://127.0.0.1:M", "caFile": "...", "hosts": [...], "connectTo": "..."}
// connectTo is the TALVO_TEST_CONNECT_TO value that sends a test build's requests here, caFile
// the TALVO_TEST_CA_FILE. Requests are routed by their Host to that provider's fake. Control is
// over plain HTTP at `admin`:
//   POST   /__admin/replies   {path, provider?, host?, method?, status?, headers?, body?, raw?, base64?,
//                             fixture?, delayMs?, drop?, times?, gate?}  queue a reply (answered before any
//                             auth check); body is sent as JSON, raw as text, base64 as bytes,
//                             fixture ("png", "jpg", "wav", "mp3", "mp4") as that file; a reply
//                             with a gate is held until that gate is released
//   POST   /__admin/release   {gate}: lets the replies held by that gate (and later ones) answer
//   POST   /__admin/defaults  same shape: the route answers so until reset (after the auth check)
//   GET    /__admin/requests  [{provider, method, host, path, pathname, query, headers, body,
//                             bodyBase64, size, sha256, endedEarly}], oldest first; endedEarly
//                             when the client closed the exchange before the reply was sent
//   DELETE /__admin/requests  forget the recorded requests
//   GET    /__admin/state     every provider's state by id; POST {id: {members}} merges into it
//   POST   /__admin/reset     queues, defaults, log, state and stored files back to the start
// A path matches the request path without its query unless it holds a "?". With --watch-stdin
// the process exits when its standard input closes.
import { parseArgs } from 'node:util';
import { startProviderFakes } from './providers/server.mjs';

const { values } = parseArgs({ options: { 'watch-stdin': { type: 'boolean' } } });
const fakes = await startProviderFakes();
const { port, admin, caFile, hosts, connectTo } = fakes;
process.stdout.write(`${JSON.stringify({ port, admin, caFile, hosts, connectTo })}\n`);

const stop = () => fakes.close().finally(() => process.exit(0));
if (values['watch-stdin']) {
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
