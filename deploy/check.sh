#!/usr/bin/env bash
# Checks everything in deploy/: the YAML and JSON parse; promtool checks the Prometheus
# config and rules and runs the rules' unit tests; every metric the rules and the
# dashboard use is one quorvel exports; the Kubernetes manifest has one probe per stream.
#
#   deploy/check.sh [SCRAPE.txt]
#
# SCRAPE.txt, a /metrics scrape of a running `quorvel monitor --metrics-listen`, also
# holds the metric names to what that probe really exports.
#
# Needs promtool (Debian's prometheus) and /usr/bin/python3 with python3-yaml and
# python3-prometheus-client: the python3 on PATH may be one without Debian's modules.
set -euo pipefail

scrape=
if (($# > 0)); then scrape=$(realpath "$1"); fi
cd "$(dirname "$0")"
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deploy check: $*" >&2; exit 1; }

# Everything parses.
"$py" - kubernetes/*.yaml prometheus/*.yml <<'EOF'
import sys, yaml
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        docs = [d for d in yaml.safe_load_all(f) if d is not None]
    if not docs:
        sys.exit(f"{path}: no YAML document")
    print(f"yaml: {path}: {len(docs)} document(s)")
EOF
"$py" -m json.tool grafana/quorvel-dashboard.json >/dev/null || fail "the dashboard is not JSON"

# Debian's Prometheus is built without Kubernetes discovery: its promtool refuses the
# kubernetes_sd_configs block. That block is checked here against the fields Prometheus
# takes, then replaced by a static target so promtool checks all the rest: relabelling,
# globals and the rule files the config loads.
"$py" - prometheus/prometheus.yml "$work/prometheus.yml" <<'EOF'
import sys, yaml
src, dst = sys.argv[1:]
with open(src, encoding="utf-8") as f:
    config = yaml.safe_load(f)
fields = {"role", "namespaces", "selectors", "api_server", "kubeconfig_file",
          "attach_metadata", "basic_auth", "authorization", "oauth2", "proxy_url",
          "no_proxy", "proxy_from_environment", "proxy_connect_header", "follow_redirects",
          "enable_http2", "tls_config"}
roles = {"node", "service", "pod", "endpoints", "endpointslice", "ingress"}
for job in config.get("scrape_configs", []):
    sd = job.pop("kubernetes_sd_configs", None)
    if sd is None:
        continue
    for c in sd:
        unknown = set(c) - fields
        if unknown or c.get("role") not in roles:
            sys.exit(f"{src}: job {job['job_name']}: kubernetes_sd_configs {c} "
                     f"(unknown fields {sorted(unknown)}, role must be one of {sorted(roles)})")
    job["static_configs"] = [{"targets": ["127.0.0.1:9464"]}]
with open(dst, "w", encoding="utf-8") as f:
    yaml.safe_dump(config, f, sort_keys=False)
EOF
cp prometheus/quorvel.rules.yml "$work/"
promtool check config "$work/prometheus.yml"
promtool check rules prometheus/quorvel.rules.yml
promtool test rules prometheus/quorvel.rules.test.yml

# Metric names: first that the check itself catches a name quorvel does not export, and
# one a scrape lacks; then the real files.
names=(prometheus/quorvel.rules.yml prometheus/quorvel.rules.test.yml grafana/quorvel-dashboard.json)
printf 'groups:\n  - name: t\n    rules:\n      - alert: T\n        expr: %s\n' \
  'rate(quorvel_segments_totl{result="ok"}[5m]) > 0 and on (stream) quorvel_up == 1' \
  >"$work/misspelt.rules.yml"
if "$py" check_metric_names.py "$work/misspelt.rules.yml" 2>"$work/err"; then
  fail "the metric name check passed a misspelt name"
fi
grep -q 'quorvel_segments_totl is not a metric quorvel exports' "$work/err" ||
  fail "the metric name check did not name the misspelt metric: $(cat "$work/err")"
printf '# TYPE quorvel_up gauge\nquorvel_up{stream="s",variant="v",cdn="c"} 1\n' >"$work/partial.txt"
if "$py" check_metric_names.py --exposition "$work/partial.txt" "${names[@]}" 2>"$work/err"; then
  fail "the metric name check passed names a scrape does not hold"
fi
grep -q 'quorvel_segments_behind_live is not in' "$work/err" ||
  fail "the metric name check did not name what the scrape lacks: $(cat "$work/err")"
"$py" check_metric_names.py ${scrape:+--exposition "$scrape"} "${names[@]}"

"$py" check_kubernetes.py kubernetes/probes.yaml
echo "deploy check: ok"
