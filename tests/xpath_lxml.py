#!/usr/bin/python3
"""Cases for tests/xpath_test.cpp: generated documents and expressions, with
what libxml2's XPath (through lxml) gives for each. A document comes as a
line "D <tab> TEXT", then its expressions, one a line:

    BINDINGS <tab> EXPR <tab> TYPE <tab> ELEMENTS <tab> VALUES <tab> STRING

BINDINGS is "given" when the prefixes are
passed explicitly and "scope" when they come from the document's
declarations. TYPE is nodes, string, number or boolean; ELEMENTS the
pre-order numbers of the elements selected (from 0, the top); VALUES the
attribute values and texts selected, in document order, joined by \\x1f;
STRING the string value. Tabs, line feeds and backslashes are escaped.

The documents keep to what both models hold alike: text only before an
element's first child, never after one, no white space around it; names in
a namespace are prefixed and local names that no unprefixed test uses
(unprefixed names match in any namespace here, in none in XPath).

    xpath_lxml.py SEED DOCUMENTS EXPRESSIONS_PER_DOCUMENT [extra|names]

With "extra", predicates also take the forms that the evaluator answers
without sets (counts compared with numbers, positions compared with
numbers, '.' searched for literals that may cross texts); without it the
cases are those of every earlier run.

With "names", the documents declare prefixes on any element, rebind them
and bind several to one URI, and the expressions ask name(), local-name()
and namespace-uri() of every element and attribute. A document line "F"
is to be read with DENDREL_PARSE_FAITHFUL, whose start tags give each
element its own prefix; in those of "D", read without, each element and
attribute uses the prefix that the tree's declarations give its URI (the
default namespace first for elements, then the innermost prefix that no
declaration further in rebinds).
"""
import math
import random
import sys

from lxml import etree

NS = {"p": "urn:p", "q": "urn:q"}
EXTRA = len(sys.argv) > 4 and sys.argv[4] == "extra"
NAMES = len(sys.argv) > 4 and sys.argv[4] == "names"


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def make_document(rng):
    count = [0]

    def element(depth):
        count[0] += 1
        if rng.random() < 0.2:
            name = rng.choice(["p:n", "p:m", "q:n"])
        else:
            name = rng.choice(["a", "b", "c", "d"])
        attributes = []
        for attribute in ["id", "x", "p:y"]:
            if rng.random() < 0.4:
                attributes.append('%s="%s"' % (attribute, rng.choice(["1", "2", "3.5", "-1", "en", "fr", "t"])))
        if rng.random() < 0.1:
            attributes.append('xml:lang="%s"' % rng.choice(["en", "en-GB", "fr", "EN"]))
        head = "<%s%s>" % (name, "".join(" " + a for a in attributes))
        text = ""
        if rng.random() < 0.5:
            text = rng.choice(["1", "2", "10", "t", "ab c", "Lind", "x y  z", "3.25", "-4", "NaN"])
        children = []
        if depth < 5 and count[0] < 40:
            for _ in range(rng.randint(1 if depth == 0 else 0, 4 if depth < 2 else 2)):
                children.append(element(depth + 1))
        return head + text + "".join(children) + "</%s>" % name

    body = element(0)
    # Declarations on the top element.
    close = body.index(">")
    return body[:close] + ' xmlns:p="urn:p" xmlns:q="urn:q"' + body[close:]


AXES = ["child", "descendant", "descendant-or-self", "parent", "ancestor", "ancestor-or-self",
        "following-sibling", "preceding-sibling", "following", "preceding", "self"]
# node() is an element here, any node in XPath: it stands only where no
# text can be reached by it.
TESTS = ["a", "b", "c", "d", "*", "p:n", "p:*", "q:n"]
UP_AXES = ["parent", "ancestor", "ancestor-or-self", "self"]


def predicate(rng, depth):
    choices = [
        lambda: str(rng.randint(1, 3)),
        lambda: "last()",
        lambda: "position() > 1",
        lambda: "position() = last() - 1",
        lambda: "@id",
        lambda: "@x = '1'",
        lambda: "@x != '1'",
        lambda: "@p:y",
        lambda: "not(@x)",
        lambda: "b",
        lambda: ". = 't'",
        lambda: "count(*) > 1",
        lambda: "contains(., '1')",
        lambda: "starts-with(normalize-space(.), 'a')",
        lambda: "@x > 1",
        lambda: "@x <= 2",
        lambda: "text()",
        lambda: "lang('en')",
        lambda: "following-sibling::*",
        lambda: "ancestor::a",
        lambda: "string-length(.) > 2",
        lambda: "%s and %s" % (predicate(rng, depth + 1), predicate(rng, depth + 1)) if depth < 2 else "@id",
        lambda: "%s or %s" % (predicate(rng, depth + 1), predicate(rng, depth + 1)) if depth < 2 else "b",
        lambda: relative_path(rng, depth + 1) if depth < 2 else "*",
        lambda: "%s = %s" % (relative_path(rng, depth + 1), relative_path(rng, depth + 1)) if depth < 2 else "c",
    ]
    if EXTRA:
        choices += [
            lambda: "count(%s) %s %s" % (relative_path(rng, depth + 1) if depth < 2 else "*",
                                         rng.choice(["=", "!=", "<", "<=", ">", ">="]),
                                         rng.choice(["0", "1", "2", "2.5", "-1", "0 div 0"])),
            lambda: "%s < count(%s)" % (rng.choice(["0", "1", "1.5"]),
                                        relative_path(rng, depth + 1) if depth < 2 else "b"),
            lambda: "position() %s %s" % (rng.choice(["=", "!=", "<", "<=", ">", ">="]),
                                          rng.choice(["1", "2", "2.5", "0", "-1"])),
            lambda: "%s >= position()" % rng.choice(["1", "2", "3.5"]),
            lambda: "contains(., %s)" % rng.choice(["'1L'", "'t1'", "'10t'", "'indt'", "'b c1'", "''", "'2t2'"]),
            lambda: "starts-with(., %s)" % rng.choice(["'1L'", "'t'", "'ab c2'", "''", "'10t'"]),
        ]
    return rng.choice(choices)()


def step(rng, depth, last, after_double=False):
    roll = rng.random()
    if after_double:  # '//' holds texts: only child steps after it
        roll = 0.14 + 0.41 * roll if last else 0.3 + 0.25 * roll
    if roll < 0.08:
        return "."
    if roll < 0.14:
        return ".."
    if last and roll < 0.24:
        return "@" + rng.choice(["id", "x", "*", "p:y", "xml:lang"])
    if last and roll < 0.3:
        return "text()"
    if roll < 0.55:
        text = rng.choice(TESTS)
    elif roll < 0.62:
        text = rng.choice(UP_AXES) + "::node()"
    else:
        text = rng.choice(AXES) + "::" + rng.choice(TESTS)
    for _ in range(rng.choice([0, 0, 0, 1, 1, 2])):
        text += "[%s]" % predicate(rng, depth)
    return text


def relative_path(rng, depth=0, after_double=False):
    count = rng.randint(1, 3)
    out = ""
    for i in range(count):
        double = after_double if i == 0 else rng.random() < 0.33
        if i > 0:
            out += "//" if double else "/"
        out += step(rng, depth, i == count - 1, double)
    return out


def path(rng, depth=0):
    roll = rng.random()
    if roll < 0.3:
        return "/" + relative_path(rng, depth)
    if roll < 0.55:
        return "//" + relative_path(rng, depth, True)
    if roll < 0.65:
        return "(%s)[%s]" % (path(rng, depth + 1), predicate(rng, depth + 1)) if depth < 2 else "//a"
    if roll < 0.75:
        return "%s | %s" % (path(rng, depth + 1), path(rng, depth + 1)) if depth < 2 else "//b"
    return relative_path(rng, depth)


def number(rng):
    return rng.choice([
        lambda: "count(%s)" % path(rng),
        lambda: "sum(%s)" % path(rng),
        lambda: "number(%s)" % path(rng),
        lambda: "string-length(%s)" % path(rng),
        lambda: "floor(%s)" % rng.choice(["2.5", "-2.5", "number(//@x)", "1 div 0"]),
        lambda: "ceiling(%s)" % rng.choice(["2.5", "-2.5", "number(//@x)", "0 div 0"]),
        lambda: "round(%s)" % rng.choice(["2.5", "-2.5", "-0.4", "3.49", "number(//@x)"]),
        lambda: "count(%s) %s %s" % (path(rng), rng.choice(["+", "-", "*", "div", "mod"]),
                                     rng.choice(["1", "2", "0.5", "3"])),
        lambda: "-count(%s)" % path(rng),
        lambda: "7 mod -3",
        lambda: "last()",
        lambda: "position()",
    ])()


def string(rng):
    return rng.choice([
        lambda: "string(%s)" % path(rng),
        lambda: "concat(%s, '-', %s)" % (path(rng), path(rng)),
        lambda: "normalize-space(%s)" % path(rng),
        lambda: "substring(string(%s), %s)" % (path(rng), rng.choice(["2", "0", "1.5", "2, 3", "0, 2", "-1, 3"])),
        lambda: "substring-before(string(%s), ' ')" % path(rng),
        lambda: "substring-after(string(%s), 'a')" % path(rng),
        lambda: "translate(string(%s), 'abt', 'BA')" % path(rng),
        lambda: "name(%s)" % path(rng),
        lambda: "local-name(%s)" % path(rng),
        lambda: "namespace-uri(%s)" % path(rng),
        lambda: "string(%s)" % number(rng),
        lambda: "string(%s = %s)" % (path(rng), rng.choice(["'1'", "1", "true()", path(rng)])),
    ])()


def boolean(rng):
    op = rng.choice(["=", "!=", "<", "<=", ">", ">="])
    return rng.choice([
        lambda: "boolean(%s)" % path(rng),
        lambda: "not(%s)" % path(rng),
        lambda: "%s %s %s" % (path(rng), op, rng.choice(["'1'", "1", "2.5", "true()", "false()", "'t'"])),
        lambda: "%s %s %s" % (path(rng), op, path(rng)),
        lambda: "%s %s %s" % (number(rng), op, number(rng)),
        lambda: "%s %s %s" % (string(rng), rng.choice(["=", "!="]), string(rng)),
        lambda: "lang('en')",
        lambda: "contains(%s, %s)" % (string(rng), rng.choice(["'1'", "''", "'a'"])),
        lambda: "starts-with(%s, 't')" % string(rng),
        lambda: "%s and not(%s) or %s" % (path(rng), path(rng), path(rng)),
    ])()


def expression(rng):
    roll = rng.random()
    if roll < 0.5:
        return path(rng)
    if roll < 0.68:
        return number(rng)
    if roll < 0.84:
        return string(rng)
    return boolean(rng)


def describe(result, root, expression):
    order = {element: i for i, element in enumerate(root.getroottree().iter())}
    if isinstance(result, bool):
        return "boolean", "", "", "true" if result else "false"
    if isinstance(result, float):
        if math.isnan(result):
            return "number", "", "", "NaN"
        if math.isinf(result):
            return "number", "", "", "Infinity" if result > 0 else "-Infinity"
        return "number", "", "", repr(result)
    if not isinstance(result, list):
        return "string", "", "", str(result)
    elements, values = [], []
    for item in result:
        if isinstance(item, etree._Element):
            elements.append(str(order[item]))
        elif isinstance(item, str):
            values.append(str(item))
        else:  # the document itself
            pass
    # libxml2's own string value: its node-sets as lxml hands them over
    # leave the document node out.
    first = str(root.xpath("string(%s)" % expression, namespaces=NS))
    return "nodes", " ".join(elements), "\x1f".join(values), first


NAME_URIS = ["urn:p", "urn:q", "urn:r"]


def make_named_document(rng, faithful):
    """A document whose declarations come and go, and the number of its
    elements and attributes."""
    count = [0, 0]

    def prefix_for(scope, uri, element):
        # scope: the declarations in scope, outermost first, (prefix, uri);
        # "" for the default namespace.
        seen = set()
        innermost = None
        for prefix, bound in reversed(scope):
            if prefix in seen:
                continue
            seen.add(prefix)
            if prefix == "":
                if element and bound == uri:
                    return ""
                continue
            if bound == uri and innermost is None:
                innermost = prefix
        if element:
            default = next((b for p, b in reversed(scope) if p == ""), None)
            if default == uri:
                return ""
        return innermost

    def element(depth, scope):
        count[0] += 1
        declarations = []  # the top's are added by the caller
        for _ in range(rng.choice([0, 0, 1, 1, 2]) if depth else 0):
            prefix = rng.choice(["p", "q", "r", ""])
            if any(p == prefix for p, _ in declarations):
                continue
            uri = rng.choice(NAME_URIS + ([""] if prefix == "" else []))
            declarations.append((prefix, uri))
        scope = scope + declarations
        bound = {}
        for prefix, uri in scope:
            bound[prefix] = uri
        choices = [p for p, u in bound.items() if u]
        name = rng.choice(["a", "b"])
        if choices and rng.random() < 0.7:
            prefix = rng.choice(choices)
            if not faithful:
                prefix = prefix_for(scope, bound[prefix], True)
            name = (prefix + ":" if prefix else "") + name
        attributes = []
        for i in range(rng.choice([0, 1, 2])):
            named = [p for p in choices if p]
            if named and rng.random() < 0.7:
                prefix = rng.choice(named)
                if not faithful:
                    prefix = prefix_for(scope, bound[prefix], False)
                attributes.append('%s:k%d="v"' % (prefix, i))
            else:
                attributes.append('k%d="v"' % i)
            count[1] += 1
        head = "<%s%s%s>" % (name, "".join(' xmlns%s="%s"' % (":" + p if p else "", u)
                                            for p, u in declarations),
                             "".join(" " + a for a in attributes))
        children = []
        if depth < 4 and count[0] < 16:
            for _ in range(rng.randint(1 if depth == 0 else 0, 3)):
                children.append(element(depth + 1, scope))
        return head + "".join(children) + "</%s>" % name

    return element(0, [("p", "urn:p"), ("q", "urn:q")]), count[0], count[1]


def main_names(rng, documents, out):
    for d in range(documents):
        faithful = d % 2 == 1
        body, elements, attributes = make_named_document(rng, faithful)
        close = body.index(">")
        text = body[:close] + ' xmlns:p="urn:p" xmlns:q="urn:q"' + body[close:]
        root = etree.fromstring(text)
        out.write("%s\t%s\n" % ("F" if faithful else "D", escape(text)))
        for function in ["name", "local-name", "namespace-uri"]:
            for i in range(elements):
                expr = "%s((//*)[%d])" % (function, i + 1)
                out.write("scope\t%s\tstring\t\t\t%s\n" % (expr, escape(str(root.xpath(expr)))))
            for i in range(attributes):
                expr = "%s((//@*)[%d])" % (function, i + 1)
                out.write("scope\t%s\tstring\t\t\t%s\n" % (expr, escape(str(root.xpath(expr)))))


def main():
    seed, documents, per_document = (int(a) for a in sys.argv[1:4])
    rng = random.Random(seed)
    out = sys.stdout
    if NAMES:
        main_names(rng, documents, out)
        return
    for _ in range(documents):
        text = make_document(rng)
        root = etree.fromstring(text)
        out.write("D\t%s\n" % escape(text))
        for _ in range(per_document):
            expr = expression(rng)
            given = rng.random() < 0.5
            try:
                result = root.xpath(expr, namespaces=NS)
            except etree.XPathError:
                continue
            kind, elements, values, first = describe(result, root, expr)
            out.write("%s\t%s\t%s\t%s\t%s\t%s\n" % ("given" if given else "scope", escape(expr), kind,
                                                    elements, escape(values), escape(first)))


main()
