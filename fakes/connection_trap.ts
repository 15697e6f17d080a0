// A TCP listener on 127.0.0.1 that only counts the connections it gets: where requests that
// must never leave the program would land.
import { createServer, type AddressInfo, type Server } from 'node:net';

export interface ConnectionTrap {
  port: number;
  connections(): number;
  close(): Promise<void>;
}

export async function startConnectionTrap(): Promise<ConnectionTrap> {
  let count = 0;
  const server: Server = createServer((socket) => {
    count += 1;
    socket.destroy();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: (server.address() as AddressInfo).port,
    connections: () => count,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
