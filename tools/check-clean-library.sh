#!/usr/bin/env bash
# Runs a command in a clean checkout of HEAD with R's site libraries holding only
# the R packages of the Debian packages the install scripts name (and their
# dependencies) and, in an empty /usr/local/lib/R/site-library, what the
# scripts themselves install from CRAN: proof that the project's own scripts
# install what it needs. The vignettes are built afresh (an empty cache).
# Root only (a private mount namespace).
#   tools/check-clean-library.sh [command...]   (default: make test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "needs root (unshare -m)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
debs=$(bash -c "source <(sed -n '/^deb_pkgs=/,/)/p' '$root/tools/install-deps.sh');
  source <(sed -n '/^app_deb_pkgs=/,/)/p' '$root/tools/install-app-deps.sh');
  echo \${deb_pkgs[@]} \${app_deb_pkgs[@]}")
rdebs=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
          --no-replaces --no-enhances $debs 2>/dev/null | grep -E '^r-cran-' | sort -u)
mkdir -p "$work/site" "$work/empty" "$work/vignettes"
for p in $rdebs; do
  { dpkg -L "$p" 2>/dev/null || true; } | { grep -E '^/usr/lib/R/site-library/[^/]+$' || true; } | while read -r d; do
    cp -a "$d" "$work/site/"
  done
done
echo "site library for the check: $(ls "$work/site" | wc -l) packages: $(ls "$work/site" | tr '\n' ' ')"
git -C "$root" archive HEAD | (mkdir -p "$work/src" && tar -x -C "$work/src")
cmd=${*:-make test}
unshare -m bash -c "mount --bind '$work/site' /usr/lib/R/site-library &&
  { [ ! -d /usr/local/lib/R/site-library ] || mount --bind '$work/empty' /usr/local/lib/R/site-library; } &&
  cd '$work/src' && PEAKGAMMA_VIGNETTE_CACHE='$work/vignettes' $cmd"
