#!/usr/bin/python3
"""Fails when the alert rules, their tests or the Grafana dashboard use a metric that a
quorvel probe does not export.

    /usr/bin/python3 deploy/check_metric_names.py [--exposition SCRAPE.txt] FILE...

FILE: Prometheus rule files, promtool rule test files (*.test.yml) and Grafana dashboard
JSON. Every series name their PromQL selects must be one of EXPORTED below; with
--exposition, a /metrics scrape of a running probe (`curl -s http://HOST:PORT/metrics`),
it must also be one that the scrape holds, read by prometheus_client's own parser. Names
with a colon are recording rules and must be recorded by one of the rule files given;
`up` and the other series Prometheus adds to every scrape are always known.

Run with /usr/bin/python3: it needs Debian's python3-yaml and python3-prometheus-client.
"""

import argparse
import json
import re
import sys

import yaml

# What /metrics exports, by family name and type: the one list the deploy files are held
# to before a scrape is at hand.
EXPORTED = {
    "quorvel_segments_total": "counter",
    "quorvel_segment_ttfb_seconds": "histogram",
    "quorvel_segment_download_seconds": "histogram",
    "quorvel_segment_bytes_total": "counter",
    "quorvel_segment_throughput_bits_per_second": "gauge",
    "quorvel_cache_responses_total": "counter",
    "quorvel_playlist_reloads_total": "counter",
    "quorvel_playlist_reload_seconds": "histogram",
    "quorvel_playlist_stale_total": "counter",
    "quorvel_live_latency_seconds": "gauge",
    "quorvel_segments_behind_live": "gauge",
    "quorvel_segments_missed_total": "counter",
    "quorvel_last_segment_timestamp_seconds": "gauge",
    "quorvel_up": "gauge",
}

# Series Prometheus itself writes for every target it scrapes.
SCRAPE_SERIES = {
    "up",
    "scrape_duration_seconds",
    "scrape_samples_scraped",
    "scrape_samples_post_metric_relabeling",
    "scrape_series_added",
}

# Words of PromQL that look like metric names.
KEYWORDS = {
    "and", "or", "unless", "by", "without", "on", "ignoring", "group_left", "group_right",
    "bool", "offset", "inf", "nan", "start", "end",
}


def series_names(family, kind):
    """The series names a family of that type exposes."""
    if kind == "histogram":
        return {family + "_bucket", family + "_sum", family + "_count"}
    if kind == "summary":
        return {family, family + "_sum", family + "_count"}
    return {family}


def exported_series():
    names = set()
    for family, kind in EXPORTED.items():
        names |= series_names(family, kind)
    return names


def scraped_series(path):
    """Series names in an exposition text, read by prometheus_client's parser."""
    from prometheus_client.parser import text_string_to_metric_families

    with open(path, encoding="utf-8") as f:
        text = f.read()
    names = set()
    for family in text_string_to_metric_families(text):
        # The client names a counter family without its _total.
        if family.type == "counter":
            names.add(family.name + "_total")
        else:
            names |= series_names(family.name, family.type)
        names |= {sample.name for sample in family.samples}
    return names


def names_in(expr):
    """Metric names a PromQL expression selects (Grafana variables allowed)."""
    s = re.sub(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'|`[^`]*`', '""', expr)
    s = re.sub(r"\$\{[^}]*\}|\$\w+", "", s)
    s = re.sub(r"\{[^}]*\}", " ", s)
    s = re.sub(r"\[[^\]]*\]", " ", s)
    s = re.sub(r"\b(?:by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", " ", s)
    names = set()
    for m in re.finditer(r"(?<![\w.:])([A-Za-z_:][\w:]*)(\s*\()?", s):
        name, call = m.group(1), m.group(2)
        if call or name.lower() in KEYWORDS:
            continue
        names.add(name)
    return names


def grafana_query_names(query):
    """Names in a dashboard variable's query: label_values(selector, label), or PromQL."""
    m = re.fullmatch(r"\s*label_values\((.*),\s*\w+\s*\)\s*", query, re.S)
    if m:
        return names_in(m.group(1))
    if re.fullmatch(r"\s*label_values\(\s*\w+\s*\)\s*", query):
        return set()
    m = re.fullmatch(r"\s*(?:query_result|metrics)\((.*)\)\s*", query, re.S)
    return names_in(m.group(1) if m else query)


def uses_in_rules(doc, where):
    """(name, where) for every name a rule file's expressions use; and what it records."""
    uses, recorded = [], set()
    for group in doc.get("groups", []):
        for rule in group.get("rules", []):
            label = rule.get("record") or rule.get("alert")
            if "record" in rule:
                recorded.add(rule["record"])
            uses += [(n, f"{where}: {label}") for n in names_in(rule["expr"])]
    return uses, recorded


def uses_in_rule_tests(doc, where):
    uses = []
    for test in doc.get("tests", []):
        name = test.get("name", "?")
        for series in test.get("input_series", []):
            uses += [(n, f"{where}: {name}: input") for n in names_in(series["series"])]
        for t in test.get("promql_expr_test", []):
            uses += [(n, f"{where}: {name}: expr") for n in names_in(t["expr"])]
    return uses


def uses_in_dashboard(doc, where):
    uses = []

    def panels(items):
        for p in items:
            yield p
            yield from panels(p.get("panels", []))

    for p in panels(doc.get("panels", [])):
        for t in p.get("targets", []):
            if "expr" in t:
                uses += [(n, f"{where}: panel {p.get('title')!r}") for n in names_in(t["expr"])]
    for v in doc.get("templating", {}).get("list", []):
        if v.get("type") != "query":
            continue
        q = v.get("query")
        q = q.get("query", "") if isinstance(q, dict) else q or ""
        uses += [(n, f"{where}: variable {v.get('name')}") for n in grafana_query_names(q)]
    return uses


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exposition", help="a /metrics scrape of a running probe")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()

    uses, recorded = [], set()
    for path in args.files:
        with open(path, encoding="utf-8") as f:
            if path.endswith(".json"):
                uses += uses_in_dashboard(json.load(f), path)
                continue
            doc = yaml.safe_load(f)
        if "tests" in doc:
            uses += uses_in_rule_tests(doc, path)
        else:
            u, r = uses_in_rules(doc, path)
            uses += u
            recorded |= r
    if not uses:
        print("check_metric_names: no metric name found in the files given", file=sys.stderr)
        return 1

    exported = exported_series()
    scraped = scraped_series(args.exposition) if args.exposition else None
    failures = []
    for name, where in sorted(set(uses)):
        if name in SCRAPE_SERIES:
            continue
        if ":" in name:
            if name not in recorded:
                failures.append(f"{where}: {name} is recorded by none of the rule files")
            continue
        if name not in exported:
            failures.append(f"{where}: {name} is not a metric quorvel exports")
        elif scraped is not None and name not in scraped:
            failures.append(f"{where}: {name} is not in {args.exposition}")
    if scraped is not None:
        for name in sorted(exported - scraped):
            print(f"check_metric_names: note: {name} is listed but not in the scrape",
                  file=sys.stderr)
    for f in failures:
        print(f"check_metric_names: {f}", file=sys.stderr)
    if failures:
        return 1
    count = len({n for n, _ in uses})
    print(f"check_metric_names: {count} names used, all exported"
          + (f" and in {args.exposition}" if scraped is not None else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
