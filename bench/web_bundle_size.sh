#!/usr/bin/env bash
# Gzipped size of what the page loads before any action (index.html and every script, style sheet
# and preloaded module it names), against a 300 KB budget, then each chunk that loads on first use.
# Usage: bench/web_bundle_size.sh [built web folder; default: a fresh production build]
# The lint suite (scripts/run-tests lint) runs it too, so a first screen over budget fails CI.
set -euo pipefail

budget_kb=300
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-path"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dist=${1:-}
if [[ -z "$dist" ]]; then
  dist="$work/dist"
  (cd "$root" && npx vite build --logLevel error --outDir "$dist" --emptyOutDir)
fi

gz() { gzip -9 -c "$1" | wc -c; }
kb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1000 }'; }

# Asset paths named by index.html: script src, style sheets and module preloads.
mapfile -t first < <(grep -oE '(src|href)="\./assets/[^"]+"' "$dist/index.html" | sed -E 's/^(src|href)="\.\///; s/"$//' | sort -u)

total=$(gz "$dist/index.html")
printf '%-44s %9s KB\n' "index.html" "$(kb "$total")"
for asset in "${first[@]}"; do
  size=$(gz "$dist/$asset")
  total=$((total + size))
  printf '%-44s %9s KB\n' "$asset" "$(kb "$size")"
done
printf '%-44s %9s KB (budget %d KB)\n' "before any action" "$(kb "$total")" "$budget_kb"

echo
echo "loaded on first use:"
for file in "$dist"/assets/*.js "$dist"/assets/*.css "$dist"/assets/*.wasm; do
  [[ -e "$file" ]] || continue
  asset=${file#"$dist/"}
  printf '%s\n' "${first[@]}" | grep -qxF "$asset" && continue
  printf '  %-42s %9s KB\n' "$asset" "$(kb "$(gz "$file")")"
done

if (( total > budget_kb * 1000 )); then
  echo "over budget: $(kb "$total") KB > $budget_kb KB" >&2
  exit 1
fi
