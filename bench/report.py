#!/usr/bin/env python3
"""Turns the results of compare (compare.json) and the outputs of tree_scale,
edit_scale, io_scale and path_query into bench/results/table.md, and draws the
realistic-document row as an SVG bar chart (bench/results/realistic.svg).

usage: report.py RESULTS_DIR [--chart-input ID]
"""

import json
import os
import re
import sys

OPS = ["parse", "write", "walk", "find", "free"]
TABLE_OPS = OPS + ["merge"]
CHART_OPS = [("parse", "#3b6ea8"), ("write", "#e08a2c"), ("free", "#5a9e4b")]
ORDER = ["expat-plain", "expat-ns", "dendrel-plain", "dendrel-ns", "dendrel-checked",
         "dendrel-data-plain", "dendrel-data-ns", "dendrel-1t-plain", "dendrel-1t-ns",
         "dendrel-faithful-plain", "dendrel-faithful-ns", "libxml2",
         "pugixml", "tinyxml2", "mxml"]
OWN = ("dendrel-plain", "dendrel-ns")
# Every row of this library: the specified readers, the full reader, and the
# full reader kept to one thread.
READERS = ("dendrel-plain", "dendrel-ns", "dendrel-data-plain", "dendrel-data-ns")


def fmt_time(s):
    if s is None or s < 0:
        return "-"
    if s < 1e-3:
        return "%.0f µs" % (s * 1e6)
    if s < 1e-2:
        return "%.2f ms" % (s * 1e3)
    if s < 1:
        return "%.1f ms" % (s * 1e3)
    return "%.2f s" % s


def fmt_ratio(r):
    if r is None:
        return "-"
    if r >= 100:
        return "%.0f×" % r
    if r >= 10:
        return "%.1f×" % r
    return "%.2f×" % r


def fmt_mb(b):
    if b is None:
        return "-"
    return "%.1f MB" % (b / 1e6) if b >= 1e6 else "%.1f kB" % (b / 1e3)


class Results:
    def __init__(self, path):
        with open(path) as f:
            self.data = json.load(f)
        self.inputs = {i["id"]: i for i in self.data["inputs"]}
        self.input_order = [i["id"] for i in self.data["inputs"]]
        self.by = {}
        for r in self.data["results"]:
            self.by[(r["input"], r["system"])] = r

    def get(self, input_id, system):
        return self.by.get((input_id, system))

    def op_result(self, input_id, system, op):
        r = self.get(input_id, system)
        return r["ops"].get(op) if r else None

    def median(self, input_id, system, op):
        o = self.op_result(input_id, system, op)
        return o.get("median") if o else None

    def status(self, input_id, system, op):
        r = self.get(input_id, system)
        if not r:
            return "not run"
        o = r["ops"].get(op)
        return o["status"] if o else "not run"

    def floor_time(self, input_id, system):
        r = self.get(input_id, system)
        if not r:
            return None
        return self.median(input_id, r["floor"], "parse")

    def times(self, input_id, system, op):
        o = self.op_result(input_id, system, op)
        return o.get("times") if o else None

    def paired_ratios(self, input_id, system, ops):
        """Per round, (the sum of ops in the round) / (the floor measured
        beside that round), sorted; None when the row has no paired floor.
        A floor row is its own floor: 1."""
        r = self.get(input_id, system)
        if not r:
            return None
        if r["floor"] == system:
            return [1.0] if self.times(input_id, system, ops[0]) else None
        floor = self.times(input_id, system, "floor")
        series = [self.times(input_id, system, op) for op in ops]
        if not floor or any(not t for t in series):
            return None
        n = min([len(floor)] + [len(t) for t in series])
        ratios = sorted(sum(t[i] for t in series) / floor[i] for i in range(n) if floor[i] > 0)
        return ratios or None

    def paired_ratio(self, input_id, system, ops):
        """The median of paired_ratios."""
        ratios = self.paired_ratios(input_id, system, ops)
        if not ratios:
            return None
        mid = len(ratios) // 2
        return ratios[mid] if len(ratios) % 2 else (ratios[mid - 1] + ratios[mid]) / 2

    def paired_quartiles(self, input_id, system, ops):
        """The first and third quartile of paired_ratios, for rows of at
        least four rounds (nearest rank)."""
        ratios = self.paired_ratios(input_id, system, ops)
        if not ratios or len(ratios) < 4:
            return None
        n = len(ratios)
        return ratios[(n - 1) // 4], ratios[(3 * (n - 1) + 3) // 4]

    def ratio_to_floor(self, input_id, system, ops):
        """The paired ratio, or for a row measured without a floor beside it
        (an older compare.json) the ratio of the medians."""
        p = self.paired_ratio(input_id, system, ops)
        if p is not None:
            return p
        f = self.floor_time(input_id, system)
        ms = [self.median(input_id, system, op) for op in ops]
        if not f or any(m is None for m in ms):
            return None
        return sum(ms) / f

    def value(self, input_id, system, key):
        r = self.get(input_id, system)
        if not r:
            return None
        return r["values"].get(key)

    def systems(self):
        present = {s for (_, s) in self.by}
        return [s for s in ORDER if s in present]

    def label(self, system):
        for r in self.data["results"]:
            if r["system"] == system:
                return r["label"]
        return system

    def heap_per_element(self, input_id, system):
        heap = self.value(input_id, system, "heap_bytes")
        elements = self.value(input_id, system, "elements")
        if heap is None or not elements:
            return None
        return heap / elements


def cell(res, input_id, system, op):
    m = res.median(input_id, system, op)
    status = res.status(input_id, system, op)
    if status and not status.startswith("not run"):
        return "**%s**" % status
    if m is None:
        if res.inputs[input_id].get("skip_write") and op == "write":
            return "n/a (~N² text)"
        if system.startswith("expat") and op != "parse":
            return ""
        if status.startswith("not run (") or status == "not run":
            return "—"
        return "**%s**" % status
    r = res.ratio_to_floor(input_id, system, [op])
    if r is not None:
        return "%s (%s)" % (fmt_time(m), fmt_ratio(r))
    return fmt_time(m)


def input_title(info):
    if info["id"] == "xmlconf":
        return ("xmlconf: %d documents of the W3C conformance suite, %.1f MB, read in turn "
                "(times summed; rejected documents are skipped by the systems that reject "
                "them)" % (info["documents"], info["bytes"] / 1e6))
    copies = info.get("copies", 1)
    if copies > 1:
        return "%s: %s, read %d times a round, each into a tree of its own (times for all %d), " \
               "find `%s`" % (info["id"], fmt_mb(info["bytes"]), copies, copies, info["find"])
    return "%s: %s, find `%s`" % (info["id"], fmt_mb(info["bytes"]), info["find"])


def comparison_tables(res):
    out = []
    systems = res.systems()
    for input_id in res.input_order:
        info = res.inputs[input_id]
        if not any(res.get(input_id, s) for s in systems):
            continue
        out.append("#### %s\n" % input_title(info))
        out.append("| system | parse | write | walk | find | free | merge | peak RSS of parse "
                   "| heap B/element | elements |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        floor_elements = res.value(input_id, "expat-plain", "elements")
        for s in systems:
            if not res.get(input_id, s):
                continue
            row = [res.label(s)] + [cell(res, input_id, s, op) for op in TABLE_OPS]
            rss = res.value(input_id, s, "peak_rss_kib")
            row.append("-" if rss is None else fmt_mb(rss * 1024))
            hpe = res.heap_per_element(input_id, s)
            row.append("" if s.startswith("expat") else ("-" if hpe is None else "%.0f" % hpe))
            elements = res.value(input_id, s, "elements")
            mark = ""
            if (elements is not None and floor_elements is not None and not info["id"] == "xmlconf"
                    and int(elements) != int(floor_elements)):
                mark = " (!)"
            if info["id"] == "xmlconf":
                docs = res.value(input_id, s, "docs_parsed")
                mark = "" if docs is None else " in %d docs" % docs
            row.append("-" if elements is None else "%d%s" % (elements, mark))
            out.append("| " + " | ".join(row) + " |")
        out.append("")
    return out


def scaling_pairs(res):
    pairs = {}
    for input_id in res.input_order:
        info = res.inputs[input_id]
        if info["shape"] and info["scale"] in ("N", "10N"):
            pairs.setdefault(info["shape"], {})[info["scale"]] = input_id
    return [(shape, p["N"], p["10N"]) for shape, p in pairs.items() if "N" in p and "10N" in p]


def ratio(res, small, large, system, op):
    a = res.median(small, system, op)
    b = res.median(large, system, op)
    if a is None or b is None or a <= 0:
        return None
    return b / a


def scaling_tables(res):
    out = []
    pairs = scaling_pairs(res)
    if not pairs:
        return out
    systems = res.systems()
    for op in OPS:
        out.append("#### t(10N)/t(N), %s\n" % op)
        out.append("| system | " + " | ".join(
            "%s (%s → %s, bytes ×%.2f)" % (shape, small, large,
                                           res.inputs[large]["bytes"] / res.inputs[small]["bytes"])
            for shape, small, large in pairs) + " |")
        out.append("|---|" + "---:|" * len(pairs))
        for s in systems:
            if s.startswith("expat") and op != "parse":
                continue
            cells = []
            for shape, small, large in pairs:
                r = ratio(res, small, large, s, op)
                if r is None:
                    st = res.status(large, s, op)
                    if res.inputs[large].get("skip_write") and op == "write":
                        cells.append("n/a")
                    elif st and not st.startswith("not run"):
                        cells.append("**%s**" % st)
                    else:
                        cells.append("—")
                else:
                    cells.append("%.1f" % r)
            out.append("| %s | %s |" % (res.label(s), " | ".join(cells)))
        out.append("")
    return out


EDIT_OPS = ["build", "copy", "insert_before", "remove", "move", "walk", "free", "parse"]


def targets(res, chart_input, results):
    """The library's own goals, judged on this run."""
    rows = []

    def add(goal, measured, met):
        rows.append("| %s | %s | %s |" % (goal, measured, "met" if met else "**not met**"))

    def rel(input_id, system, op):
        return res.ratio_to_floor(input_id, system, [op])

    main = chart_input
    checks = []
    # Parse and build against the floor of the same mode, every reader.
    for doc, limit in [("realistic-20mb", 1.15), (main, 1.15), ("realistic-1mb", 1.3),
                       ("realistic-100kb", 1.6)]:
        if doc not in res.inputs:
            continue
        for system in READERS:
            checks.append(("parse+build, %s ≤ %.2f× its floor (%s)" % (res.label(system), limit,
                                                                       doc),
                           doc, system, "parse", limit))
    checks += [
        ("indented write < 0.3× floor (%s)" % main, main, "dendrel-plain", "write", 0.3),
        ("release < 0.2× floor (%s)" % main, main, "dendrel-plain", "free", 0.2),
    ]
    for goal, input_id, system, op, limit in checks:
        r = rel(input_id, system, op)
        if r is None:
            add(goal, res.status(input_id, system, op) or "no data", False)
        else:
            # The rounds' middle half beside the median shows how far one
            # run's figure can be trusted.
            q = res.paired_quartiles(input_id, system, [op])
            spread = " (%s–%s)" % (fmt_ratio(q[0]), fmt_ratio(q[1])) if q else ""
            add(goal, fmt_ratio(r) + spread, r <= limit if op == "parse" else r < limit)
    # The checked writer against the unchecked one, on the same plain tree.
    checked = res.median(main, "dendrel-checked", "write")
    unchecked = res.median(main, "dendrel-plain", "write")
    if checked is not None and unchecked:
        add("checked write ≤ 1.15× dendrel_get_xml (%s)" % main, fmt_ratio(checked / unchecked),
            checked / unchecked <= 1.15)
    else:
        add("checked write ≤ 1.15× dendrel_get_xml (%s)" % main,
            res.status(main, "dendrel-checked", "write") or "no data", False)
    # Faithful documents: the read against the same read without the flag,
    # each divided by its floor; the unedited write against the checked
    # writer on the plain tree of the same bytes.
    for doc in ("realistic-20mb", main):
        if doc not in res.inputs:
            continue
        for mode in ("plain", "ns"):
            kept, plain = "dendrel-faithful-" + mode, "dendrel-data-" + mode
            goal = "faithful read ≤ 1.15× %s (%s)" % (res.label(plain), doc)
            a, b = rel(doc, kept, "parse"), rel(doc, plain, "parse")
            if a is None or b is None:
                add(goal, res.status(doc, kept, "parse") or "no data", False)
            else:
                add(goal, fmt_ratio(a / b), a / b <= 1.15)
    faithful_write = res.median(main, "dendrel-faithful-plain", "write")
    goal = "unedited faithful write ≤ 0.5× the checked writer (plain, %s)" % main
    if faithful_write is not None and checked:
        add(goal, fmt_ratio(faithful_write / checked), faithful_write / checked <= 0.5)
    else:
        add(goal, res.status(main, "dendrel-faithful-plain", "write") or "no data", False)
    # Below the threshold the readers take one thread; not slower than that.
    small = "realistic-10kb"
    if small in res.inputs:
        for system, one in [("dendrel-ns", "dendrel-1t-ns"), ("dendrel-plain", "dendrel-1t-plain")]:
            a = rel(small, system, "parse")
            b = rel(small, one, "parse")
            if a is None or b is None:
                add("%s no slower than one thread (%s)" % (res.label(system), small), "no data",
                    False)
                continue
            add("%s no slower than one thread (%s; within 5%%)" % (res.label(system), small),
                "%s vs %s of the floor" % (fmt_ratio(a), fmt_ratio(b)), a <= b * 1.05)
    # The release with glibc's deferred merge of the freed chunks, which the
    # next large allocation in the arena pays.
    for doc in ["realistic-20mb", main]:
        def released(system):
            f = res.median(doc, system, "free")
            m = res.median(doc, system, "merge")
            return None if f is None or m is None else f + m
        for system in ("dendrel-plain", "dendrel-ns"):
            ours, theirs = released(system), released("tinyxml2")
            if ours is None or theirs is None:
                continue
            ours_r = res.ratio_to_floor(doc, system, ["free", "merge"])
            theirs_r = res.ratio_to_floor(doc, "tinyxml2", ["free", "merge"])
            # Judged on the ratios to the floors beside each row's rounds;
            # the two floors are of different modes, so the plain floor's
            # row scales ours to the same yardstick as tinyxml2's.
            scale = 1.0
            if system == "dendrel-ns":
                ns = res.median(doc, "expat-ns", "parse")
                plain = res.median(doc, "expat-plain", "parse")
                scale = ns / plain if ns and plain else 1.0
            add("release + merge, %s ≤ tinyxml2's (%s)" % (res.label(system), doc),
                "%s (%s) vs %s (%s)" % (fmt_time(ours), fmt_ratio(ours_r), fmt_time(theirs),
                                        fmt_ratio(theirs_r)),
                ours_r * scale <= theirs_r)
    ours = res.heap_per_element(main, "dendrel-ns")
    theirs = res.heap_per_element(main, "tinyxml2")
    if ours is not None and theirs is not None:
        add("heap per element ≤ tinyxml2's (%s)" % main, "%.0f B vs %.0f B" % (ours, theirs),
            ours <= theirs)
    for input_id in res.input_order:
        r = res.get(input_id, "dendrel-load-file")
        if not r or input_id != main:
            continue
        peak = r["values"].get("peak_rss_kib")
        tree = r["values"].get("heap_bytes")
        size = res.inputs[input_id]["bytes"]
        if peak is not None and tree is not None:
            limit = size + tree
            add("dendrel_load_file peak ≤ file + tree (%s)" % input_id,
                "%s peak vs %s + %s" % (fmt_mb(peak * 1024), fmt_mb(size), fmt_mb(tree)),
                peak * 1024 <= limit * 1.02)
    # Linear scaling, measured against the floor's own ratio on the same pair.
    for shape, small, large in scaling_pairs(res):
        worst = []
        for system in OWN:
            floor = res.get(large, system)["floor"] if res.get(large, system) else None
            floor_ratio = ratio(res, small, large, floor, "parse") if floor else None
            for op in OPS:
                if op == "write" and res.inputs[large].get("skip_write"):
                    continue
                r = ratio(res, small, large, system, op)
                short = res.median(small, system, op)
                if short is not None and short < 1e-4:
                    continue  # too short at N to tell growth from timer noise
                if r is None or floor_ratio is None:
                    st = res.status(large, system, op)
                    if st:
                        worst.append((float("inf"), system, op, st))
                    continue
                worst.append((r / floor_ratio, system, op, "%.1f vs floor %.1f" % (r, floor_ratio)))
        if not worst:
            continue
        worst.sort(reverse=True)
        top = worst[0]
        bad = [w for w in worst if w[0] > 1.2]
        detail = "worst: %s %s %s" % (top[1], top[2], top[3])
        if bad:
            detail += "; over 1.2×: " + ", ".join("%s %s" % (w[1].replace("dendrel-", ""), w[2])
                                                   for w in bad)
        add("%s scales linearly: t(10N)/t(N) ≤ 1.2× the floor's" % shape, detail, not bad)
    # From the other programs' tables: the positions flag's cost, and the
    # scaling of the edits.
    pq = os.path.join(results, "path_query.md")
    if os.path.exists(pq):
        with open(pq) as f:
            for line in f:
                m = re.match(r"\| (namespace mode|plain mode) \|[^|]*\|[^|]*\| ([+-][\d.]+)% \| "
                             r"([+-][\d.]+)% \|", line)
                if m:
                    wall, cpu = float(m.group(2)), float(m.group(3))
                    add("reading with positions ≤ 5%% more time, %s (path_query)" % m.group(1),
                        "%+.1f%% wall time (%+.1f%% processor time)" % (wall, cpu), wall <= 5.0)
    es = os.path.join(results, "edit_scale.md")
    if os.path.exists(es):
        worst = None
        with open(es) as f:
            for line in f:
                m = re.match(r"\| (\w+) \d+→\d+ \| dendrel \|(.*)\|\s*$", line)
                if not m:
                    continue
                for op, cell in zip(EDIT_OPS, m.group(2).split("|")):
                    try:
                        v = float(cell)
                    except ValueError:
                        continue
                    if worst is None or v > worst[0]:
                        worst = (v, m.group(1), op)
        if worst:
            detail = "worst: %s %s %.1f" % (worst[1], worst[2], worst[0])
            ec = os.path.join(results, "edit_count.md")
            if os.path.exists(ec):
                with open(ec) as f:
                    counted = [float(line.rsplit("|", 2)[1]) for line in f
                               if re.match(r"\| (fan|chain) \| \w+ \|.*\| [\d.]+ \|\s*$", line)]
                if counted:
                    detail += " (instructions: at most %.2f)" % max(counted)
            add("edits scale: every dendrel t(10N)/t(N) ≤ 11 (edit_scale)", detail,
                worst[0] <= 11.0)
    fa = os.path.join(results, "faithful.md")
    if os.path.exists(fa):
        with open(fa) as f:
            for line in f:
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if len(cells) != 13 or not cells[0].endswith(".xml"):
                    continue
                try:
                    unedited, edited, edit, heap = (float(cells[7].rstrip("×x")),
                                                    float(cells[9].rstrip("×x")),
                                                    float(cells[11].rstrip("×x")), float(cells[12]))
                except ValueError:
                    continue
                where = "%s, %s (faithful)" % (cells[0][:-4], cells[1])
                add("unedited faithful write ≤ 0.5× the checked writer, %s" % where, cells[7],
                    unedited <= 0.5)
                add("edited faithful write ≤ the checked writer, %s" % where, cells[9],
                    edited <= 1.0)
                add("dendrel edit of one attribute ≤ 1.3× the faithful read, %s" % where,
                    cells[11], edit <= 1.3)
                add("faithful heap per element ≤ 24 B more, %s" % where, "%.1f B" % heap,
                    heap <= 24.0)
    out = ["| target | measured | |", "|---|---|---|"] + rows
    return out


def again_table(res):
    """Fresh process against a second cycle on the heap the first one left."""
    out = []
    for input_id in res.input_order:
        systems = [s for s in res.systems() if res.median(input_id, s, "again:parse")]
        if not systems:
            continue
        out.append("#### %s\n" % input_id)
        out.append("| system | parse, fresh | parse, again | write, fresh | write, again | "
                   "walk, fresh | walk, again | free, fresh | free, again |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for s in systems:
            row = [res.label(s)]
            for op in ["parse", "write", "walk", "free"]:
                row.append(fmt_time(res.median(input_id, s, op)))
                row.append(fmt_time(res.median(input_id, s, "again:" + op)))
            out.append("| " + " | ".join(row) + " |")
        out.append("")
    return out


def load_file_table(res):
    out = []
    rows = []
    for input_id in res.input_order:
        r = res.get(input_id, "dendrel-load-file")
        if not r:
            continue
        peak = r["values"].get("peak_rss_kib")
        tree = r["values"].get("heap_bytes")
        size = res.inputs[input_id]["bytes"]
        m = r["ops"]["load"].get("median")
        st = r["ops"]["load"]["status"]
        if peak is None or tree is None:
            rows.append("| %s | %s | | | | |" % (input_id, st or "-"))
            continue
        rows.append("| %s | %s | %s | %s | %s | %.2f |" % (
            input_id, fmt_time(m), fmt_mb(size), fmt_mb(tree), fmt_mb(peak * 1024),
            peak * 1024 / (size + tree)))
    if rows:
        out.append("| input | load (one run, cold) | file | tree heap | peak RSS | peak / (file + tree) |")
        out.append("|---|---:|---:|---:|---:|---:|")
        out += rows
    return out


def svg_chart(res, input_id, path):
    systems = [s for s in res.systems() if res.get(input_id, s)]
    if not systems:
        return False
    values = {}
    vmax = 0
    for s in systems:
        for op, _ in CHART_OPS:
            m = res.median(input_id, s, op)
            values[(s, op)] = m
            if m:
                vmax = max(vmax, m)
    if vmax <= 0:
        return False
    left, right, top, bar, gap = 190, 110, 60, 13, 14
    width = 860
    plot = width - left - right
    height = top + sum((1 if s.startswith("expat") else len(CHART_OPS)) * bar + gap
                       for s in systems) + 40
    info = res.inputs[input_id]
    lines = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
        'viewBox="0 0 %d %d" font-family="sans-serif" font-size="12">' % (width, height, width,
                                                                          height),
        '<rect width="100%" height="100%" fill="white"/>',
        '<text x="%d" y="22" font-size="15" font-weight="bold">%s (%.0f MB): median time, '
        'shorter is better</text>' % (left - 180, input_id, info["bytes"] / 1e6),
    ]
    x = left
    for op, colour in CHART_OPS:
        lines.append('<rect x="%d" y="34" width="12" height="12" fill="%s"/>' % (x, colour))
        lines.append('<text x="%d" y="45">%s</text>' % (x + 16, op))
        x += 90
    floor = res.median(input_id, "expat-plain", "parse")
    y = top
    for s in systems:
        ops = CHART_OPS[:1] if s.startswith("expat") else CHART_OPS
        group_h = len(ops) * bar
        weight = ' font-weight="bold"' if s in OWN else ""
        lines.append('<text x="%d" y="%d" text-anchor="end"%s>%s</text>' % (
            left - 8, y + group_h / 2 + 4, weight, res.label(s)))
        for i, (op, colour) in enumerate(ops):
            m = values[(s, op)]
            by = y + i * bar
            if m is None:
                if s.startswith("expat") and op != "parse":
                    continue
                st = res.status(input_id, s, op)
                lines.append('<text x="%d" y="%d" fill="#a00">%s</text>' % (
                    left + 4, by + bar - 3, (st or "no data").replace("&", "&amp;")))
                continue
            w = max(1.0, plot * m / vmax)
            lines.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>' % (
                left, by, w, bar - 2, colour))
            lines.append('<text x="%.1f" y="%d">%s</text>' % (left + w + 4, by + bar - 3,
                                                             fmt_time(m)))
        y += group_h + gap
    if floor:
        fx = left + plot * floor / vmax
        lines.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#444" '
                     'stroke-dasharray="4 3"/>' % (fx, top - 6, fx, y - gap + 4))
        lines.append('<text x="%.1f" y="%d" fill="#444">expat no-op floor</text>' % (
            fx + 3, y - gap + 18))
    lines.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return True


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    results = sys.argv[1]
    chart_input = "realistic-50mb"
    if "--chart-input" in sys.argv:
        chart_input = sys.argv[sys.argv.index("--chart-input") + 1]
    res = Results(os.path.join(results, "compare.json"))
    if chart_input not in res.inputs:
        chart_input = next((i for i in res.input_order if i.startswith("realistic")),
                           res.input_order[0])
    out = ["# dendrel benchmarks", ""]
    meta = os.path.join(results, "machine.txt")
    if os.path.exists(meta):
        with open(meta) as f:
            out += [line.rstrip("\n") for line in f] + [""]
    out.append("compare took %.0f s; load average %.2f at its start, %.2f at its end. Every "
               "time is the median of the measured rounds that followed a warm-up round; each "
               "round runs in a process of its own, forked from one that holds the input in "
               "memory, so it starts on an unused heap. Beside every round of a system (right "
               "before it or right after, alternately) the same process forks a round of the "
               "expat no-op parse of the same bytes: the plain floor, or the namespace floor "
               "for the namespace rows and libxml2, which always resolves namespaces. In "
               "brackets: the median over rounds of the round's time divided by the floor "
               "measured beside it. On the virtual machine this was tuned on, the same parse on "
               "one core took 1.7× as long at one moment or on one core as at another, in "
               "phases of seconds, so a median taken at another moment, the floor's row "
               "included, can land in either phase; the ratio of two rounds moments apart "
               "is what stays put from run to run. The "
               "Targets give that median and, in brackets, the first and third quartile "
               "of the rounds' ratios; the rows they judge on the 20 MB and 50 MB documents "
               "get at least eleven rounds. The two-thread rows spread more than the others: "
               "their two threads run on two cores, whose speeds the floor's single core "
               "does not share."
               % (res.data.get("elapsed", 0), res.data.get("loadavg_start", -1),
                  res.data.get("loadavg_end", -1)))
    if not res.data.get("peers"):
        out.append("")
        out.append("Built without DENDREL_BENCH_PEERS: only this library and the expat floor.")
    out += ["", "## Targets", ""] + targets(res, chart_input, results)
    out += ["", "The scaling targets compare each operation's t(10N)/t(N) with the floor's parse "
            "ratio on the same pair. Between N and 10N most trees here outgrow the last-level "
            "cache, so walks and searches cost more per node at 10N in every tree library "
            "(see the peers' ratios below); tree_scale's chain at 10N→100N shows whether the "
            "cost per node keeps growing beyond that step."]
    out += ["", "## Comparison", ""] + comparison_tables(res)
    out += ["## Scaling (compare inputs)", "",
            "About 10 is linear (the byte ratio of each pair is in the header).", ""]
    out += scaling_tables(res)
    again = again_table(res)
    if again:
        out += ["## Parsing into a used heap", "",
                "Each measured round runs in a fresh process (\"fresh\"). \"again\" is a "
                "second cycle in the same process, right after the first released its tree: "
                "the heap is then full of freed small blocks, as in a program that reads "
                "document after document.", ""] + again
    lf = load_file_table(res)
    if lf:
        out += ["## dendrel_load_file peak memory", ""] + lf + [""]
    for name, title in [("tree_scale.md", "tree_scale"), ("edit_scale.md", "edit_scale"),
                        ("copy_scale.md", "copy_scale: the copy against a one-thread parse"),
                        ("edit_count.md", "edit_count: the edits' instructions (callgrind)"),
                        ("io_scale.md", "io_scale"),
                        ("path_query.md", "path_query: positions and path queries")]:
        p = os.path.join(results, name)
        if os.path.exists(p):
            with open(p) as f:
                out += ["## %s" % title, "", f.read().rstrip("\n"), ""]
    if svg_chart(res, chart_input, os.path.join(results, "realistic.svg")):
        out += ["![%s](realistic.svg)" % chart_input, ""]
    with open(os.path.join(results, "table.md"), "w") as f:
        f.write("\n".join(out) + "\n")
    print("\n".join(out))
    update_readme(os.path.join(results, "table.md"), chart_input)
    return 0


def update_readme(table_path, chart_input):
    """Puts the run's line and the chart input's rows of table.md between
    the README's bench markers, so that the front page shows the last run."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
    begin, end = "<!-- bench:begin -->", "<!-- bench:end -->"
    if not os.path.exists(readme):
        return
    with open(readme) as f:
        text = f.read()
    if begin not in text or end not in text:
        return
    with open(table_path) as f:
        lines = f.read().split("\n")
    run = next((l for l in lines if l.startswith("Run of ")), "")
    rows, inside = [], False
    for line in lines:
        if line.startswith("#### %s" % chart_input):
            inside = True
            continue
        if inside and line.startswith("|"):
            rows.append(line)
        elif inside and rows:
            break
    if not rows:
        return
    block = "\n".join([begin, run, "", *rows, end])
    head, rest = text.split(begin, 1)
    text = head + block + rest.split(end, 1)[1]
    with open(readme, "w") as f:
        f.write(text)


if __name__ == "__main__":
    sys.exit(main())
