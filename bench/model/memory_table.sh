#!/usr/bin/env bash
# Reads generated sessions under address-space limits: one line per run with the exit
# status, the first line of the message, the peak resident memory and the time, and
# python3's json.load of the same file without a limit beside it.
#   memory_table.sh <session_tool binary> <folder for the files> [clips...] [-- limits in MB...]
set -uo pipefail
tool=${1:?session_tool}
dir=${2:?folder}
shift 2
clips=()
limits=()
while (($#)) && [[ $1 != -- ]]; do clips+=("$1"); shift; done
if (($#)); then shift; limits=("$@"); fi
((${#clips[@]})) || clips=(10000 100000 1000000)
((${#limits[@]})) || limits=(200 300 400 600 1000 2000 4000)
mkdir -p "$dir"
printf '%-8s %-7s %9s %6s %10s %8s  %s\n' clips form file_MB limit peak_MB seconds "exit: message"
for n in "${clips[@]}"; do
  for form in pretty compact; do
    f="$dir/s$n-$form.json"
    [[ -s $f ]] || "$tool" make "$n" "$f" $([[ $form == compact ]] && echo compact) || exit 1
    mb=$(( $(stat -c %s "$f") / 1000000 ))
    for limit in "${limits[@]}" none; do
      out=$( (
        [[ $limit == none ]] || ulimit -v $((limit * 1024))
        /usr/bin/time -f '%M %e' -o "$dir/time.txt" "$tool" read "$f"
      ) 2>&1)
      status=$?
      read -r kb secs < <(tail -n 1 "$dir/time.txt")
      printf '%-8s %-7s %9s %6s %10s %8s  %s: %s\n' "$n" "$form" "$mb" "$limit" $((kb / 1024)) "$secs" "$status" \
        "$(head -n 1 <<<"$out")"
    done
    out=$( /usr/bin/time -f '%M %e' -o "$dir/time.txt" python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$f" 2>&1)
    status=$?
    read -r kb secs < <(tail -n 1 "$dir/time.txt")
    printf '%-8s %-7s %9s %6s %10s %8s  %s: %s\n' "$n" "$form" "$mb" python $((kb / 1024)) "$secs" "$status" \
      "$(head -n 1 <<<"$out")"
  done
done
