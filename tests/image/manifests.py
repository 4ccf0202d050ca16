#!/usr/bin/env python3
"""What the image test does with contrib/kubernetes/ (PyYAML):

  manifests.py objects DIR OUT.json
      every object of DIR/*.yaml (kustomization.yaml aside) as [{"file", "object"}]
  manifests.py broken DIR OUT.json
      the update CronJob with four faults the schemas must refuse
  manifests.py check DIR VERSION UID
      what the schemas cannot say: the jobs' settings, the restricted pod security
      standard, the mounts the image needs, kustomization.yaml; one line per fault
  manifests.py records DIR OUT.json OLD_ADDRESS
      an A record for each name of the ConfigMap's config.json that the stand-in does
      not hold, as DDNS_STANDIN_RECORDS takes them
  manifests.py names DIR
      the names the ConfigMap's config.json keeps, "key zone" a line, top-level first
  manifests.py play DIR OUT_DIR DNS_URL LOOKUP_URL... [--verify]
      OUT_DIR/play.yaml for `podman kube play`: the ConfigMap with only the endpoint
      and the lookup URLs changed (each change printed), the claim (not with
      --verify: the update job's play made it), and a Pod with the CronJob's pod
      template; OUT_DIR/secret.yaml, the Secret as podman 4.3 reads a secret
  manifests.py memory DIR
      the update job's memory request and limit, in bytes
"""
import glob
import json
import os
import sys

import yaml

MEMORY_UNITS = {"Ki": 1024, "Mi": 1024**2, "Gi": 1024**3, "K": 1000, "M": 1000**2, "G": 1000**3}
# The volume kinds the restricted pod security standard admits.
RESTRICTED_VOLUMES = {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral", "persistentVolumeClaim",
                      "projected", "secret"}


def load(directory):
    """{file name: [objects]} of every manifest but kustomization.yaml."""
    found = {}
    for path in sorted(glob.glob(os.path.join(directory, "*.yaml"))):
        name = os.path.basename(path)
        if name != "kustomization.yaml":
            with open(path, encoding="utf-8") as f:
                found[name] = [o for o in yaml.safe_load_all(f) if o is not None]
    return found


def one(found, kind, name=None):
    hits = [o for objects in found.values() for o in objects
            if o.get("kind") == kind and (name is None or o["metadata"]["name"] == name)]
    if len(hits) != 1:
        raise SystemExit(f"manifests: {len(hits)} objects of kind {kind}{' ' + name if name else ''}, not one")
    return hits[0]


def cronjobs(found):
    jobs = [o for objects in found.values() for o in objects if o.get("kind") == "CronJob"]
    update = [j for j in jobs if "--verify" not in pod_of(j)["containers"][0].get("args", [])]
    verify = [j for j in jobs if "--verify" in pod_of(j)["containers"][0].get("args", [])]
    if len(update) != 1 or len(verify) != 1:
        raise SystemExit(f"manifests: {len(update)} update and {len(verify)} verify CronJobs, not one of each")
    return update[0], verify[0]


def pod_of(job):
    # "spec" is the Kubernetes objects' own member: the CronJob's, its job template's, its pod's.
    return job["spec"]["jobTemplate"]["spec"]["template"]["spec"]


def config_of(found):
    cm = one(found, "ConfigMap")
    return cm, json.loads(cm["data"]["config.json"])


def names_of(config):
    names = []
    if config.get("key"):
        names.append((config["key"], config["domain"]))
    for entry in config.get("hosts", []):
        names.append((entry["key"], entry.get("domain", config.get("domain", ""))))
    return names


def memory_bytes(text):
    text = str(text)
    for unit, factor in MEMORY_UNITS.items():
        if text.endswith(unit):
            return int(float(text[:-len(unit)]) * factor)
    return int(text)


def check(directory, version, uid):
    found = load(directory)
    faults = []

    def expect(ok, text):
        if not ok:
            faults.append(text)

    update, verify = cronjobs(found)
    cm, config = config_of(found)
    secret = one(found, "Secret")
    claim = one(found, "PersistentVolumeClaim")
    s = update["spec"]
    expect(s.get("schedule") == "*/5 * * * *", f"the update job runs at {s.get('schedule')!r}, not every five minutes")
    vs = verify["spec"]["schedule"].split()
    expect(len(vs) == 5 and vs[0].isdigit() and vs[1].isdigit() and vs[2:] == ["*", "*", "*"],
           f"the verify job runs at {verify['spec']['schedule']!r}, not once a day")
    for job in (update, verify):
        name = job["metadata"]["name"]
        cron = job["spec"]
        expect(cron.get("concurrencyPolicy") == "Forbid", f"{name}: concurrencyPolicy is not Forbid")
        expect(isinstance(cron.get("startingDeadlineSeconds"), int), f"{name}: no startingDeadlineSeconds")
        for limit in ("successfulJobsHistoryLimit", "failedJobsHistoryLimit"):
            expect(isinstance(cron.get(limit), int), f"{name}: no {limit}")
        job_template = cron["jobTemplate"]["spec"]
        expect(job_template.get("backoffLimit") == 0, f"{name}: backoffLimit is not 0")
        pod = pod_of(job)
        container = pod["containers"][0]
        rules = job_template.get("podFailurePolicy", {}).get("rules", [])
        expect(any(r.get("action") == "Ignore" and r.get("onExitCodes", {}).get("operator") == "In"
                   and r["onExitCodes"].get("values") == [75]
                   and r["onExitCodes"].get("containerName") == container["name"] for r in rules),
               f"{name}: no podFailurePolicy rule that ignores exit status 75 of {container['name']}")
        expect(pod.get("restartPolicy") == "Never", f"{name}: restartPolicy is not Never")
        expect(len(pod["containers"]) == 1 and not pod.get("initContainers"), f"{name}: not one container")
        expect(container.get("image", "").endswith(":" + version),
               f"{name}: image {container.get('image')!r} is not of version {version}")
        # The restricted pod security standard, and the read-only root.
        psc = pod.get("securityContext", {})
        csc = container.get("securityContext", {})
        expect(csc.get("runAsNonRoot", psc.get("runAsNonRoot")) is True, f"{name}: runAsNonRoot is not true")
        run_as = csc.get("runAsUser", psc.get("runAsUser"))
        expect(run_as == int(uid), f"{name}: runs as uid {run_as}, not the image's {uid}")
        expect(csc.get("allowPrivilegeEscalation") is False, f"{name}: allowPrivilegeEscalation is not false")
        caps = csc.get("capabilities", {})
        expect("ALL" in caps.get("drop", []) and set(caps.get("add", [])) <= {"NET_BIND_SERVICE"},
               f"{name}: capabilities are not all dropped")
        expect(csc.get("privileged") in (None, False), f"{name}: privileged")
        seccomp = csc.get("seccompProfile", psc.get("seccompProfile", {})).get("type")
        expect(seccomp in ("RuntimeDefault", "Localhost"), f"{name}: seccomp profile {seccomp!r}")
        expect(csc.get("readOnlyRootFilesystem") is True, f"{name}: the root file system is not read-only")
        for host in ("hostNetwork", "hostPID", "hostIPC"):
            expect(not pod.get(host), f"{name}: {host}")
        volumes = {v["name"]: v for v in pod.get("volumes", [])}
        for v in volumes.values():
            kinds = set(v) - {"name"}
            expect(kinds <= RESTRICTED_VOLUMES, f"{name}: volume {v['name']} of kind {kinds}")
        mounts = {m["mountPath"]: volumes.get(m["name"], {}) for m in container.get("volumeMounts", [])}
        expect(mounts.get("/config", {}).get("configMap", {}).get("name") == cm["metadata"]["name"],
               f"{name}: /config is not the ConfigMap")
        items = mounts.get("/config", {}).get("configMap", {}).get("items")
        expect(items is None or {"key": "config.json", "path": "config.json"} in items,
               f"{name}: the ConfigMap's config.json is not /config/config.json")
        expect(mounts.get("/state", {}).get("persistentVolumeClaim", {}).get("claimName")
               == claim["metadata"]["name"], f"{name}: /state is not the claim")
        expect(mounts.get("/run/credentials", {}).get("secret", {}).get("secretName") == secret["metadata"]["name"],
               f"{name}: /run/credentials is not the Secret")
        ro = {m["mountPath"]: m.get("readOnly", False) for m in container.get("volumeMounts", [])}
        expect(ro.get("/config") and ro.get("/run/credentials") and not ro.get("/state"),
               f"{name}: /config and /run/credentials are not read-only, or /state is")
        env = {e["name"]: e for e in container.get("env", [])}
        ref = env.get("DNS_ENDPOINT", {}).get("valueFrom", {}).get("configMapKeyRef", {})
        expect(ref.get("name") == cm["metadata"]["name"] and ref.get("key") in cm["data"],
               f"{name}: DNS_ENDPOINT does not come from the ConfigMap")
        res = container.get("resources", {})
        for part in ("requests", "limits"):
            expect("memory" in res.get(part, {}), f"{name}: no memory {part[:-1]}")
    expect(update["metadata"]["namespace"] == verify["metadata"]["namespace"], "the jobs are in two namespaces")
    expect(pod_of(update)["volumes"] == pod_of(verify)["volumes"], "the two jobs mount different volumes")
    expect("ReadWriteOnce" in claim["spec"].get("accessModes", []), "the claim is not ReadWriteOnce")
    expect("appsecret" in {**secret.get("stringData", {}), **secret.get("data", {})}, "the Secret holds no appsecret")
    expect(not config.get("appsecret"), "config.json in the ConfigMap holds a secret")
    zones = {zone for _, zone in names_of(config)}
    expect(len(config.get("hosts", [])) >= 3 and len(zones) >= 2,
           f"config.json keeps {len(names_of(config))} names in {len(zones)} zones, not many in several")
    ns = one(found, "Namespace")
    expect(ns["metadata"].get("labels", {}).get("pod-security.kubernetes.io/enforce") == "restricted",
           "the namespace does not enforce the restricted standard")
    for objects in found.values():
        for o in objects:
            if o["kind"] != "Namespace":
                expect(o["metadata"].get("namespace") == ns["metadata"]["name"],
                       f"{o['kind']} {o['metadata']['name']} is not in {ns['metadata']['name']}")
    with open(os.path.join(directory, "kustomization.yaml"), encoding="utf-8") as f:
        kustomization = yaml.safe_load(f)
    expect(sorted(kustomization.get("resources", [])) == sorted(found),
           f"kustomization.yaml lists {sorted(kustomization.get('resources', []))}, the files are {sorted(found)}")
    tags = [i.get("newTag") for i in kustomization.get("images", [])]
    expect(tags == [version], f"kustomization.yaml's image tag is {tags}, not {version}")
    for fault in faults:
        print(f"FAILED manifests: {fault}")
    return 1 if faults else 0


def objects(directory, out):
    found = load(directory)
    with open(out, "w", encoding="utf-8") as f:
        json.dump([{"file": name, "object": o} for name, objs in found.items() for o in objs], f)


def broken(directory, out):
    update, _ = cronjobs(load(directory))
    update["spec"]["concurrencyPolicy"] = "Forbidden"
    job_template = update["spec"]["jobTemplate"]["spec"]
    job_template["backoffLimit"] = "0"
    job_template["podFailurePolicy"]["rules"][0]["onExitCodes"]["operator"] = "Is"
    job_template["template"]["spec"]["restartPolicy"] = "Sometimes"
    with open(out, "w", encoding="utf-8") as f:
        json.dump([{"file": "cronjob.yaml (four faults)", "object": update}], f)


def records(directory, out, old_address):
    _, config = config_of(load(directory))
    # The stand-in's own zone holds home and www of example.com.
    builtin = {("home", "example.com"), ("www", "example.com")}
    with open(out, "w", encoding="utf-8") as f:
        json.dump([{"DomainName": zone, "RR": key, "Type": "A", "Value": old_address}
                   for key, zone in names_of(config) if (key, zone) not in builtin], f)


def play(directory, out_dir, dns_url, lookups, verify):
    found = load(directory)
    update, verify_job = cronjobs(found)
    job = verify_job if verify else update
    cm, config = config_of(found)
    cm = json.loads(json.dumps(cm))
    changes = [f"DNS_ENDPOINT: {cm['data']['DNS_ENDPOINT']} -> {dns_url}"]
    cm["data"]["DNS_ENDPOINT"] = dns_url
    single = config.get("ipv4host")
    sources = config.get("ipv4hosts") or ([single] if single else [])
    if len(sources) != len(lookups):
        raise SystemExit(f"manifests: config.json has {len(sources)} IPv4 lookup URLs, the test {len(lookups)}")
    for i, url in enumerate(lookups):
        if config.get("ipv4hosts"):
            changes.append(f"config.json ipv4hosts[{i}]: {config['ipv4hosts'][i]} -> {url}")
            config["ipv4hosts"][i] = url
        else:
            changes.append(f"config.json ipv4host: {config['ipv4host']} -> {url}")
            config["ipv4host"] = url
    cm["data"]["config.json"] = json.dumps(config, indent=2) + "\n"
    template = job["spec"]["jobTemplate"]["spec"]["template"]
    pod = {"apiVersion": "v1", "kind": "Pod",
           "metadata": {"name": job["metadata"]["name"], "labels": template["metadata"].get("labels", {})},
           "spec": template["spec"]}
    docs = [cm] + ([] if verify else [one(found, "PersistentVolumeClaim")]) + [pod]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "play.yaml"), "w", encoding="utf-8") as f:
        yaml.safe_dump_all(docs, f, sort_keys=False)
    # podman 4.3 mounts a secret's "data" as it stands (no base64 decoding) and reads no
    # "stringData": the shipped values go into "data" unchanged.
    secret = one(found, "Secret")
    with open(os.path.join(out_dir, "secret.yaml"), "w", encoding="utf-8") as f:
        yaml.safe_dump({"apiVersion": "v1", "kind": "Secret", "metadata": secret["metadata"],
                        "type": secret.get("type", "Opaque"), "data": secret.get("stringData", {})}, f)
    for change in changes:
        print(change)


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "objects" and len(argv) == 4:
        objects(argv[2], argv[3])
    elif command == "broken" and len(argv) == 4:
        broken(argv[2], argv[3])
    elif command == "check" and len(argv) == 5:
        return check(argv[2], argv[3], argv[4])
    elif command == "records" and len(argv) == 5:
        records(argv[2], argv[3], argv[4])
    elif command == "names" and len(argv) == 3:
        for key, zone in names_of(config_of(load(argv[2]))[1]):
            print(key, zone)
    elif command == "play" and len(argv) >= 6:
        verify = argv[-1] == "--verify"
        play(argv[2], argv[3], argv[4], argv[5:len(argv) - verify], verify)
    elif command == "memory" and len(argv) == 3:
        update, _ = cronjobs(load(argv[2]))
        res = pod_of(update)["containers"][0]["resources"]
        print(memory_bytes(res["requests"]["memory"]), memory_bytes(res["limits"]["memory"]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
