// Checks Kubernetes objects against the API schemas, with the validators of the npm
// package kubernetes-models (its models are generated from Kubernetes' OpenAPI schemas:
// types, formats, enums and required members).
//
//   node validate.mjs NODE_MODULES OBJECTS.json
//
// OBJECTS.json: [{"file": NAME, "object": {...}}, ...]. Prints one line per object;
// exit status 1 when one is refused or its kind is unknown.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";

const [modules, objectsFile] = process.argv.slice(2);
const require = createRequire(path.join(modules, "node_modules", "validate.cjs"));
const objects = JSON.parse(readFileSync(objectsFile, "utf8"));
let refused = 0;
for (const { file, object } of objects) {
  const where = `${file}: ${object.kind} ${object.metadata?.name ?? "(no name)"}`;
  // "v1" is the core group's module, "batch/v1" the batch group's.
  const group = String(object.apiVersion ?? "");
  let Model;
  try {
    Model = require(`kubernetes-models/${group}`)[object.kind];
  } catch {
    Model = undefined;
  }
  if (typeof Model !== "function") {
    console.log(`refused ${where}: no schema for apiVersion ${group}, kind ${object.kind}`);
    refused++;
    continue;
  }
  try {
    new Model(object).validate();
    console.log(`valid   ${where} (${group})`);
  } catch (error) {
    console.log(`refused ${where}: ${String(error.message ?? error).slice(0, 2000)}`);
    refused++;
  }
}
process.exit(refused === 0 ? 0 : 1);
