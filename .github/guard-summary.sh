#!/usr/bin/env bash
# The steps of .github/workflows/guard.yml, runnable from any checkout: the README's test
# command, then into $GITHUB_STEP_SUMMARY (standard output where that is unset) the exact gate's
# verdict, on red the commits that moved a figure (--bisect, the history fetched for it first;
# where that is a forge's merge of a pull request, the pull request's own commit that moved it),
# and with -B the verdict against a pull request's base. It exits with the suite's status alone:
# a verdict that cannot be given is said in the summary, never made red.
#
# usage: .github/guard-summary.sh [-B SHA] [-a DIR] [-h]
#   -B SHA  also compare with this commit, 40 hex digits (a pull request's base; empty: none)
#   -a DIR  keep the verdicts' JSON, the figures and the pictures in DIR, a path from the top of
#           the checkout (default: build-default/guard)
#   -h      print this text
set -uo pipefail # not -e: every step runs, whatever the suite says
base='' keep=build-default/guard
while getopts B:a:h option; do
  case $option in
    B) base=$OPTARG ;;
    a) keep=$OPTARG ;;
    h) sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) exit 2 ;;
  esac
done
[[ -z $base || $base =~ ^[0-9a-f]{40}$ ]] || { echo "guard: -B takes a commit's 40 hex digits" >&2; exit 2; }
summary=${GITHUB_STEP_SUMMARY:-/dev/stdout}
cd "$(dirname "$0")/.." || exit 2
# The summary is gathered first, so that a breakdown that one section already shows is referred
# to in the next, not repeated (refer_repeated, bench/costs/verdict_report.py), then written at the end.
gathered=$(mktemp) && trap 'rm -f "$gathered"' EXIT || exit 2
say() { printf '%s\n' "$@" >> "$gathered"; }

# fetch ARGUMENTS...: from origin, no tag; a failure is said here, and the tool then refuses.
fetch() { git fetch -q --no-tags origin "$@" || echo "guard: could not fetch $*" >&2; }
shallow() { [[ $(git rev-parse --is-shallow-repository) == true ]]; }

cmake --workflow --preset default
suite=$?

mkdir -p "$keep"
# A workspace that a runner keeps holds an earlier run's verdicts: all gone before any is given,
# so that one this run cannot give (or does not ask for) is neither shown nor kept as its own.
rm -f "$keep"/{verdict,since,against}.{md,json} "$keep/figures.json"
# verdict NAME TITLE OPTIONS...: the tool's Markdown under TITLE, its JSON kept as NAME.json;
# where it wrote none, its refusal. Sets $status to the tool's.
verdict() {
  local name=$1 title=$2 refusal
  python3 bench/instructions.py -b build-default --no-build "${@:3}" \
    --markdown "$keep/$name.md" --json "$keep/$name.json" 2> "$keep/$name.err"
  status=$?
  refusal=$(< "$keep/$name.err") && rm -f "$keep/$name.err"
  [[ -z $refusal ]] || printf '%s\n' "$refusal" >&2
  say "## $title" ""
  if [[ -s $keep/$name.md ]]; then cat "$keep/$name.md" >> "$gathered"; else
    say "No verdict (bench/instructions.py, status $status):" "" '```' "$refusal" '```'
  fi
  say ""
}

if ((suite == 0)); then say "The suite (\`cmake --workflow --preset default\`) passed." ""; else
  failed=$(cut -d: -f2- build-default/Testing/Temporary/LastTestsFailed.log 2> /dev/null | paste -sd ' ')
  say "The suite (\`cmake --workflow --preset default\`) failed, status $suite${failed:+: $failed}." ""
fi
verdict verdict "The exact gate: against the committed baseline" -C -o "$keep/figures.json"
if ((status == 1)); then
  # --bisect searches back to the commit that brought the baseline in, and refuses a shallow
  # clone however deep: so this commit's whole history (a merge's both sides, which --bisect
  # searches inside), and no other branch.
  if shallow; then mapfile -t cut < "$(git rev-parse --git-path shallow)" && fetch --unshallow "${cut[@]}"; fi
  verdict since "Since when: the commits that moved a figure" --bisect
fi
if [[ -n $base ]]; then
  # --against builds the base's tree alone: one commit, where the clone is cut anyway.
  git cat-file -e "$base^{commit}" 2> /dev/null || if shallow; then fetch --depth=1 "$base"; else fetch "$base"; fi
  verdict against "Against the pull request's base, ${base:0:12}" --against "$base"
fi
cp bench/plots/*.svg "$keep/" 2> /dev/null
[[ ! -f build-default/bench/history.svg ]] || cp build-default/bench/history.svg "$keep/"
python3 -B -c 'import sys; sys.path.insert(0, "bench"); from costs.verdict_report import refer_repeated
sys.stdout.write(refer_repeated(sys.stdin.read()))' < "$gathered" >> "$summary" || cat "$gathered" >> "$summary"
exit "$suite"
