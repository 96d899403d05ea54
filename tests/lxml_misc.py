#!/usr/bin/env python3
"""The judge of a faithful tree's comments and processing instructions:
where lxml finds them, in the form of tests/support/misc_items.h.

lxml_misc.py FILE   prints the document's items, then each element's that
                    has any, as "comment INDEX [TEXT]" or "pi INDEX TARGET
                    [TEXT]", INDEX counting the element children before it
"""
import sys

from lxml import etree


def line(node, index):
    if isinstance(node, etree._Comment):
        return "comment %d [%s]\n" % (index, node.text or "")
    return "pi %d %s [%s]\n" % (index, node.target, node.text or "")


def is_item(node):
    return isinstance(node, (etree._Comment, etree._ProcessingInstruction))


parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)
tree = etree.parse(sys.argv[1], parser)
root = tree.getroot()
out = "document:\n"
before = []
node = root.getprevious()
while node is not None:
    before.append(node)
    node = node.getprevious()
for node in reversed(before):
    if is_item(node):
        out += line(node, 0)
node = root.getnext()
while node is not None:
    if is_item(node):
        out += line(node, 1)
    node = node.getnext()
for element in root.iter(etree.Element):
    index = 0
    items = ""
    for node in element:
        if is_item(node):
            items += line(node, index)
        elif isinstance(node.tag, str):
            index += 1
    if items:
        out += etree.QName(element).localname + ":\n" + items
sys.stdout.buffer.write(out.encode("utf-8"))
