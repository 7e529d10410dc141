#!/bin/sh
# Side by side: our session reader and writer against Python's json module on the same
# generated 50 MB session file. Usage: compare_python.sh <bench_model_session binary>
set -eu
bin=${1:?path to bench_model_session}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ZADOZIV_SESSION_BENCH_FILE="$dir/big.rirav" "$bin" --benchmark_filter='BM_Session(From|To)Json' --benchmark_min_time=3
ls -l "$dir/big.rirav"
python3 - "$dir/big.rirav" <<'PY'
import json, sys, time
path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    text = f.read()
best_load = best_dump = float("inf")
for _ in range(3):
    t = time.perf_counter(); doc = json.loads(text); best_load = min(best_load, time.perf_counter() - t)
    t = time.perf_counter(); out = json.dumps(doc, indent=2); best_dump = min(best_dump, time.perf_counter() - t)
print(f"python json.loads            {best_load * 1000:8.1f} ms")
print(f"python json.dumps(indent=2)  {best_dump * 1000:8.1f} ms")
print("python re-dump equals our text:", out == text)
PY
