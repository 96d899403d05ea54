#!/usr/bin/env python3
"""The judge of dendrel edit: lxml doing the same edit, as canonical XML.

lxml_edit.py FILE                  prints FILE as canonical XML
lxml_edit.py FILE XPATH NAME VALUE sets attribute NAME to VALUE on every
                                   element XPATH selects, then prints it so
"""
import sys

from lxml import etree

parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)
tree = etree.parse(sys.argv[1], parser)
if len(sys.argv) == 5:
    for element in tree.xpath(sys.argv[2]):
        element.set(sys.argv[3], sys.argv[4])
sys.stdout.buffer.write(etree.tostring(tree, method="c14n"))
