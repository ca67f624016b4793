#!/usr/bin/python3
"""Checks deploy/kubernetes/probes.yaml for the mistakes its hand edits invite.

    /usr/bin/python3 deploy/check_kubernetes.py deploy/kubernetes/probes.yaml

Every stream of the ConfigMap quorvel-streams has exactly one probe container in the
Deployment, reading its URL from that key; every container serves /metrics on the port
it declares, named probe-* (what the scrape config keeps) and used by no other container.
"""

import re
import sys

import yaml

STREAMS = "quorvel-streams"


def fail(problems):
    for p in problems:
        print(f"check_kubernetes: {p}", file=sys.stderr)
    return 1 if problems else 0


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        docs = [d for d in yaml.safe_load_all(f) if d]
    kinds = {(d["kind"], d["metadata"]["name"]): d for d in docs}
    streams = kinds.get(("ConfigMap", STREAMS))
    deployments = [d for d in docs if d["kind"] == "Deployment"]
    if streams is None or len(deployments) != 1:
        return fail([f"want the ConfigMap {STREAMS} and one Deployment"])
    pod = deployments[0]["spec"]["template"]
    problems = []
    if pod["metadata"].get("annotations", {}).get("prometheus.io/scrape") != "true":
        problems.append("the pod is not annotated prometheus.io/scrape: \"true\"")

    readers = {}
    ports = {}
    for c in pod["spec"]["containers"]:
        name = c["name"]
        keys = [
            e["valueFrom"]["configMapKeyRef"]["key"]
            for e in c.get("env", [])
            if e.get("valueFrom", {}).get("configMapKeyRef", {}).get("name") == STREAMS
        ]
        if len(keys) != 1:
            problems.append(f"container {name} reads {len(keys)} streams, not one")
        for k in keys:
            readers.setdefault(k, []).append(name)
        declared = [p for p in c.get("ports", []) if p.get("name", "").startswith("probe-")]
        if len(declared) != 1:
            problems.append(f"container {name} declares {len(declared)} probe-* ports, not one")
            continue
        port = declared[0]
        if len(port["name"]) > 15:
            problems.append(f"port name {port['name']} is longer than 15 characters")
        number = port["containerPort"]
        if number in ports:
            problems.append(f"port {number} is used by {ports[number]} and {name}")
        ports[number] = name
        listen = [a for a in c.get("args", []) if a.startswith("--metrics-listen")]
        want = f"--metrics-listen=0.0.0.0:{number}"
        if listen != [want]:
            problems.append(f"container {name} listens on {listen}, not {want}")
        if not c.get("args") or c["args"][0] != "monitor":
            problems.append(f"container {name} does not run quorvel monitor")

    for key, value in streams.get("data", {}).items():
        if not re.match(r"https?://", str(value)):
            problems.append(f"stream {key} is not an http(s) URL: {value!r}")
        if len(readers.get(key, [])) != 1:
            problems.append(f"stream {key} is read by {readers.get(key, [])}, not one container")
    for key in readers:
        if key not in streams.get("data", {}):
            problems.append(f"{readers[key]} read {key}, which {STREAMS} does not have")
    if problems:
        return fail(problems)
    print(f"check_kubernetes: {len(ports)} probes, one per stream")
    return 0


if __name__ == "__main__":
    sys.exit(main())
