#!/usr/bin/python3
"""Checks the shipped monitoring files against the recorder and the tools
that read them.

  check_packaging.py alerts      promtool check rules and promtool test rules
                                 on packaging/prometheus/vorn-alerts.yml; every
                                 metric its expressions name is one the
                                 recorder exports.
  check_packaging.py dashboard   packaging/grafana/vorn-channel.json type-checked
                                 by tsc against @grafana/schema's Dashboard
                                 (tests/packaging/grafana, installed by npm ci);
                                 every panel query parsed by promtool and naming
                                 only metrics the recorder exports.

The exported names are read from the recorder's source: the original
families ("# TYPE name ...") and the literals "vorn_..." and "process_...".
"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
ALERTS = ROOT / "packaging" / "prometheus" / "vorn-alerts.yml"
ALERT_TESTS = ROOT / "tests" / "packaging" / "vorn-alerts.test.yml"
DASHBOARD = ROOT / "packaging" / "grafana" / "vorn-channel.json"
SCHEMA_DIR = ROOT / "tests" / "packaging" / "grafana"

PROMQL_WORDS = {"by", "without", "on", "ignoring", "group_left", "group_right", "and", "or",
                "unless", "bool", "offset", "inf", "nan"}
# Grafana's own variables, replaced before promtool parses a query.
GRAFANA_VARIABLES = {"$__rate_interval": "1m", "$__interval": "1m", "$__range": "1h",
                     "$instance": "tv1:9101"}


def exported_names():
    names = set()
    for source in (ROOT / "src").rglob("*.cc"):
        text = source.read_text(encoding="utf-8")
        names.update(re.findall(r'"# TYPE ([a-z_:][a-z0-9_:]*) ', text))
        names.update(re.findall(r'"((?:vorn|process)_[a-z0-9_]+)"', text))
    return names


def metric_names(expr):
    """The metric names a PromQL expression reads."""
    e = re.sub(r'"(?:[^"\\]|\\.)*"', '""', expr)             # strings
    e = re.sub(r"\{[^}]*\}", " ", e)                          # label matchers
    e = re.sub(r"\[[^\]]*\]", " ", e)                         # ranges
    e = re.sub(r"\b(by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", " ", e)
    e = re.sub(r"\$\w+", " ", e)                              # Grafana variables
    names = set()
    for m in re.finditer(r"(?<![\w.])([a-zA-Z_:][a-zA-Z0-9_:]*)(\s*\()?", e):
        word, call = m.group(1), m.group(2)
        if call or word.lower() in PROMQL_WORDS:
            continue
        names.add(word)
    return names


def check_names(where, exprs, known):
    unknown = {}
    for label, expr in exprs:
        missing = metric_names(expr) - known
        if missing:
            unknown[label] = sorted(missing)
    if unknown:
        raise SystemExit(f"{where}: queries name metrics the recorder does not export: {unknown}")
    if not exprs:
        raise SystemExit(f"{where}: no queries found")


def run(cmd, **kw):
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)
    if out.returncode != 0:
        raise SystemExit(f"{' '.join(map(str, cmd))} failed:\n{out.stdout}{out.stderr}")
    return out


def check_alerts():
    run(["promtool", "check", "rules", str(ALERTS)])
    run(["promtool", "test", "rules", str(ALERT_TESTS)])
    exprs = [(m.group(1), m.group(2)) for m in
             re.finditer(r"- alert: (\w+)\n\s+expr: (.+)", ALERTS.read_text())]
    check_names("alerts", exprs, exported_names())
    print(f"alerts: {len(exprs)} rules checked and tested")


def dashboard_queries(dashboard):
    out = []
    for panel in dashboard.get("panels", []):
        for target in panel.get("targets", []):
            out.append((f"{panel['title']}/{target['refId']}", target["expr"]))
    return out


def check_dashboard():
    dashboard = json.loads(DASHBOARD.read_text())
    queries = dashboard_queries(dashboard)
    check_names("dashboard", queries, exported_names())
    with tempfile.TemporaryDirectory(dir=SCHEMA_DIR, prefix=".check-") as work:
        work = Path(work)
        # Every panel query as a recording rule: promtool parses its PromQL.
        rules = ["groups:", "  - name: dashboard-queries", "    rules:"]
        for i, (_, expr) in enumerate(queries):
            for var, value in GRAFANA_VARIABLES.items():
                expr = expr.replace(var, value)
            rules += [f"      - record: dashboard:query{i}", f"        expr: {json.dumps(expr)}"]
        (work / "queries.yml").write_text("\n".join(rules) + "\n")
        run(["promtool", "check", "rules", str(work / "queries.yml")])
        # The dashboard as a typed object literal: tsc reports wrong types
        # and keys the schema does not have.
        # The schema's string enums (ThresholdsMode, MappingType, ...) are
        # nominal in TypeScript; JSON holds their values, so each enum stands
        # for the union of its values here. Nothing else is loosened.
        (work / "dashboard.ts").write_text(
            'import type { Dashboard } from "@grafana/schema";\n'
            "type Json<T> = T extends string ? (string extends T ? string : `${T}`)\n"
            "  : T extends number | boolean | null | undefined ? T\n"
            "  : T extends Array<infer U> ? Array<Json<U>>\n"
            "  : T extends object ? { [K in keyof T]: Json<T[K]> } : T;\n"
            f"export const dashboard: Json<Dashboard> = {json.dumps(dashboard, indent=2)};\n")
        tsc = SCHEMA_DIR / "node_modules" / ".bin" / "tsc"
        if not tsc.exists():
            raise SystemExit(f"{tsc} missing: run npm ci in {SCHEMA_DIR}")
        run([str(tsc), "--noEmit", "--strict", "--target", "es2022", "--module", "esnext",
             "--moduleResolution", "bundler", "--skipLibCheck", str(work / "dashboard.ts")])
    print(f"dashboard: {len(queries)} queries and the schema checked")


if __name__ == "__main__":
    {"alerts": check_alerts, "dashboard": check_dashboard}[sys.argv[1]]()
