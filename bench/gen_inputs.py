#!/usr/bin/env python3
"""Writes the benchmark inputs into bench/data/ (or the folder given).

Every document is generated from a fixed seed, so two runs give the same
bytes. A file that already exists with the size recorded in the manifest is
left alone. The manifest (manifest.tsv) lists one input a line:

    id  file  shape  scale  n  find  bytes

shape groups the two sizes of one kind of document (scale "N" and "10N") so
that the runner can report t(10N)/t(N); find is the element name searched for.
The W3C conformance documents are not copied: the runner reads them from
../shared/corpus/xmlconf at run time.
"""

import os
import random
import sys

MB = 1000 * 1000

WORDS = (
    "alpha beta gamma delta river stone cloud paper glass lamp north south "
    "quiet rapid amber cedar maple harbor signal vector tensor orbit copper "
    "silver meadow window garden market letter number record ledger basket"
).split()
ENTITIES = ["&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#169;", "&#x20AC;"]
KINDS = ["book", "disc", "map", "print", "score", "tape"]
LANGS = ["en", "de", "fr", "it", "nl", "sv"]
STATUS = ["active", "archived", "draft", "withdrawn"]


def text(rng, lo, hi):
    """A short text of a few words, now and then with an entity reference."""
    words = [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]
    if rng.random() < 0.15:
        words.insert(rng.randrange(len(words) + 1), rng.choice(ENTITIES))
    return " ".join(words)


class Realistic:
    """Nested records with 2 to 5 attributes each, short texts, some entity
    references and one namespace (a prefix used on a few elements and
    attributes)."""

    def __init__(self, seed, namespaced=False):
        self.rng = random.Random(seed)
        self.namespaced = namespaced
        self.serial = 0

    def head(self):
        if self.namespaced:
            return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<feed xmlns="urn:example:feed" xmlns:m="urn:example:meta"'
                    ' xmlns:g="urn:example:geo" m:version="3">\n')
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<!-- catalog export -->\n'
                '<catalog xmlns:m="urn:example:meta" version="2" lang="en">\n')

    def tail(self):
        return "</feed>\n" if self.namespaced else "</catalog>\n"

    def record(self, out, depth):
        rng = self.rng
        self.serial += 1
        pad = "  " * depth
        attrs = ['id="r%07d"' % self.serial, 'kind="%s"' % rng.choice(KINDS)]
        for extra in rng.sample(
            ['lang="%s"' % rng.choice(LANGS), 'status="%s"' % rng.choice(STATUS),
             'rank="%d"' % rng.randint(1, 999)], rng.randint(0, 3)):
            attrs.append(extra)
        out.append('%s<record %s>\n' % (pad, " ".join(attrs)))
        inner = pad + "  "
        out.append('%s<title>%s</title>\n' % (inner, text(rng, 2, 6)))
        for _ in range(rng.randint(1, 3)):
            out.append('%s<author role="%s" ref="a%05d">%s %s</author>\n' % (
                inner, rng.choice(["primary", "editor", "translator"]),
                rng.randint(0, 99999), rng.choice(WORDS).title(),
                rng.choice(WORDS).title()))
        out.append('%s<price currency="%s" amount="%d.%02d"/>\n' % (
            inner, rng.choice(["EUR", "USD", "SEK"]), rng.randint(1, 200),
            rng.randint(0, 99)))
        if rng.random() < 0.3:
            out.append('%s<m:note m:by="desk%d">%s</m:note>\n' % (
                inner, rng.randint(1, 9), text(rng, 3, 10)))
        out.append('%s<tags>' % inner)
        for _ in range(rng.randint(1, 4)):
            out.append('<tag>%s</tag>' % rng.choice(WORDS))
        out.append('</tags>\n')
        if rng.random() < 0.5:
            out.append('%s<summary>\n%s  %s\n%s  %s\n%s</summary>\n' % (
                inner, inner, text(rng, 4, 9), inner, text(rng, 4, 9), inner))
        if depth < 4 and rng.random() < 0.35:
            count = rng.randint(1, 3)
            out.append('%s<parts count="%d">\n' % (inner, count))
            for _ in range(count):
                self.record(out, depth + 2)
            out.append('%s</parts>\n' % inner)
        out.append('%s</record>\n' % pad)

    def entry(self, out):
        """A record of the namespaced feed: default namespace, two prefixes,
        prefixed attributes on most elements."""
        rng = self.rng
        self.serial += 1
        out.append('  <entry id="e%07d" m:state="%s" g:zone="%d">\n' % (
            self.serial, rng.choice(STATUS), rng.randint(1, 48)))
        out.append('    <title m:lang="%s">%s</title>\n' % (
            rng.choice(LANGS), text(rng, 2, 6)))
        out.append('    <m:author m:ref="a%05d">%s</m:author>\n' % (
            rng.randint(0, 99999), rng.choice(WORDS).title()))
        out.append('    <g:point g:lat="%d.%04d" g:lon="%d.%04d"/>\n' % (
            rng.randint(-89, 89), rng.randint(0, 9999), rng.randint(-179, 179),
            rng.randint(0, 9999)))
        out.append('    <content type="text">%s</content>\n' % text(rng, 5, 14))
        if rng.random() < 0.4:
            out.append('    <link xmlns="urn:example:link" rel="%s" href="/x/%d"/>\n'
                       % (rng.choice(["self", "next", "alt"]), rng.randint(0, 10**6)))
        out.append('    <m:tags>%s</m:tags>\n' % " ".join(
            rng.choice(WORDS) for _ in range(rng.randint(1, 4))))
        out.append('  </entry>\n')

    def write(self, path, size, step=200):
        """Records go out in chunks of `step`: small documents take one at a
        time so as to end near their size."""
        written = 0
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            head = self.head()
            f.write(head)
            written += len(head.encode())
            tail = self.tail()
            while written + len(tail) < size:
                out = []
                for _ in range(step):
                    if self.namespaced:
                        self.entry(out)
                    else:
                        self.record(out, 1)
                chunk = "".join(out)
                f.write(chunk)
                written += len(chunk.encode())
            f.write(tail)


def write_siblings(path, n):
    with open(path, "w") as f:
        f.write("<root>\n")
        f.write('  <c/>\n' * n)
        f.write("</root>\n")


def write_chain(path, n):
    with open(path, "w") as f:
        f.write("<d>" * n)
        f.write("</d>" * n)


def write_lines(path, n):
    with open(path, "w") as f:
        f.write("<t>\n")
        step = 100000
        for start in range(0, n, step):
            f.write("".join("line %07d of text\n" % i
                            for i in range(start, min(n, start + step))))
        f.write("</t>\n")


def write_attributes(path, n):
    with open(path, "w") as f:
        f.write("<e")
        f.write("".join(' a%d="value %d"' % (i, i) for i in range(n)))
        f.write("/>\n")


INPUTS = [
    # id, shape, scale, n, find, writer
    # Small documents, where a second thread must pay for itself.
    ("realistic-10kb", "", "", 10 * 1000, "title",
     lambda p, n: Realistic(6).write(p, n, 1)),
    ("realistic-100kb", "", "", 100 * 1000, "title",
     lambda p, n: Realistic(7).write(p, n, 1)),
    ("realistic-1mb", "", "", 1 * MB, "title",
     lambda p, n: Realistic(8).write(p, n, 1)),
    ("realistic-5mb", "realistic", "N", 5 * MB, "title",
     lambda p, n: Realistic(1).write(p, n)),
    ("realistic-20mb", "", "", 20 * MB, "title",
     lambda p, n: Realistic(2).write(p, n)),
    ("realistic-50mb", "realistic", "10N", 50 * MB, "title",
     lambda p, n: Realistic(3).write(p, n)),
    ("namespaced-2mb", "namespaced", "N", 2 * MB, "entry",
     lambda p, n: Realistic(4, True).write(p, n)),
    ("namespaced-20mb", "namespaced", "10N", 20 * MB, "entry",
     lambda p, n: Realistic(5, True).write(p, n)),
    ("siblings-100k", "siblings", "N", 100000, "c", write_siblings),
    ("siblings-1m", "siblings", "10N", 1000000, "c", write_siblings),
    ("chain-100k", "chain", "N", 100000, "d", write_chain),
    ("chain-1m", "chain", "10N", 1000000, "d", write_chain),
    ("lines-100k", "lines", "N", 100000, "t", write_lines),
    ("lines-1m", "lines", "10N", 1000000, "t", write_lines),
    ("attributes-1k", "attributes", "N", 1000, "e", write_attributes),
    ("attributes-10k", "attributes", "10N", 10000, "e", write_attributes),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data")
    os.makedirs(data, exist_ok=True)
    manifest_path = os.path.join(data, "manifest.tsv")
    known = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            for line in f:
                cols = line.rstrip("\n").split("\t")
                if len(cols) >= 7:
                    known[cols[1]] = int(cols[6])
    rows = []
    for ident, shape, scale, n, find, writer in INPUTS:
        name = ident + ".xml"
        path = os.path.join(data, name)
        if not (os.path.exists(path) and known.get(name) == os.path.getsize(path)):
            print("generating %s" % name, flush=True)
            writer(path, n)
        rows.append((ident, name, shape or "-", scale or "-", str(n), find,
                     str(os.path.getsize(path))))
    with open(manifest_path, "w") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
