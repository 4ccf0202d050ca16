#!/usr/bin/env bash
# Where the bytes of a statically linked program go: the sizes of the input sections that a
# GNU ld map file (-Wl,-Map=FILE) lists as kept in the output, added up per archive (or
# object file) and per kind of output section (code, read-only data, data, unwind
# tables, other), the largest first. Sections that --gc-sections dropped are left out. What
# the linker makes itself (.eh_frame_hdr, the relocation table, the dynamic section) is
# counted under the first object file of the link (crt1.o, or rcrt1.o for a static PIE).
# An LLVM linker's map (lld -Map, the aarch64 small build) names what the linker makes
# itself "<internal>": that includes the string constants it merged across files.
#
#   scripts/map-by-archive.sh FILE.map            per archive
#   scripts/map-by-archive.sh FILE.map ARCHIVE    per member of ARCHIVE (e.g. libcrypto.a)
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 FILE.map [ARCHIVE]" >&2; exit 2; }
awk -v only="${2:-}" '
  function hex(s,   i, n) {
    n = 0; s = tolower(substr(s, 3))
    for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return n
  }
  /^Linker script and memory map/ { on = 1; next }
  # lld: "VMA LMA Size Align Out In Symbol", then one line per output section, input
  # section and symbol, told apart by how far the name is indented
  NR == 1 && $1 == "VMA" && $5 == "Out" { lld = 1; next }
  lld {
    if (!match($0, /^ *[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9]+ /)) next
    rest = substr($0, RLENGTH + 1); size = $3
    if (rest !~ /^ /) { out = rest; next }                 # an output section
    if (rest !~ /^        [^ ]/) next                      # a symbol
    sub(/^ +/, "", rest); file = rest; sub(/:\([^()]*\)$/, "", file)
    size = "0x" size
  }
  !on && !lld { next }
  !lld {
    # an output section: its name at the start of the line
    if ($0 ~ /^\.[^ ]/) out = $1
    # an input section: " .name 0xADDR 0xSIZE FILE", the name alone on its line when long
    if ($0 ~ /^ \.[^ ]+$/) { pending = $1; next }
    if (pending != "" && $1 ~ /^0x/ && $2 ~ /^0x/ && NF >= 3) { size = $2; file = $3 }
    else if ($1 ~ /^\./ && $2 ~ /^0x/ && $3 ~ /^0x/ && NF >= 4) { size = $3; file = $4 }
    else { pending = ""; next }
    pending = ""
  }
  {
    n = hex(size)
    if (n == 0) next
    sub(/^.*\//, "", file)
    # the pieces of a link-time optimisation (zlib, OpenSSL, c-ares and libcurl are built
    # with -flto): no archive of their own
    if (file ~ /\.ltrans[0-9]*\.ltrans\.o$/ || file ~ /\.ltrans\.o$/) file = "link-time-optimised"
    if (only == "") sub(/\(.*$/, "", file)
    else if (index(file, only "(") != 1) next
    else { sub(/^[^(]*\(/, "", file); sub(/\)$/, "", file) }
    kind = "other"
    if (out ~ /^\.(text|init|fini|plt)/) kind = "code"
    else if (out ~ /^\.rodata/) kind = "rodata"
    else if (out ~ /^\.(eh_frame|gcc_except_table)/) kind = "unwind"
    else if (out ~ /^\.(data|tdata|init_array|fini_array|got|rel)/) kind = "data"
    else if (out ~ /^\.(bss|tbss)/) next      # takes no room in the file
    else if (out ~ /^\.(debug|comment|note\.gnu\.gold|gnu\.warning|stab|symtab|strtab|shstrtab)/) next  # not loaded
    total[file] += n; part[file, kind] += n; all += n
  }
  END {
    printf "%-36s %10s %10s %10s %10s %10s %10s\n", "archive", "total", "code", "rodata", "data", "unwind", "other"
    for (f in total) printf "%-36s %10d %10d %10d %10d %10d %10d\n", f, total[f], part[f, "code"], part[f, "rodata"], part[f, "data"], part[f, "unwind"], part[f, "other"] | "sort -k2,2nr"
    close("sort -k2,2nr")
    printf "%-36s %10d\n", "(all)", all
  }' "$1"
