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

# Runs whole processes beside each other on a shared machine: every job ROUNDS times
# ($ROUNDS, 3 by default), the order rotated by one every round, each run on the cold
# input (caches dropped) and pinned to the same cores ($CPUS, 5-7 by default). Prints
# every run with the 1-minute load average at its start, then per job the medians of
# wall time, CPU time and peak memory, and the median CPU and wall as ratios to the
# first job's. A job is "NAME=COMMAND", the command run by `bash -c`. The medians stay
# in MEDIAN_WALL, MEDIAN_CPU and MEDIAN_PEAK (KiB), keyed by name.
#   rotate AUDIO_SECONDS "name=command" ...
declare -A MEDIAN_WALL MEDIAN_CPU MEDIAN_PEAK
rotate() {
  local audio=$1 rounds=${ROUNDS:-3} cpus=${CPUS:-5-7} times
  shift
  local jobs=("$@") n=$# r i k name cmd
  times=$(mktemp -d)
  for ((r = 0; r < rounds; ++r)); do
    for ((i = 0; i < n; ++i)); do
      k=$(((i + r) % n))
      name=${jobs[k]%%=*}
      cmd=${jobs[k]#*=}
      drop_caches
      local load
      load=$(cut -d' ' -f1 /proc/loadavg)
      taskset -c "$cpus" /usr/bin/time -f "%e %U %S %M" -o "$times/t" bash -c "$cmd" >/dev/null
      read -r wall user sys peak <"$times/t"
      echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $peak" >>"$times/$k"
      printf "  round %d  %-24s %s  (load %s)\n" $((r + 1)) "$name" "$(report "" "$audio" "$times/t" | sed 's/^ *//; s/ *[0-9.]*x real time//')" "$load"
    done
  done
  local first_wall first_cpu
  for ((k = 0; k < n; ++k)); do
    name=${jobs[k]%%=*}
    local mw mc mp
    read -r mw mc mp < <(
      for col in 1 2 3; do cut -d' ' -f$col "$times/$k" | sort -g | awk '{ v[NR] = $1 } END { printf "%s ", v[int((NR + 1) / 2)] }'; done; echo)
    MEDIAN_WALL[$name]=$mw MEDIAN_CPU[$name]=$mc MEDIAN_PEAK[$name]=$mp
    [ $k -eq 0 ] && first_wall=${MEDIAN_WALL[$name]} first_cpu=${MEDIAN_CPU[$name]}
    awk -v n="$name" -v w="${MEDIAN_WALL[$name]}" -v c="${MEDIAN_CPU[$name]}" -v m="${MEDIAN_PEAK[$name]}" \
      -v fw="$first_wall" -v fc="$first_cpu" -v a="$audio" -v first="${jobs[0]%%=*}" 'BEGIN {
      printf "%-24s %8.2f s wall %8.2f s CPU %9.0f KiB peak", n, w, c, m
      if (a > 0) printf " %7.1fx real time", a / w
      printf "   CPU %5.2fx, wall %5.2fx %s\n", c / fc, w / fw, first }'
  done
  rm -rf "$times"
}

# Times the kernel's first touch of as much memory as a job's median peak (KiB), the way
# large buffers are faulted in (mem::prefault), pinned like the jobs; prints
# the median of ROUNDS runs and its share of the job's median CPU time.
#   touch_beside TOUCH_TOOL JOB_NAME
touch_beside() {
  local tool=$1 name=$2 kib=${MEDIAN_PEAK[$2]} touch
  touch="bare touch of $((kib / 1024)) MiB"
  rotate 0 "$touch=$tool $kib" >/dev/null
  awk -v t="$touch" -v w="${MEDIAN_WALL[$touch]}" -v c="${MEDIAN_CPU[$touch]}" -v m="${MEDIAN_PEAK[$touch]}" \
    -v jc="${MEDIAN_CPU[$name]}" -v n="$name" 'BEGIN {
    printf "%-24s %8.2f s wall %8.2f s CPU %9.0f KiB peak  (%.0f %% of %s CPU)\n", t, w, c, m, 100 * c / jc, n }'
}
