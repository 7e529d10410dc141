#!/usr/bin/env python3
"""The menus' search filter as python3 sees it: for each query (as typed) and name, whether
the name passes: the query stripped and lower-cased, found in the lower-cased name.

Reads JSON {"queries": [...], "names": [...]} and prints {"matches": [[bool per name] per
query], "queries": [the stripped, lower-cased queries]}.
"""
import json
import sys

data = json.load(sys.stdin)
queries = [q.strip().lower() for q in data["queries"]]
names = data["names"]
print(json.dumps({"queries": queries,
                  "matches": [[(q == "") or (q in n.lower()) for n in names] for q in queries]},
                 ensure_ascii=False))
