// A CONNECT proxy for tests: it opens tunnels from a local address of its own
// (127.0.0.9 by default), so that the stand-in tells proxied requests by
// their peer address, and records every tunnel it is asked for. With `user`
// and `password` it asks for Basic credentials (407 otherwise).
//
// In a test: const proxy = await startConnectProxy({ user, password });
//   proxy.port; proxy.tunnels() -> [{ target, user, refused }]; await proxy.close();
// As a program: node connect_proxy.mjs [--user U --password P] prints its port
// on a line of its own and ends when its standard input closes.
import net from 'node:net';
import http from 'node:http';
import dns from 'node:dns/promises';
import { fileURLToPath } from 'node:url';

export function startConnectProxy({ user, password, bindAddress = '127.0.0.9' } = {}) {
  const tunnels = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => res.writeHead(405).end());
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('connect', async (req, client, head) => {
    const auth = req.headers['proxy-authorization'] ?? '';
    const given = auth.startsWith('Basic ') ? Buffer.from(auth.slice(6), 'base64').toString('utf8') : null;
    const entry = { target: req.url, user: given?.split(':')[0] ?? null, refused: false };
    tunnels.push(entry);
    if (user !== undefined && given !== `${user}:${password}`) {
      entry.refused = true;
      client.end('HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="prueba"\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const [host, port] = [req.url.slice(0, req.url.lastIndexOf(':')), Number(req.url.slice(req.url.lastIndexOf(':') + 1))];
    try {
      const { address } = await dns.lookup(host.replace(/^\[|\]$/g, ''), { family: 4 });
      const upstream = net.connect({ host: address, port, localAddress: bindAddress }, () => {
        client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
        if (head.length) upstream.write(head);
        upstream.pipe(client);
        client.pipe(upstream);
      });
      sockets.add(upstream);
      upstream.on('close', () => sockets.delete(upstream));
      upstream.on('error', () => client.destroy());
      client.on('error', () => upstream.destroy());
    } catch {
      client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        tunnels: () => tunnels.map((t) => ({ ...t })),
        close: () => new Promise((done) => {
          for (const s of sockets) s.destroy();
          server.close(() => done());
        }),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  const proxy = await startConnectProxy({ user: arg('--user'), password: arg('--password') });
  process.stdout.write(`${proxy.port}\n`);
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
