// The rendered Kubernetes manifests, offline: checked against the API schemas and played
// pod by pod the way the Job controller would start them.
//   node manifests.mjs check RENDERED.yaml WORKDIR N IMAGE SHIPPED-KUSTOMIZATION.yaml
//       every object as a typed literal through `tsc --noEmit --strict` (unknown fields,
//       types, enums), the schemas' own validation (required fields, formats), the Job's
//       shape (N in every place, the failure policy), the "restricted" Pod Security level
//       for every pod; every value of the config map in each argument that uses it, and
//       none of the shipped values left where the rendered one differs; broken copies must
//       fail the same way
//   node manifests.mjs same A.yaml B.yaml
//       two renderings of one kustomization (by two kubectl versions) hold the same objects,
//       the generated config map's name suffix aside
//   node manifests.mjs pods RENDERED.yaml WORKDIR [INDEX=EXTRA-ARG | *=EXTRA-ARG ...]
//       one Pod file per index (WORKDIR/pod-I.yaml), JOB_COMPLETION_INDEX set, the config
//       map's variables inlined and $(VAR) in args expanded as the kubelet does; INDEX=ARG
//       adds ARG to that index's arguments (a shard with a bad argument), *=ARG to every
//       pod's; and the listen Deployment's pod (WORKDIR/pod-listen.yaml)
//   node manifests.mjs scrape-port RENDERED.yaml KIND
//       the port the Job's (or Deployment's) pods say to scrape (prometheus.io/port)
//   node manifests.mjs policy RENDERED.yaml EXIT_CODE
//       prints what the Job's podFailurePolicy does with a container exit code
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseAllDocuments, stringify } from "yaml";

const here = dirname(fileURLToPath(import.meta.url));

function fail(message) {
  console.error(`manifests: ${message}`);
  process.exit(1);
}

function load(file) {
  const docs = parseAllDocuments(readFileSync(file, "utf8"));
  for (const d of docs) if (d.errors.length) fail(`${file}: ${d.errors[0].message}`);
  return docs.map((d) => d.toJS()).filter((o) => o);
}

function only(objects, kind) {
  const found = objects.filter((o) => o.kind === kind);
  if (found.length !== 1) fail(`expected one ${kind}, found ${found.length}`);
  return found[0];
}

// kubernetes-models lays its types out by group and version: v1/Service, apps/v1/Deployment.
function modelPath(o) {
  return `kubernetes-models/${o.apiVersion}/${o.kind}`;
}

// Broken copies of the Job that the check must refuse: each is a fault a hand edit makes.
const broken = [
  ["an unknown field", (job) => { delete job.spec.completionMode; job.spec.completionsMode = "Indexed"; }],
  ["a value outside its enum", (job) => { job.spec.template.spec.restartPolicy = "Sometimes"; }],
  ["a text for a number", (job) => { job.spec.backoffLimit = "0"; }],
  ["a required field missing", (job) => { delete job.spec.template.spec.containers[0].name; }],
];

async function schemaErrors(o) {
  const module = await import(modelPath(o));
  const Model = module[o.kind];
  try {
    new Model(o).validate();
    return null;
  } catch (e) {
    return String(e.message ?? e).split("\n")[0];
  }
}

function typeErrors(workdir, entries) {
  // One file, one typed constant per object: tsc's excess property check names unknown
  // fields at any depth of an object literal.
  const imports = new Set();
  const constants = [];
  for (const [name, o] of entries) {
    imports.add(`import type { I${o.kind} } from "${modelPath(o)}";`);
    constants.push(`export const ${name}: I${o.kind} = ${JSON.stringify(o, null, 1)};`);
  }
  let text = [...imports].join("\n") + "\n";
  let line = imports.size + 1;
  const offsets = [];
  for (const c of constants) {
    offsets.push(line);
    text += c + "\n";
    line += c.split("\n").length;
  }
  writeFileSync(join(workdir, "manifests.ts"), text);
  if (!existsSync(join(workdir, "node_modules"))) symlinkSync(join(here, "node_modules"), join(workdir, "node_modules"));
  let out = "";
  try {
    execFileSync(join(here, "node_modules/.bin/tsc"), [
      "--noEmit", "--strict", "--module", "nodenext", "--moduleResolution", "nodenext",
      "--pretty", "false", join(workdir, "manifests.ts"),
    ], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    out = (e.stdout ?? "") + (e.stderr ?? "");
    if (!out) throw e;
  }
  const errors = new Map();
  for (const m of out.matchAll(/manifests\.ts\((\d+),\d+\): error (.*)/g)) {
    const at = Number(m[1]);
    let i = offsets.length - 1;
    while (i > 0 && offsets[i] > at) i--;
    const name = entries[i][0];
    errors.set(name, [...(errors.get(name) ?? []), m[2]]);
  }
  if (out && errors.size === 0) fail(`tsc failed outside the manifests:\n${out}`);
  return errors;
}

function shape(job, n, image) {
  const problems = [];
  const body = job.spec;
  const container = body.template.spec.containers.find((c) => c.name === "batch");
  const shards = container?.env?.find((e) => e.name === "TRELVIK_SHARDS")?.value;
  if (body.completionMode !== "Indexed") problems.push("completionMode is not Indexed");
  if (body.completions !== n || body.parallelism !== n || shards !== String(n))
    problems.push(`completions ${body.completions}, parallelism ${body.parallelism}, TRELVIK_SHARDS ${shards}: all must be ${n}`);
  if (body.backoffLimit !== 0) problems.push("backoffLimit is not 0");
  if (body.template.spec.restartPolicy !== "Never") problems.push("restartPolicy is not Never");
  if (policy(job, 2) !== "FailJob") problems.push("exit 2 does not fail the Job");
  if (policy(job, 0) !== null || policy(job, 1) !== null) problems.push("the failure policy catches exits other than 2");
  if (!body.template.spec.topologySpreadConstraints?.some((t) => t.topologyKey === "kubernetes.io/hostname"))
    problems.push("pods are not spread over nodes");
  if (!container?.resources?.requests || !container?.resources?.limits) problems.push("no requests and limits");
  if (container?.image !== image) problems.push(`image ${container?.image}, built ${image} (set newTag in the kustomization)`);
  return problems;
}

// The first rule that matches decides; no rule: the pod counts against backoffLimit.
function policy(job, exitCode) {
  for (const rule of job.spec.podFailurePolicy?.rules ?? []) {
    const on = rule.onExitCodes;
    if (!on) continue;
    if (on.containerName && on.containerName !== "batch") continue;
    const listed = on.values.includes(exitCode);
    if (on.operator === "In" ? listed : !listed && exitCode !== 0) return rule.action;
  }
  return null;
}

// The "restricted" Pod Security level (with the baseline it builds on), as a namespace that
// enforces it checks a pod: what it would refuse, one line each.
const baselineCapabilities = new Set(["AUDIT_WRITE", "CHOWN", "DAC_OVERRIDE", "FOWNER", "FSETID", "KILL",
  "MKNOD", "NET_BIND_SERVICE", "SETFCAP", "SETGID", "SETPCAP", "SETUID", "SYS_CHROOT"]);
const restrictedVolumes = new Set(["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
  "persistentVolumeClaim", "projected", "secret"]);
const safeSysctls = new Set(["kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
  "net.ipv4.ip_unprivileged_port_start", "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range",
  "net.ipv4.ip_local_reserved_ports", "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
  "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes"]);

function restricted(spec) {
  const problems = [];
  const pod = spec.securityContext ?? {};
  const containers = [...(spec.initContainers ?? []), ...(spec.containers ?? []), ...(spec.ephemeralContainers ?? [])];
  for (const host of ["hostNetwork", "hostPID", "hostIPC"]) if (spec[host]) problems.push(`${host} is true`);
  for (const v of spec.volumes ?? []) {
    const type = Object.keys(v).find((k) => k !== "name");
    if (!restrictedVolumes.has(type)) problems.push(`volume ${v.name} is of type ${type}`);
  }
  for (const s of pod.sysctls ?? []) if (!safeSysctls.has(s.name)) problems.push(`sysctl ${s.name}`);
  const seccomp = (c) => c?.seccompProfile?.type;
  const okSeccomp = (t) => t === "RuntimeDefault" || t === "Localhost";
  if (pod.runAsUser === 0) problems.push("the pod runs as user 0");
  if (seccomp(pod) !== undefined && !okSeccomp(seccomp(pod))) problems.push(`the pod's seccompProfile is ${seccomp(pod)}`);
  for (const c of containers) {
    const sc = c.securityContext ?? {};
    const where = `container ${c.name}`;
    if (sc.privileged) problems.push(`${where} is privileged`);
    if (sc.allowPrivilegeEscalation !== false) problems.push(`${where} does not set allowPrivilegeEscalation: false`);
    if (!(sc.runAsNonRoot ?? pod.runAsNonRoot)) problems.push(`${where} does not run as non-root (runAsNonRoot)`);
    if (sc.runAsUser === 0) problems.push(`${where} runs as user 0`);
    const profile = seccomp(sc) ?? seccomp(pod);
    if (!okSeccomp(profile)) problems.push(`${where} has seccompProfile ${profile ?? "unset"}, not RuntimeDefault or Localhost`);
    if (!(sc.capabilities?.drop ?? []).includes("ALL")) problems.push(`${where} does not drop ALL capabilities`);
    for (const add of sc.capabilities?.add ?? []) {
      if (add !== "NET_BIND_SERVICE") problems.push(`${where} adds capability ${add}`);
      if (!baselineCapabilities.has(add)) problems.push(`${where} adds ${add}, beyond the baseline`);
    }
    if ((sc.procMount ?? "Default") !== "Default") problems.push(`${where} has procMount ${sc.procMount}`);
    for (const p of c.ports ?? []) if (p.hostPort) problems.push(`${where} uses host port ${p.hostPort}`);
  }
  return problems;
}

// The pods' figures for Prometheus: the scrape annotations the common Kubernetes settings read
// name the container port called `metrics`, on which the program serves (--metrics).
function scraped(template) {
  const problems = [];
  const a = template.metadata?.annotations ?? {};
  const container = template.spec.containers[0];
  const port = container.ports?.find((p) => p.name === "metrics");
  if (a["prometheus.io/scrape"] !== "true") problems.push("no prometheus.io/scrape annotation");
  if (!port) problems.push("no container port named metrics");
  else {
    if (a["prometheus.io/port"] !== String(port.containerPort)) problems.push(`prometheus.io/port ${a["prometheus.io/port"]}, the metrics port ${port.containerPort}`);
    if (!(container.args ?? []).includes(`--metrics=0.0.0.0:${port.containerPort}`)) problems.push(`the program does not serve on the metrics port ${port.containerPort} (--metrics=0.0.0.0:${port.containerPort})`);
  }
  if ((a["prometheus.io/path"] ?? "/metrics") !== "/metrics") problems.push(`prometheus.io/path ${a["prometheus.io/path"]}`);
  return problems;
}

// Broken pod templates that a "restricted" namespace refuses: the check must see each.
const unrestricted = [
  ["no seccompProfile", (spec) => { delete spec.securityContext.seccompProfile; }],
  ["privilege escalation", (spec) => { spec.containers[0].securityContext.allowPrivilegeEscalation = true; }],
  ["a capability kept", (spec) => { spec.containers[0].securityContext.capabilities = { drop: ["NET_RAW"] }; }],
  ["root", (spec) => { delete spec.securityContext.runAsNonRoot; }],
];

// The shipped kustomization's literals: KEY=VALUE, a comment after the value aside.
function literals(file) {
  const k = load(file)[0];
  const generated = k?.configMapGenerator?.find((g) => g.name === "trelvik-load");
  if (!generated) fail(`${file} generates no config map trelvik-load`);
  return Object.fromEntries(generated.literals.map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1).trim()]));
}

// Where a value of the config map is used: the arguments each container must end up with.
const uses = {
  Job: { batch: { TARGET: "--host", PORT: "--port", RATE: "--rate", COUNT: "--count", START_AT: "--start-at" } },
  Deployment: { listen: { PORT: "--port" } },
};

// Every value of the config map in each argument that uses it, and none of the shipped values
// left anywhere (names and labels aside) where the rendered value differs: a number or text
// that stayed as shipped is a place the kustomization's value does not reach.
function values(objects, shipped) {
  const problems = [];
  const configMap = only(objects, "ConfigMap");
  const data = configMap.data ?? {};
  const offered = Object.keys(shipped).sort().join();
  if (Object.keys(data).sort().join() !== offered) problems.push(`the config map holds ${Object.keys(data).sort()}, the kustomization offers ${offered}`);
  const configMaps = new Map([[configMap.metadata.name, data]]);
  for (const [kind, containers] of Object.entries(uses)) {
    const o = only(objects, kind);
    const pod = podOf(o.spec.template, o.metadata.name, configMaps, {}, "");
    for (const [name, keys] of Object.entries(containers)) {
      const args = pod.spec.containers.find((c) => c.name === name)?.args ?? [];
      for (const [key, option] of Object.entries(keys)) {
        if (!args.includes(`${option}=${data[key]}`)) problems.push(`${kind} ${o.metadata.name}: ${name}'s arguments do not give ${option}=${data[key]} (${key}): ${args.join(" ")}`);
      }
    }
  }
  const stale = Object.entries(shipped).filter(([key, value]) => data[key] !== value);
  const visit = (node, path, where) => {
    if (Array.isArray(node)) node.forEach((v, i) => visit(v, `${path}[${i}]`, where));
    else if (node && typeof node === "object") {
      for (const [k, v] of Object.entries(node)) if (!(path === "" && k === "metadata") && k !== "selector" && k !== "labels") visit(v, path ? `${path}.${k}` : k, where);
    } else {
      const text = String(node);
      for (const [key, value] of stale) {
        if ((value.length >= 3 && text === value) || text.endsWith(`=${value}`) || text.endsWith(`:${value}`))
          problems.push(`${where} ${path} is ${text}: the shipped ${key}=${value} stays where ${key} is ${data[key]}`);
      }
    }
  };
  for (const o of objects) if (o.kind !== "ConfigMap") visit(o, "", `${o.kind} ${o.metadata?.name}`);
  return problems;
}

async function check(file, workdir, n, image, kustomization) {
  mkdirSync(workdir, { recursive: true });
  const objects = load(file);
  const job = only(objects, "Job");
  only(objects, "Deployment");
  only(objects, "Service");
  const entries = objects.map((o, i) => [`manifest${i}_${o.kind}`, o]);
  const bad = broken.map(([what, edit], i) => {
    const copy = structuredClone(job);
    edit(copy);
    return [`broken${i}`, copy, what];
  });
  const types = typeErrors(workdir, [...entries, ...bad]);
  let problems = [];
  for (const [name, o] of entries) {
    const where = `${o.kind} ${o.metadata?.name}`;
    for (const e of types.get(name) ?? []) problems.push(`${where}: ${e}`);
    const schema = await schemaErrors(o);
    if (schema) problems.push(`${where}: ${schema}`);
  }
  for (const [name, copy, what] of bad) {
    if (!types.has(name) && !(await schemaErrors(copy))) problems.push(`a Job with ${what} passed the check`);
  }
  problems = problems.concat(shape(job, n, image).map((p) => `Job: ${p}`));
  const listen = only(objects, "Deployment");
  if (listen.spec.replicas !== 1 || listen.spec.strategy?.type !== "Recreate")
    problems.push("Deployment: one listen, replaced by Recreate (a rolling update runs two)");
  if (!(job.spec.ttlSecondsAfterFinished > 0)) problems.push("Job: no ttlSecondsAfterFinished");
  for (const o of [job, listen]) {
    const where = `${o.kind} ${o.metadata.name}`;
    if (o.spec.template.spec.automountServiceAccountToken !== false) problems.push(`${where}: the pods get a service account token`);
    for (const p of restricted(o.spec.template.spec)) problems.push(`${where}: the "restricted" level refuses it: ${p}`);
    for (const p of scraped(o.spec.template)) problems.push(`${where}: ${p}`);
  }
  // A scrape annotation that names another port than the program serves on.
  const misnamed = structuredClone(job.spec.template);
  misnamed.metadata.annotations = { ...misnamed.metadata.annotations, "prometheus.io/port": "9712" };
  if (!scraped(misnamed).length) problems.push("a pod whose scrape port is not its metrics port passed the check");
  for (const [what, edit] of unrestricted) {
    const spec = structuredClone(job.spec.template.spec);
    edit(spec);
    if (!restricted(spec).length) problems.push(`a pod with ${what} passed the "restricted" check`);
  }
  problems = problems.concat(values(objects, literals(kustomization)));
  if (problems.length) fail(problems.join("\n"));
  console.log(`manifests: ${objects.map((o) => o.kind).join(", ")} match the API schemas and the "restricted" level, every value reaches its objects; ${bad.length + unrestricted.length + 1} broken copies refused`);
}

// Generated names end in a hash of their content, which kustomize versions compute apart.
function same(a, b) {
  const plain = (file) => {
    const objects = load(file);
    const names = new Map();
    for (const o of objects) {
      const m = o.kind === "ConfigMap" && /^(.*)-[a-z0-9]{10}$/.exec(o.metadata.name);
      if (m) names.set(o.metadata.name, m[1]);
    }
    let text = JSON.stringify(objects);
    for (const [hashed, name] of names) text = text.replaceAll(`"${hashed}"`, `"${name}"`);
    return JSON.parse(text);
  };
  const sorted = (v) => Array.isArray(v) ? v.map(sorted) : v && typeof v === "object"
    ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v;
  const [x, y] = [a, b].map((f) => JSON.stringify(sorted(plain(f))));
  if (x !== y) fail(`${a} and ${b} differ beyond the generated names`);
}

// $(VAR) from the container's environment; $$ is a literal $; an unknown name stays.
function expand(text, env) {
  return text.replace(/\$\$|\$\(([A-Za-z_][A-Za-z0-9_.-]*)\)/g, (all, name) =>
    all === "$$" ? "$" : name in env ? env[name] : all);
}

// A pod as its controller would make it from a template: the config maps' variables
// inlined, the given ones added, $(VAR) expanded in the arguments.
function podOf(template, name, configMaps, extraEnv, extraArgs = []) {
  const spec = structuredClone(template.spec);
  for (const c of spec.containers) {
    const env = {};
    for (const from of c.envFrom ?? []) {
      const data = configMaps.get(from.configMapRef?.name);
      if (!data) fail(`config map ${from.configMapRef?.name} is not rendered`);
      Object.assign(env, data);
    }
    Object.assign(env, extraEnv);
    for (const e of c.env ?? []) env[e.name] = expand(e.value ?? "", env);
    c.env = Object.entries(env).map(([key, value]) => ({ name: key, value }));
    delete c.envFrom;
    c.args = (c.args ?? []).map((a) => expand(a, env));
    c.args.push(...extraArgs);
    // Played in the host's network namespace, where a container port names nothing to map
    // (podman refuses port mappings there).
    delete c.ports;
  }
  return { apiVersion: "v1", kind: "Pod", metadata: { name, labels: template.metadata?.labels }, spec };
}

function pods(file, workdir, extras) {
  mkdirSync(workdir, { recursive: true });
  const objects = load(file);
  const job = only(objects, "Job");
  const listen = only(objects, "Deployment");
  const configMaps = new Map(objects.filter((o) => o.kind === "ConfigMap").map((o) => [o.metadata.name, o.data ?? {}]));
  // I=ARG: ARG for shard I's pod; *=ARG: for every pod, the listen's too.
  const extra = (who) => extras.filter((e) => e.slice(0, e.indexOf("=")) === who || e.startsWith("*="))
    .map((e) => e.slice(e.indexOf("=") + 1));
  for (let index = 0; index < job.spec.completions; index++) {
    const pod = podOf(job.spec.template, `${job.metadata.name}-${index}`, configMaps,
      { JOB_COMPLETION_INDEX: String(index) }, extra(String(index)));
    writeFileSync(join(workdir, `pod-${index}.yaml`), stringify(pod));
  }
  writeFileSync(join(workdir, "pod-listen.yaml"), stringify(podOf(listen.spec.template, listen.metadata.name, configMaps, {}, extra("listen"))));
}

const [command, file, ...rest] = process.argv.slice(2);
if (command === "check" && rest.length === 4) await check(file, rest[0], Number(rest[1]), rest[2], rest[3]);
else if (command === "same" && rest.length === 1) same(file, rest[0]);
else if (command === "scrape-port" && rest.length === 1) console.log(only(load(file), rest[0]).spec.template.metadata.annotations["prometheus.io/port"]);
else if (command === "pods" && rest.length >= 1) pods(file, rest[0], rest.slice(1));
else if (command === "policy" && rest.length === 1) console.log(policy(only(load(file), "Job"), Number(rest[0])) ?? "none");
else {
  console.error("usage: node manifests.mjs check FILE WORKDIR N IMAGE KUSTOMIZATION | same A B | pods FILE WORKDIR [I=ARG|*=ARG...] | policy FILE EXIT");
  process.exit(2);
}
