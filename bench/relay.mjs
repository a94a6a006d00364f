// A TCP relay that plays a network's round-trip time: every chunk, in each
// direction, reaches the other side half the round trip after it arrived, in
// order. It listens on the service's port on both loopback addresses (WebKit
// connects over ::1, others over 127.0.0.1) and forwards to the service on
// another port. It counts the connections it carried and, from the first
// bytes of each, the TLS handshakes and whether the client offered and the
// server took a session to resume.
import net from 'node:net';

// The extensions of a TLS ClientHello or ServerHello record at the start of
// `buf`, by number, or null when the bytes are no such record.
export function helloExtensions(buf) {
  try {
    if (buf[0] !== 0x16) return null;
    let p = 5; // record header
    const type = buf[p];
    if (type !== 1 && type !== 2) return null;
    p += 4 + 2 + 32; // handshake header, version, random
    p += 1 + buf[p]; // session id
    if (type === 1) {
      p += 2 + buf.readUInt16BE(p); // cipher suites
      p += 1 + buf[p]; // compression methods
    } else {
      p += 2 + 1; // the chosen suite and compression
    }
    const end = p + 2 + buf.readUInt16BE(p);
    const out = new Set();
    for (p += 2; p + 4 <= end && p + 4 <= buf.length; p += 4 + buf.readUInt16BE(p + 2)) out.add(buf.readUInt16BE(p));
    return out;
  } catch {
    return null;
  }
}

const PRE_SHARED_KEY = 41;

export async function startRelay({ port, target, hosts = ['127.0.0.1', '::1'] }) {
  let delay = 0;
  const connections = [];
  const sockets = new Set();

  // Writes each chunk `delay` ms after it came, never before an earlier one.
  function delayed(to) {
    let last = 0;
    return (chunk) => {
      const at = Math.max(performance.now() + delay, last);
      last = at;
      setTimeout(() => to.destroyed || to.write(chunk), at - performance.now());
    };
  }

  function carry(client) {
    const record = { opened: Date.now(), tls: false, offeredResume: false, resumed: false, family: client.remoteFamily };
    connections.push(record);
    const server = net.connect(target);
    sockets.add(client).add(server);
    const toServer = delayed(server);
    const toClient = delayed(client);
    let firstUp = true;
    let firstDown = true;
    client.on('data', (chunk) => {
      if (firstUp) {
        firstUp = false;
        const ext = helloExtensions(chunk);
        record.tls = ext !== null;
        record.offeredResume = !!ext?.has(PRE_SHARED_KEY);
      }
      toServer(chunk);
    });
    server.on('data', (chunk) => {
      if (firstDown) {
        firstDown = false;
        record.resumed = !!helloExtensions(chunk)?.has(PRE_SHARED_KEY);
      }
      toClient(chunk);
    });
    // A side's end, after what came before it.
    const ender = (to) => () => setTimeout(() => to.end(), delay);
    client.on('end', ender(server));
    server.on('end', ender(client));
    for (const [a, b] of [[client, server], [server, client]]) {
      a.on('error', () => b.destroy());
      a.on('close', () => {
        sockets.delete(a);
        setTimeout(() => b.destroy(), delay + 50);
      });
    }
  }

  const servers = [];
  for (const host of hosts) {
    const srv = net.createServer({ noDelay: true }, carry);
    await new Promise((resolve, reject) => {
      srv.once('error', reject);
      srv.listen({ host, port, ipv6Only: host.includes(':') }, resolve);
    });
    servers.push(srv);
  }

  return {
    // Half of `rtt` each way from now on.
    setRtt(rtt) {
      delay = rtt / 2;
    },
    // Connections carried since `since` (ms since the epoch).
    connections(since = 0) {
      return connections.filter((c) => c.opened >= since);
    },
    async close() {
      for (const s of sockets) s.destroy();
      await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
    },
  };
}
