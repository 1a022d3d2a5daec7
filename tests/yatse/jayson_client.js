// A real JSON-RPC client against the server: one call, then a batch.
const jayson = require('jayson/promise');

const port = Number(process.argv[2]);
const client = jayson.Client.http({ host: '127.0.0.1', port, path: '/jsonrpc' });

(async () => {
  console.log(JSON.stringify(await client.request('JSONRPC.Ping', [], 7)));
  const batch = [
    client.request('Input.Down', [], 1, false),
    client.request('Application.SetVolume', { volume: 55.7 }, 2, false),
    client.request('XBMC.GetInfoLabels', { labels: ['System.FriendlyName'] }, 3, false),
  ];
  console.log(JSON.stringify(await client.request(batch)));
})().catch((e) => {
  console.error('client error:', e);
  process.exit(1);
});
