#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Writes the benchmark inputs under $BENCH_WORK: one site per group-file
# size (group file, onlook.cfg, onlook linked beside it), and the user files.
set -euo pipefail
gen=$BENCH_BIN/bench/benchgen
work=$BENCH_WORK

# site: DIR ONLOOK: onlook reads the onlook.cfg beside the path it is started by.
site() {
    local dir=$1 program=$2
    mkdir -p "$dir"
    cat >"$dir/onlook.cfg" <<EOF
ksrootpath = $3
hiddenusers = user0000007 user0000013
maskeddirectories = /private/*
seeallflags = Z
EOF
    ln -sfn "$program" "$dir/onlook"
}

for lines in 100 10000 1000000; do
    mkdir -p "$work/site$lines/etc"
    "$gen" group "$work/site$lines/etc/group" "$lines"
    site "$work/site$lines" "$BENCH_BIN/lister/onlook" "$work/site$lines"
done
# The default-link build, on the everyday site.
site "$work/shared" "$BENCH_SHARED_ONLOOK" "$work/site100"

mkdir -p "$work/kestrel/etc"
for lines in 1000 100000 1000000; do
    "$gen" passwd "$work/kestrel/etc/passwd.$lines" "$lines" secret ab >"$work/kestrel/etc/last.$lines"
done
"$gen" passwd "$work/kestrel/etc/passwd.des" 100 secret ab >"$work/kestrel/etc/last.des"
"$gen" passwd "$work/kestrel/etc/passwd.md5" 100 secret '$1$benchslt$' >"$work/kestrel/etc/last.md5"
