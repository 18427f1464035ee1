# shellcheck shell=bash
# Sourced by compare.sh and window-start.sh: Korvath and its yardstick timed
# in interleaved rounds, and one line of result.

# The median of the numbers on standard input, one per line.
median() {
  sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# One line of result: name, Korvath's and the yardstick's times in ms, ratio.
result() {
  awk -v n="$1" -v k="$2" -v f="$3" 'BEGIN { printf "%-52s %9.2f %9.2f %6.2fx\n", n, k, f, k / f }'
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
