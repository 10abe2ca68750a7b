#!/usr/bin/env bash
# Turns the results of measure.sh into the table of medians, ratios and
# targets (standard output), and unless BENCH_DOC=0 into
# docs/performance.md and its plots. Exits 1 when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
res=$BENCH_WORK/results

# Every run's time, by label, from all rounds; then the median of each.
for f in "$res"/*.json; do
    jq -r '.results[] | .command as $c | .times[] | "\($c)\t\(.)"' "$f"
done | sort -t "$(printf '\t')" -k1,1 -k2,2g | awk -F '\t' '
    function flush() {
        if (n) printf "%s\t%.6f\t%d\n", label, (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2), n
    }
    $1 != label { flush(); label = $1; n = 0 }
    { v[++n] = $2 }
    END { flush() }' >"$res/medians.tsv"

declare -A med count rss
while IFS=$'\t' read -r label m n; do
    med[$label]=$m
    count[$label]=$n
done <"$res/medians.tsv"
while IFS=$'\t' read -r label kib; do
    rss[$label]=$kib
done <"$res/rss.tsv"

ms() { awk -v s="${med[$1]}" 'BEGIN { printf "%.3f", s * 1000 }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

failed=0
rows=()  # measurement | median | baseline | ratio | target | result
row() { rows+=("$1|$2|$3|$4|$5|$6"); }

# ratio_row TEXT LABEL BASELINE-TEXT BASELINE-SECONDS LIMIT: limit "-" is no target.
ratio_row() {
    local text=$1 label=$2 btext=$3 bsec=$4 limit=$5
    local r result=""
    r=$(div "${med[$label]}" "$bsec")
    if [ "$limit" != "-" ]; then
        if le "$r" "$limit"; then result=PASS; else result=FAIL; failed=1; fi
        limit="<= $limit"
    else
        limit=""
    fi
    row "$text" "$(ms "$label") ms" "$btext" "${r}x" "$limit" "$result"
}

floor=${med[floor]}
floor_text="floor $(ms floor) ms"
ratio_row "onlook list mode, 100 sessions, 100-line group file" list-100 "$floor_text" "$floor" 1.3
ratio_row "onlook single-user mode, same site" single-100 "$floor_text" "$floor" 1.3
ratio_row "  the same list with libstdc++ linked as a shared library" shared-list-100 "$floor_text" "$floor" -

s10k=${med[slots-10000-groups-100]}
s1k=${med[slots-1000-groups-100]}
ratio_row "onlook, 10,000 slots, 100-line group file" slots-10000-groups-100 "1,000 slots $(ms slots-1000-groups-100) ms" "$s1k" -
ratio_row "onlook, 100,000 slots, 100-line group file" slots-100000-groups-100 "10,000 slots $(ms slots-10000-groups-100) ms" "$s10k" 11
sum=$(awk -v a="${med[slots-100000-groups-100]}" -v b="${med[slots-0-groups-1000000]}" 'BEGIN { print a + b }')
sumtext="$(ms slots-100000-groups-100) + $(ms slots-0-groups-1000000) ms"
ratio_row "onlook, 100,000 slots, 1,000,000-line group file" slots-100000-groups-1000000 "sum: 100,000 slots/100 lines + no slots/1,000,000 lines, $sumtext" "$sum" 1.1
for lines in 10000 1000000; do
    for slots in 1000 10000; do
        a=${med[slots-$slots-groups-100]} b=${med[slots-0-groups-$lines]}
        s=$(awk -v a="$a" -v b="$b" 'BEGIN { print a + b }')
        ratio_row "  onlook, $slots slots, $lines-line group file" "slots-$slots-groups-$lines" \
            "sum $(ms "slots-$slots-groups-100") + $(ms "slots-0-groups-$lines") ms" "$s" -
    done
done
for lines in 1000 100000 1000000; do
    limit=-
    [ "$lines" = 1000000 ] && limit=1.0
    ratio_row "passcheck, last user of a $lines-line user file" "passcheck-$lines" \
        "grep -m1 -F $(ms "grep-$lines") ms" "${med[grep-$lines]}" "$limit"
done
ratio_row "passcheck, traditional (DES) hash, 100-line user file" passcheck-des "floor $(ms floor-des) ms" "${med[floor-des]}" -
ratio_row "passcheck, \$1\$ (MD5) hash, 100-line user file" passcheck-md5 "floor $(ms floor-md5) ms" "${med[floor-md5]}" -

# Memory. onlook's peak resident set, segment pages it touched included,
# against what it may hold: its own footprint (code it runs, stack, libc's
# heap: a listing of three sessions with the 100-line group file), the
# mapped segment, the group file read whole, the
# group table (40-byte entries, names short enough to live inside them, a
# 4-byte index slot per entry at a load of at most one half), one slot copy
# and the output buffers (64 KiB of stdio and the line being built), plus a
# fixed 256 KiB for libc and the allocator.
mem_rows=()
mem_fail=0
base=${rss[onlook-base]}
for key in "${!rss[@]}"; do
    case $key in onlook-[0-9]*) ;; *) continue ;; esac
    IFS=- read -r _ slots lines <<<"$key"
    file=$(stat -c %s "$BENCH_WORK/site$lines/etc/group")
    allowed=$(awk -v base="$base" -v slots="$slots" -v lines="$lines" -v file="$file" 'BEGIN {
        seg = (slots > 0 ? slots : 1) * 880
        index_slots = 16; while (index_slots < 2 * lines) index_slots *= 2
        table = lines * 40 + index_slots * 4
        printf "%d", base + (seg + file + table + 880 + 65536 + 1760 + 262144) / 1024 }')
    mem_rows+=("$slots|$lines|${rss[$key]}|$allowed")
    le "${rss[$key]}" "$allowed" || mem_fail=1
done
mapfile -t mem_rows < <(printf '%s\n' "${mem_rows[@]}" | sort -t '|' -k1,1n -k2,2n)
if [ "$mem_fail" = 0 ]; then mem_result=PASS; else mem_result=FAIL; failed=1; fi
row "onlook peak memory, every slot count and group file (table below)" "" "" "" "within the allowance" "$mem_result"
pc_growth=$((${rss[passcheck-1000000]} - ${rss[passcheck-1000]}))
if [ "$pc_growth" -le 128 ]; then pc_result=PASS; else pc_result=FAIL; failed=1; fi
row "passcheck peak memory, 1,000,000-line user file: ${rss[passcheck-1000000]} KiB" "" \
    "1,000-line file: ${rss[passcheck-1000]} KiB" "$( [ "$pc_growth" -ge 0 ] && echo "+" )$pc_growth KiB" "<= +128 KiB (a read block and read-around)" "$pc_result"

machine_cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
machine="$machine_cpu, $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory; Linux $(uname -r); Debian $(cat /etc/debian_version); $(g++ --version | head -1); $(hyperfine --version)"
load="load average $(cut -d' ' -f1-3 "$res/load.start") at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
settings="$BENCH_ROUNDS rounds, run counts x$BENCH_SCALE, timed programs pinned to CPU $BENCH_CPU"

table() {
    printf '| measurement | median | baseline (same run) | ratio | target | result |\n'
    printf '|---|---|---|---|---|---|\n'
    for r in "${rows[@]}"; do
        printf '| %s |\n' "${r//|/ | }"
    done
}
memtable() {
    printf '| occupied slots | group-file lines | peak RSS (KiB) | allowance (KiB) |\n'
    printf '|---|---|---|---|\n'
    for r in "${mem_rows[@]}"; do
        printf '| %s |\n' "${r//|/ | }"
    done
}

echo
echo "Machine: $machine"
echo "Run: $settings; $load"
echo
table
echo
echo "onlook peak memory (its own footprint, listing three sessions: $base KiB; the floor: ${rss[floor]} KiB)"
memtable
echo
if [ "$failed" = 0 ]; then echo "every target: PASS"; else echo "some target: FAIL"; fi

if [ "${BENCH_DOC:-1}" != 0 ]; then
    mkdir -p docs/img
    # Plot data: median milliseconds by slots and by group lines.
    for lines in 100 10000 1000000; do
        for slots in 1000 10000 100000; do
            echo "$slots $(ms "slots-$slots-groups-$lines")"
        done >"$res/by-slots-$lines.dat"
    done
    for slots in 0 1000 10000 100000; do
        for lines in 100 10000 1000000; do
            echo "$lines $(ms "slots-$slots-groups-$lines")"
        done >"$res/by-lines-$slots.dat"
    done
    gnuplot <<EOF
set terminal pngcairo size 800,520 font "sans,11"
set logscale xy
set grid
set key top left
set ylabel "median time per run (ms)"
set output "docs/img/onlook-slots.png"
set title "onlook: time against occupied slots"
set xlabel "occupied slots"
plot "$res/by-slots-100.dat" with linespoints lw 2 title "100-line group file", \
     "$res/by-slots-10000.dat" with linespoints lw 2 title "10,000-line group file", \
     "$res/by-slots-1000000.dat" with linespoints lw 2 title "1,000,000-line group file"
set output "docs/img/onlook-group-lines.png"
set title "onlook: time against group-file lines"
set xlabel "group-file lines"
plot "$res/by-lines-0.dat" with linespoints lw 2 title "no occupied slot", \
     "$res/by-lines-1000.dat" with linespoints lw 2 title "1,000 slots", \
     "$res/by-lines-10000.dat" with linespoints lw 2 title "10,000 slots", \
     "$res/by-lines-100000.dat" with linespoints lw 2 title "100,000 slots"
EOF
    {
        cat <<EOF
# Performance

onlook and passcheck run on every site command and chat query, often many
times a second, so a run should cost little more than starting a process.
These figures come from \`bash bench/run\`, which rewrites this page and its
plots; every time is the median over all runs of its measurement, and every
ratio is against a baseline timed in the same run.

## Rerunning

    bash bench/run

As root on Debian 12. It installs what it misses (hyperfine, gnuplot-nox, jq
and the build packages), builds release binaries in build-bench-release/,
writes the inputs to a temporary directory, and times everything inside a
private IPC and mount namespace: the segment (key 0xDEAD) and /kestrel exist
only there. It prints the table below and exits 1 when a target fails.
BENCH_ROUNDS (default 3) sets how many interleaved rounds of every
measurement are run, BENCH_SCALE multiplies the run counts, BENCH_CPU picks
the CPU the timed programs are pinned to, and BENCH_DOC=0 leaves this page
alone. The benchmarks are not part of the test suite or CI.

## This run

Machine: $machine.

Run: $settings; $load. The machine is shared with other builds, so
absolute times move from run to run; the ratios are what the targets bind.

$(table)

The process floor is bench/floor.cpp, a C++ program that only starts and
exits, built with the same compiler, flags and link as onlook. onlook links
its C++ runtime statically (\`-static-libstdc++ -static-libgcc\`, the
default of the build; \`-DKESTREL_STATIC_CXX_RUNTIME=OFF\` turns it off):
with libstdc++ as a shared library, loading it costs more than a whole
everyday run of onlook, as the row below the everyday case shows.

Inputs (bench/benchgen.cpp): sessions are a mix of uploads, downloads and
idle sessions, some under a masked directory, two users hidden, one user in
ten with a second session. Group files have lines like
\`grp0000042:x:1042:user0000042,user0000043\`; the segments of the scaling
runs give slot k the group id 1000 + (k x 7919) mod 1,000,000, so with the
1,000,000-line file the lookups land all over the table, and with the
smaller files most ids are not found and print NoGroup. "No slots" is a
segment of one free slot. User files have passwd lines like
\`user0000042:HASH:1042:100:User 42:/home/user0000042:/bin/sh\`, and the user
looked up is on the last line; grep looks for \`NAME:\` in the same file.

## Where the everyday run's time goes

On this machine (a virtual machine) a page fault costs a few microseconds.
The 100-slot segment spans 22 pages and the walk reads every slot's in_use
field, so onlook maps the whole segment in one call (MADV_POPULATE_READ)
instead of taking a fault per page; that also halved the time of the
100,000-slot runs. Starting onlook, a larger binary with the parts of the
C++ runtime it uses linked in, costs more than starting the floor, and the
rest is reading onlook.cfg and the group file and formatting the lines.
The everyday ratios hold with little room: over the last runs, 1.28-1.29
for list mode and 1.26-1.27 for single-user mode, so a noisy machine can
push list mode past 1.3.

## Time against slots and group lines

![onlook: time against occupied slots](img/onlook-slots.png)

![onlook: time against group-file lines](img/onlook-group-lines.png)

Time grows with slots plus group lines: the group table is loaded in one
pass and each lookup costs the same whatever the file's length.

## Memory

Peak resident set (getrusage of the finished child, bench/benchrss.cpp),
median of five runs. For onlook it counts the pages of the segment it read;
the allowance is its own footprint, the code it runs included, as measured
by a listing of three sessions with the 100-line group file (${base} KiB;
the floor's is ${rss[floor]} KiB), plus the segment, the group
file, the table (40 bytes per entry, a 4-byte index slot per entry at a load
of at most one half), one slot copy and the output buffers (64 KiB of stdio
and the line being built), plus a fixed 256 KiB for libc and the allocator. The fixed parts do not grow with slots or group lines: what
grows is the segment, the file and the table, as the rows show. For passcheck the file's size must not show: the
peak with a 1,000,000-line user file may exceed the one with a 1,000-line
file by at most 128 KiB: one 64 KiB read block and as much again for the
kernel's read-around of the program's own pages, which moves the peak by up
to some 90 KiB from run to run. A file held whole would add 85 MB.

$(memtable)
EOF
    } >docs/performance.md
    echo
    echo "wrote docs/performance.md, docs/img/onlook-slots.png, docs/img/onlook-group-lines.png"
fi
exit "$failed"
