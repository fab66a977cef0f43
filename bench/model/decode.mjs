// parseModel of a 20 000-triangle type 3 model against JSON.parse of the
// same geometry as the service's ready mesh, in the same node process.
// Prints each round, the medians and the ratio decode / JSON.parse.
//
//   node bench/model/decode.mjs [ROUNDS] [ITERATIONS]   (defaults: 9, 50)
import { parseModel } from "../../frontend/js/model/model_decode.js";
import { palette } from "../../frontend/js/model/palette.js";
import { heightField, referenceMeshJson, typeThreeFile } from "./mesh.mjs";

const rounds = Number(process.argv[2] ?? 9);
const iterations = Number(process.argv[3] ?? 50);

const mesh = heightField();
const file = typeThreeFile(mesh);
const json = referenceMeshJson(mesh);
palette(); // built once per page; not part of a decode

// The decode must give the geometry back before it is worth timing.
const model = parseModel(file);
const corners = mesh.triangles.flat();
if (model.format !== "type3" || model.triangleCount !== 20000 || model.triangleIndices.some((v, i) => v !== corners[i])) {
  throw new Error("the benchmark model does not decode to its geometry");
}
if (mesh.vertices.some((v, i) => model.positions[3 * i] !== v[0] || model.positions[3 * i + 1] !== -v[1] || model.positions[3 * i + 2] !== v[2])) {
  throw new Error("the benchmark model's vertices do not decode");
}

function time(work) {
  const start = process.hrtime.bigint();
  let keep = 0;
  for (let i = 0; i < iterations; i++) keep += work().triangleCount;
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6 / iterations;
  if (keep !== iterations * 20000) throw new Error("lost work");
  return elapsed;
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const decode = [];
const parse = [];
for (let round = 0; round < rounds + 1; round++) {
  const d = time(() => parseModel(file));
  const p = time(() => JSON.parse(json));
  if (round === 0) continue; // warm-up
  decode.push(d);
  parse.push(p);
  console.log(`round ${round}: parseModel ${d.toFixed(3)} ms, JSON.parse ${p.toFixed(3)} ms`);
}
console.log(`model: ${file.length} bytes (type 3), ready mesh: ${json.length} bytes of JSON; ${mesh.vertices.length} vertices, 20000 triangles`);
console.log(`median parseModel ${median(decode).toFixed(3)} ms, JSON.parse ${median(parse).toFixed(3)} ms`);
console.log(`ratio parseModel / JSON.parse: ${(median(decode) / median(parse)).toFixed(2)} (target <= 0.5)`);
