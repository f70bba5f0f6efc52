"""bridge_forms.py <msvc_bridge.cpp>: prints the decorated names the bridge's table of forms
lists, one a line, in the order the bridge tries them."""
import re
import sys

source = open(sys.argv[1]).read()
lists = {}
for m in re.finditer(r"const Form (k\w+)\[\] = \{(.*?)\};", source, re.S):
    lists[m.group(1)] = re.findall(r'\{"([^"]+)", k\w+', m.group(2))
for m in re.finditer(r'\{k\w+Library, "(\w+)", "([^"]+)", PXB_FORMS\((k\w+)\)\}', source):
    scope, member, forms = m.groups()
    for suffix in lists[forms]:
        print("?" + member + ("" if member.startswith("?") else "@") + scope + "@api5@pellix@tamsa@@" + suffix)
