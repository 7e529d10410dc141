# Shell helpers shared by the whole-process comparison scripts (sourced, not run).

# Prints one line for a run timed by `/usr/bin/time -f "%e %U %S %M" -o FILE`: wall time,
# CPU time of the whole process tree, peak memory, and audio seconds per wall second.
#   report NAME AUDIO_SECONDS FILE
report() {
  read -r wall user sys peak <"$3"
  awk -v n="$1" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" -v a="$2" 'BEGIN {
    printf "%-22s %8.2f s wall %8.2f s CPU %9.0f KiB peak %8.1fx real time\n", n, w, u + s, m, a / w }'
}

# Empties the page cache so that the next run reads its input from disk (needs root;
# without it the run is warm, and says nothing).
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true; }
