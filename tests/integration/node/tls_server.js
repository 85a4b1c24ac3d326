#!/usr/bin/env node
// An HTTPS server on Node's https module, as an application writes it: one
// server per certificate and key file. Node loads the engine either through
// OpenSSL's configuration (`node --openssl-shared-config` with OPENSSL_CONF)
// or, with --engine-by-id, through crypto.setEngine('quillon') before any
// server is made, which finds the engine by its id in the folder
// OPENSSL_ENGINES names.
//
//   tls_server.js [--engine-by-id] --serve CERT:KEY [--serve CERT:KEY ...]
//
// Each --serve gets a port of its own on 127.0.0.1. Once all of them listen,
// one line on standard output names their ports in order:
//
//     listening ports=<port>,<port>
//
// Every response's body is the server's pid. A handshake that fails is told
// on standard error. Ends on SIGTERM.
"use strict";
const crypto = require("crypto");
const fs = require("fs");
const https = require("https");

const pairs = [];
let byId = false;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--engine-by-id") {
    byId = true;
  } else if (args[i] === "--serve" && i + 1 < args.length) {
    const [cert, key] = args[++i].split(":");
    pairs.push({ cert, key });
  } else {
    console.error(`usage: tls_server.js [--engine-by-id] --serve CERT:KEY ...; not ${args[i]}`);
    process.exit(2);
  }
}
if (byId) crypto.setEngine("quillon");

const body = `${process.pid}\n`;
let listening = 0;
const servers = pairs.map(({ cert, key }) => {
  const server = https.createServer(
    {
      cert: fs.readFileSync(cert),
      key: fs.readFileSync(key),
      minVersion: "TLSv1.2",
      // ECDHE only: an RSA key exchange needs a private decryption, which
      // the engine refuses.
      ciphers: "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256",
    },
    (request, response) => {
      response.writeHead(200, { "Content-Length": body.length, Connection: "close" });
      response.end(body);
    },
  );
  server.on("tlsClientError", (error) => console.error(`handshake failed: ${error.message}`));
  server.listen(0, "127.0.0.1", () => {
    if (++listening === pairs.length) {
      console.log(`listening ports=${servers.map((s) => s.address().port).join(",")}`);
    }
  });
  return server;
});
process.on("SIGTERM", () => process.exit(0));
