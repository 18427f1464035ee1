# shellcheck shell=bash
# Sourced by compare.sh and window-start.sh: Korvath and its yardstick timed
# in interleaved rounds, and one line of result.

# The median of each column of numbers on standard input.
median() {
  local lines columns c out=()
  lines=$(cat)
  columns=$(head -n1 <<<"$lines" | wc -w)
  for ((c = 1; c <= columns; c++)); do
    out+=("$(cut -d' ' -f"$c" <<<"$lines" | sort -n |
      awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')")
  done
  echo "${out[*]}"
}

# One line of result: name, then Korvath's and the yardstick's medians and
# their ratio. With one number per run, a time in ms; with the four of
# korvath_floor time, wall time and processor time in ms with their ratios,
# then page faults and peak memory (KiB), Korvath's and the yardstick's.
result() {
  awk -v n="$1" -v k="$2" -v f="$3" 'BEGIN { nk = split(k, a, " "); split(f, b, " ")
      if (nk == 1) { printf "%-46s %9.2f %9.2f %6.2fx\n", n, a[1], b[1], a[1] / b[1]; exit }
      printf "%-46s %8.2f %8.2f %5.2fx  %8.2f %8.2f %5.2fx  %6d %6d  %7d %7d\n", n, a[1], b[1], a[1] / b[1],
        a[2], b[2], a[2] / b[2], a[3], b[3], a[4], b[4] }'
}

# Sets bin to build/bin of the checkout (the current folder) and fails
# unless the programs named are there.
programs() {
  bin=$PWD/build/bin
  local program
  for program in "$@"; do
    [[ -x $bin/$program ]] || { echo "manca $bin/$program: esegui prima ./test.sh" >&2; exit 1; }
  done
}

# A MEASURE for interleave: the time of one command, in ms, its output
# discarded; the command's preparation (the caller's prepare, such as a
# fresh copy of the image) first, not timed.
prepared() {
  prepare
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "non riuscito: $*" >&2; exit 1; }
  local end=$EPOCHREALTIME
  local us=$((${end/./} - ${start/./}))
  printf '%d.%03d\n' $((us / 1000)) $((us % 1000))
}

# interleave MEASURE ROUNDS NAME KORVATH... -- YARDSTICK...: MEASURE (a
# command that runs what it is given and prints its time in ms) runs each
# once untimed (caches), then ROUNDS times, the order swapped every round;
# prints the medians and their ratio.
interleave() {
  local measure=$1 rounds=$2 name=$3
  shift 3
  local korvath=() yardstick=()
  while [[ $1 != -- ]]; do
    korvath+=("$1")
    shift
  done
  shift
  yardstick=("$@")
  local k=() y=()
  "$measure" "${korvath[@]}" >/dev/null
  "$measure" "${yardstick[@]}" >/dev/null
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2)); then
      y+=("$("$measure" "${yardstick[@]}")")
      k+=("$("$measure" "${korvath[@]}")")
    else
      k+=("$("$measure" "${korvath[@]}")")
      y+=("$("$measure" "${yardstick[@]}")")
    fi
  done
  result "$name" "$(printf '%s\n' "${k[@]}" | median)" "$(printf '%s\n' "${y[@]}" | median)"
}
