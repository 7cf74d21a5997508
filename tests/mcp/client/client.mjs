// Drives `pelmar --mcp` through the reference client library, as an outside
// program would, and prints what it saw as one JSON object on stdout.
// usage: node client.mjs <pelmar binary> <folder for the received PNGs>
// The server gets DISPLAY, HOME and the XDG folders of this process.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [binary, outDir] = process.argv.slice(2);
if (!binary || !outDir) {
  console.error('usage: node client.mjs <pelmar binary> <output folder>');
  process.exit(2);
}

const passed = ['DISPLAY', 'HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR',
  'XDG_PICTURES_DIR', 'QT_QPA_PLATFORM', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LANG', 'LC_ALL'];
const env = {};
for (const name of passed) if (process.env[name] !== undefined) env[name] = process.env[name];

// Width and height from a PNG's header, or null when it is not a PNG.
function pngSize(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature)) return null;
  if (bytes.toString('latin1', 12, 16) !== 'IHDR') return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// What a tool result holds: its texts and, for each image, the decoded size.
function summarise(result, saveAs) {
  const texts = [];
  const images = [];
  for (const item of result.content ?? []) {
    if (item.type === 'text') texts.push(item.text);
    if (item.type === 'image') {
      const bytes = Buffer.from(item.data, 'base64');
      const strict = bytes.toString('base64') === item.data;
      images.push({ mimeType: item.mimeType, size: pngSize(bytes), strictBase64: strict });
      if (saveAs) writeFileSync(join(outDir, saveAs), bytes);
    }
  }
  return { isError: result.isError === true, texts, images };
}

const transport = new StdioClientTransport({ command: binary, args: ['--mcp'], env, stderr: 'inherit' });
const client = new Client({ name: 'pelmar-e2e', version: '1.0.0' });
const report = {};
const slow = { timeout: 180000 };
const step = name => console.error(`client: ${name}`);

step('connect');
await client.connect(transport, slow);
report.server = client.getServerVersion();
report.capabilities = client.getServerCapabilities();

step('tools/list');
const listed = await client.listTools({}, slow);
report.tools = listed.tools.map(tool => tool.name);
report.required = Object.fromEntries(listed.tools.map(tool => [tool.name, tool.inputSchema.required ?? null]));

step('capture_screen');
report.captureScreen = summarise(await client.callTool({ name: 'capture_screen', arguments: {} }, undefined, slow),
  'mcp-capture-screen.png');
step('capture_region');
report.captureRegion = summarise(await client.callTool(
  { name: 'capture_region', arguments: { x: 10, y: 20, width: 300.5, height: 200 } }, undefined, slow),
  'mcp-capture-region.png');
step('capture_region, too small');
report.tooSmall = summarise(await client.callTool(
  { name: 'capture_region', arguments: { x: 10, y: 20, width: 3, height: 200 } }, undefined, slow));
step('capture_region, missing argument');
report.missingArgument = summarise(await client.callTool(
  { name: 'capture_region', arguments: { x: 10, y: 20, width: 30 } }, undefined, slow));
step('list_recent');
report.listRecent = summarise(await client.callTool({ name: 'list_recent', arguments: { limit: 5 } }, undefined, slow));
step('read_screen_text');
report.readScreenText = summarise(await client.callTool({ name: 'read_screen_text', arguments: {} }, undefined, slow));
step('unknown tool');
report.unknownTool = summarise(await client.callTool({ name: 'no_such_tool', arguments: {} }, undefined, slow));

// Closing standard input ends the server; time how long it takes to go.
const child = transport._process;
const exited = new Promise(resolve => child.once('exit', (code, signal) => resolve({ code, signal })));
const closedAt = process.hrtime.bigint();
const closing = client.close();
const { code, signal } = await exited;
report.exit = { code, signal, seconds: Number(process.hrtime.bigint() - closedAt) / 1e9 };
await closing;

process.stdout.write(JSON.stringify(report) + '\n');
