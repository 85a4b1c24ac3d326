// The same five operations as pq_bench.cpp in @noble/post-quantum: prints one
// JSON object of nanoseconds per operation. Argument: the node_modules folder.
const modules = process.argv[2];
const { ml_kem768 } = await import(`${modules}/@noble/post-quantum/ml-kem.js`);
const { ml_dsa65 } = await import(`${modules}/@noble/post-quantum/ml-dsa.js`);

function time(fn) {
  for (let i = 0; i < 20; i++) fn();  // warm up the JIT
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 1_000_000_000n || n < 50) {
    fn();
    n++;
    elapsed = process.hrtime.bigint() - start;
  }
  return Number(elapsed) / n;
}

const kem = ml_kem768.keygen();
const { cipherText } = ml_kem768.encapsulate(kem.publicKey);
const dsa = ml_dsa65.keygen();
const msg = new Uint8Array(32).fill(0x5a);
const sig = ml_dsa65.sign(msg, dsa.secretKey);
console.log(
  JSON.stringify({
    'pq/mlkem768_keygen': time(() => ml_kem768.keygen()),
    'pq/mlkem768_encaps': time(() => ml_kem768.encapsulate(kem.publicKey)),
    'pq/mlkem768_decaps': time(() => ml_kem768.decapsulate(cipherText, kem.secretKey)),
    'pq/mldsa65_sign': time(() => ml_dsa65.sign(msg, dsa.secretKey)),
    'pq/mldsa65_verify': time(() => ml_dsa65.verify(sig, msg, dsa.publicKey)),
  }),
);
